/*
 * Replaces an installed executable by writing a temporary file beside it and renaming that over
 * the old one. `replace_executable` checks the image, copies the old mode, and syncs and closes
 * the file before the rename; `PendingFile` cleans up on every early return.
 */
#include "install.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

// Reads `errno`, so it must directly follow the failing call. In a return statement it runs before
// `PendingFile`'s destructor can change the value.
Error system_error(const std::string& what) {
    return Error{what + ": " + std::strerror(errno)};
}

// Closes the descriptor and removes the unfinished file unless it was put in place.
struct PendingFile {
    std::string path;
    int fd = -1;
    bool placed = false;
    ~PendingFile() {
        if (fd >= 0)
            ::close(fd);
        if (!placed && !path.empty())
            ::unlink(path.c_str());
    }
};

} // namespace

Result<void> replace_executable(const std::filesystem::path& target, std::string_view image) {
    // The literal is split because the `E` would otherwise be read as part of the hex escape.
    if (image.size() < 4 || image.substr(0, 4) != std::string_view("\x7f"
                                                                   "ELF",
                                                                   4))
        return Error{"the update package is not an executable for this system"};
    struct stat current {};
    if (::stat(target.c_str(), &current) != 0)
        return system_error("cannot read the installed executable " + target.string());

    PendingFile pending;
    // A rename is atomic only within one filesystem, hence the same folder.
    std::string name =
        (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    pending.fd = ::mkstemp(name.data());
    if (pending.fd < 0)
        return system_error("cannot write next to " + target.string());
    // Set only once the file exists, so a failed `mkstemp` leaves nothing to remove.
    pending.path = name;

    const char* data = image.data();
    std::size_t left = image.size();
    while (left > 0) {
        // `write` may take fewer bytes than asked, so the loop moves on by what was written.
        ssize_t written = ::write(pending.fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return system_error("cannot write the update");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // `mkstemp` creates the file without execute permission.
    if (::fchmod(pending.fd, current.st_mode & 07777) != 0)
        return system_error("cannot set the update's mode");
    if (::fsync(pending.fd) != 0)
        return system_error("cannot sync the update");
    if (::close(pending.fd) != 0) {
        // Keeps the destructor from closing the descriptor twice; the file is still removed.
        pending.fd = -1;
        return system_error("cannot close the update");
    }
    pending.fd = -1;
    if (::rename(pending.path.c_str(), target.c_str()) != 0)
        return system_error("cannot put the update in place of " + target.string());
    pending.placed = true;

    // The rename is durable once the folder is synced too.
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The update is already in place, so a failure here is not reported.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace quorvel
