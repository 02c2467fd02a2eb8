/*
 * Decides which commands a window may call, from a list of capabilities fixed when the set is
 * built. Grants only add up: one capability that names both the window and the command is enough,
 * and no entry can take a grant away. Commands are compared as full names, so whoever asks must
 * use the form command_name builds, which is also how the default table is stored.
 */
#include "permissions.h"

#include <algorithm>
#include <utility>

namespace quorvel {

// Joins without checking or escaping its parts: "app" and "version" give "plugin:app|version".
std::string command_name(std::string_view service, std::string_view command) {
    std::string name = "plugin:";
    name += service;
    name += '|';
    name += command;
    return name;
}

// Window and command must match within the same capability; a window from one and a command from
// another grant nothing. Both comparisons are exact and case-sensitive, without wildcards, and an
// empty set allows nothing.
bool PermissionSet::allows(std::string_view window, std::string_view command) const {
    return std::any_of(m_capabilities.begin(), m_capabilities.end(), [&](const Capability& capability) {
        bool window_matches = std::find(capability.windows.begin(), capability.windows.end(), window) !=
                              capability.windows.end();
        return window_matches && capability.commands.find(command) != capability.commands.end();
    });
}

std::vector<std::string> PermissionSet::commands_for(std::string_view window) const {
    // The set merges commands granted by several capabilities, so the result is sorted and free of
    // duplicates. A window that no capability names gets an empty list.
    std::set<std::string> out;
    for (const auto& capability : m_capabilities) {
        if (std::find(capability.windows.begin(), capability.windows.end(), window) !=
            capability.windows.end())
            out.insert(capability.commands.begin(), capability.commands.end());
    }
    return {out.begin(), out.end()};
}

PermissionSet PermissionSet::application_default() {
    // Each row is a service and its short command names. A command left out here is refused for
    // the window, even if a plug-in declares it.
    const std::vector<std::pair<const char*, std::vector<const char*>>> grants = {
        // The core set: window and web-view state queries, the maximise toggle of
        // drag regions, application information, paths, events and resource handles.
        {"app", {"version", "name", "identifier"}},
        {"path", {"resolve_directory"}},
        {"event", {"listen", "unlisten", "emit"}},
        {"window",
         {"title", "inner_size", "outer_size", "scale_factor", "is_maximized", "is_minimized",
          "is_fullscreen", "is_focused", "is_visible", "is_resizable", "is_decorated",
          "internal_toggle_maximize"}},
        {"webview", {"get_all_webviews", "webview_position", "webview_size"}},
        {"resources", {"close"}},
        // Plug-in commands page scripts may invoke.
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"updater", {"check", "download", "install", "download_and_install"}},
        {"process", {"restart", "exit"}},
        {"mic-recorder", {"start_recording", "stop_recording"}},
        {"notification",
         {"is_permission_granted", "request_permission", "notify", "show", "batch", "cancel",
          "check_permissions", "permission_state", "create_channel", "delete_channel", "list_channels",
          "get_active", "get_pending", "remove_active", "register_action_types", "register_listener"}},
        {"meeting",
         {"subscribe", "start", "connect", "signal", "disconnect", "set_media", "devices", "use_device",
          "stats", "stop", "place_video", "remove_video", "video_frames"}},
        // The unread count for the window title and the launcher badge.
        {"badge", {"set_count"}},
    };
    Capability capability;
    capability.identifier = "default";
    // The grant hangs on this exact label; a window with another one gets nothing from this set.
    capability.windows = {"main"};
    for (const auto& [service, commands] : grants) {
        for (const char* command : commands)
            capability.commands.insert(command_name(service, command));
    }
    return PermissionSet({std::move(capability)});
}

} // namespace quorvel
