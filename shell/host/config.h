#pragma once

#include "assets/asset_table.h"
#include "cpp/result.h"
#include "permissions.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kSafariUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4 Safari/605.1.15";

// Every setting of the one window; what is not listed keeps the toolkit's default.
struct WindowSettings {
    std::string label = "main";
    std::string title = "Quorvel";
    std::string page = "index.html";
    int width = 1100;
    int height = 900;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool transparent = false;
    bool skip_taskbar = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool drag_drop = true;
    bool incognito = false;
    bool zoom_hotkeys = false;
    bool browser_extensions = false;
    std::string user_agent = kSafariUserAgent;
};

struct UpdateSettings {
    std::string endpoint; // with the {{current_version}} and {{target}} placeholders
    std::string public_key;
};

// The client build writes the page's Content-Security-Policy beside the entry page.
inline constexpr const char* kContentPolicyAsset = "/content-security-policy.txt";

struct AppConfig {
    std::string product_name = "Quorvel";
    std::string version;
    std::string identifier;
    // The name the running instance holds on the session bus: the identifier, except
    // that test builds let journeys run several profiles side by side on one bus.
    std::string application_id;
    std::string asset_scheme = "quorvel";
    std::string file_scheme = "quorvel-file";
    std::string host = "localhost";
    std::string entry_page = "index.html";
    std::optional<std::string> content_security_policy; // sent with every page of the asset scheme
    std::optional<std::string> dev_url;                 // development page source, when enabled
    bool automation = false;                            // WebDriver may drive the window
    std::optional<std::string> bench_page_script;       // test builds: a benchmark's page script
    std::vector<std::string> outside_origins;           // never loaded in the window (the file CDN)
    std::vector<WindowSettings> windows;
    UpdateSettings update;
    PermissionSet permissions = PermissionSet::application_default();
    AssetTable assets;

    explicit AppConfig(AssetTable table) : assets(table) {}
    // The origin of the shell's own pages: the only one that may call commands.
    std::string trusted_origin() const;
    std::string entry_url(const WindowSettings& window) const;
};

// Builds the built-in configuration and validates it (the asset table must hold
// the entry page, every window needs a unique label).
Result<AppConfig> build_app_config(AssetTable assets);

} // namespace quorvel
