// The shell's file scheme: whatever address a page asks for, only a file inside the
// recordings folder is ever served. "@DIR@" in the input stands for that folder's path,
// so that the seeds reach real files, a symlink that points out and a sibling folder.
#include "host/schemes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path g_root; // removed when the run ends

std::filesystem::path make_folders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-fuzz-XXXXXX").string();
    std::filesystem::path root = g_root = mkdtemp(pattern.data());
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_root, ignored);
    });
    std::filesystem::create_directories(root / "recordings" / "sub");
    std::filesystem::create_directories(root / "recordings-evil");
    std::ofstream(root / "recordings" / "20261220101010.wav") << "RIFF";
    std::ofstream(root / "recordings" / "sub" / "inner.wav") << "RIFF";
    std::ofstream(root / "recordings-evil" / "secret.txt") << "secret";
    std::ofstream(root / "outside.txt") << "outside";
    std::filesystem::create_symlink(root / "outside.txt", root / "recordings" / "link.wav");
    return std::filesystem::canonical(root / "recordings");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path recordings = make_folders();
    static const std::string inside = recordings.string() + "/";
    std::string request(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = request.find("@DIR@"); at != std::string::npos; at = request.find("@DIR@", at))
        request.replace(at, 5, recordings.string());
    auto served = quorvel::resolve_served_file(request, recordings);
    if (served.ok() && served.value().string().compare(0, inside.size(), inside) != 0)
        std::abort();
    return 0;
}
