/*
 * Derives the folders from GLib's user data and cache directories by joining names only; nothing
 * is created here, so users of a path must create it first.
 */
#include "paths.h"

#include <glib.h>

namespace quorvel {

AppPaths AppPaths::for_identifier(const std::string& identifier) {
    AppPaths paths;
    paths.data_dir = std::filesystem::path(g_get_user_data_dir()) / identifier;
    paths.cache_dir = std::filesystem::path(g_get_user_cache_dir()) / identifier;
    paths.log_dir = paths.data_dir / "logs";
    paths.recordings_dir = paths.data_dir / "recordings";
    paths.webview_data_dir = paths.data_dir / "webview";
    paths.webview_cache_dir = paths.cache_dir / "webview";
    return paths;
}

} // namespace quorvel
