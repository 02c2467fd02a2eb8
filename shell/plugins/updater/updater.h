#pragma once

#include "cpp/result.h"
#include "feed.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// How this executable was packaged; a three-letter marker built into it.
enum class PackageKind { Image, Deb };
PackageKind package_kind_of(std::string_view marker);

struct UpdaterSettings {
    std::string endpoint; // with the placeholders
    std::string public_key;
    std::string current_version;
    std::string target = "linux";
    std::string arch;
    PackageKind kind = PackageKind::Image;
    std::filesystem::path executable;
};

// Download progress as the page's channel carries it.
struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> chunk;
    std::function<void()> finished;
};

// The update service's work, apart from the bridge. Blocking; run it off the main thread.
class Updater {
  public:
    explicit Updater(UpdaterSettings settings) : m_settings(std::move(settings)) {}
    const UpdaterSettings& settings() const { return m_settings; }

    // Asks the feed; nothing when no newer build is offered.
    Result<std::optional<UpdateOffer>> check() const;
    // Fetches the package and verifies its signature; the bytes come back only when it verifies.
    Result<std::string> download(const UpdateOffer& offer, const DownloadProgress& progress) const;
    // Verifies `package` again and puts it in place of the running executable.
    Result<void> install(const UpdateOffer& offer, const std::string& package) const;

  private:
    Result<void> verify(const UpdateOffer& offer, const std::string& package) const;
    UpdaterSettings m_settings;
};

// Where the running executable lives (read once at start, before any update replaces it).
std::filesystem::path running_executable();

} // namespace quorvel
