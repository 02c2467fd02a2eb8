#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

// Per-user folders, named by the application identifier.
struct AppPaths {
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
    std::filesystem::path log_dir;
    std::filesystem::path recordings_dir;
    std::filesystem::path webview_data_dir;
    std::filesystem::path webview_cache_dir;

    static AppPaths for_identifier(const std::string& identifier);
};

} // namespace quorvel
