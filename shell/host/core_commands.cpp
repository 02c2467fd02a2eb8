/*
 * Defines the built-in services as lists of commands whose handlers read or change the host's
 * state. Each factory wraps its list in a ListedPlugin, and make_core_plugins returns them all in
 * registration order. A handler receives an Invocation, checks its arguments, reaches
 * configuration, paths, events, resources or the window through the host, and resolves or rejects
 * the call. Commands with nothing to report resolve with null so that the page's promise still
 * settles.
 */
#include "core_commands.h"

#include "host_context.h"
#include "window.h"

#include <glib.h>
#include <map>

namespace quorvel {
namespace {

// A service made of a name and its command list.
class ListedPlugin : public Plugin {
  public:
    ListedPlugin(std::string name, std::vector<CommandSpec> commands)
        : m_name(std::move(name)), m_commands(std::move(commands)) {}
    std::string name() const override { return m_name; }
    // Returns a copy, so a caller may move the commands out, as CommandRegistry::add_plugin does,
    // and this list stays complete.
    std::vector<CommandSpec> commands() override { return m_commands; }

  private:
    std::string m_name;
    std::vector<CommandSpec> m_commands;
};

// Fixes the threading to Main, so these handlers run directly inside Bridge::handle and hold up
// its thread until they return. Work that may block does not belong in them.
CommandSpec command(std::string name, std::function<void(const Invocation&)> handler) {
    return CommandSpec{std::move(name), Threading::Main, std::move(handler)};
}

// The handlers read the configuration when called, so nothing is copied while the plug-in is being
// built.
std::unique_ptr<Plugin> app_plugin() {
    return std::make_unique<ListedPlugin>(
        "app",
        std::vector<CommandSpec>{
            command("version", [](const Invocation& call) { call.resolve(call.host().config().version); }),
            command("name", [](const Invocation& call) { call.resolve(call.host().config().product_name); }),
            command("identifier",
                    [](const Invocation& call) { call.resolve(call.host().config().identifier); }),
        });
}

std::unique_ptr<Plugin> path_plugin() {
    return std::make_unique<ListedPlugin>(
        "path", std::vector<CommandSpec>{command("resolve_directory", [](const Invocation& call) {
            const AppPaths& paths = call.host().paths();
            // Built afresh for each call from the host's paths and GLib's directories. AppData and
            // AppLocalData both give the data directory.
            const std::map<std::string, std::string> known = {
                {"AppData", paths.data_dir.string()},
                {"AppLocalData", paths.data_dir.string()},
                {"AppCache", paths.cache_dir.string()},
                {"AppLog", paths.log_dir.string()},
                {"Home", g_get_home_dir()},
                {"Temp", g_get_tmp_dir()},
                {"Cache", g_get_user_cache_dir()},
                {"Data", g_get_user_data_dir()},
                {"Config", g_get_user_config_dir()},
            };
            const Json& directory = call.args().value("directory", Json());
            // A missing or non-string argument becomes an empty key, which the table does not
            // hold, so it is rejected like an unknown name.
            std::string key = directory.is_string() ? directory.get<std::string>() : "";
            auto it = known.find(key);
            if (it == known.end()) {
                call.reject("unknown directory: " + key);
                return;
            }
            call.resolve(it->second);
        })});
}

std::unique_ptr<Plugin> event_plugin() {
    return std::make_unique<ListedPlugin>(
        "event",
        std::vector<CommandSpec>{
            command("listen",
                    [](const Invocation& call) {
                        auto event = string_arg(call.args(), "event");
                        // value() returns a temporary, which the const reference keeps alive to
                        // the end of the handler.
                        const Json& handler = call.args().value("handler", Json());
                        // Callback ids must be unsigned JSON integers: 5 passes, while -1, 5.0 and
                        // "5" are refused.
                        if (!event || !handler.is_number_unsigned()) {
                            // When both arguments are wrong, the event error is the one reported.
                            call.reject(event ? "argument 'handler' must be a callback id"
                                              : event.error().message);
                            return;
                        }
                        // The call resolves with whatever listen returns for this event and
                        // callback id.
                        call.resolve(call.host().events().listen(*event, handler.get<std::uint64_t>()));
                    }),
            command("unlisten",
                    [](const Invocation& call) {
                        auto event = string_arg(call.args(), "event");
                        const Json& id = call.args().value("eventId", Json());
                        if (!event || !id.is_number_unsigned()) {
                            // One message covers both arguments, so it does not tell which of them
                            // was wrong.
                            call.reject("arguments 'event' and 'eventId' are required");
                            return;
                        }
                        call.host().events().unlisten(*event, id.get<std::uint64_t>());
                        call.resolve(nullptr);
                    }),
            command("emit",
                    [](const Invocation& call) {
                        auto event = string_arg(call.args(), "event");
                        if (!event) {
                            call.reject(event.error().message);
                            return;
                        }
                        // The payload is optional: listeners of an event sent without one are
                        // given null.
                        call.host().events().emit(*event, call.args().value("payload", Json()));
                        call.resolve(nullptr);
                    }),
        });
}

// Window and web-view state; every answer comes from the live window.
CommandSpec query(std::string name, Json (*read)(MainWindow&)) {
    // The reader is a plain function pointer, so the lambdas passed to query cannot capture
    // anything and must spell out Json as their return type to convert. Each read gets a live
    // window reference for the length of the call.
    return command(std::move(name), [read](const Invocation& call) {
        // Looked up on each call rather than stored, because the host may have no window at that
        // moment; the call is then rejected instead of following a null pointer.
        MainWindow* window = call.host().window();
        if (!window) {
            call.reject("the window is not available");
            return;
        }
        call.resolve(read(*window));
    });
}

// Adding a window property takes one more query line here. A page can call it only once the
// permission set also grants the command for its window.
std::unique_ptr<Plugin> window_plugin() {
    return std::make_unique<ListedPlugin>(
        "window", std::vector<CommandSpec>{
                      query("title", [](MainWindow& w) -> Json { return w.title(); }),
                      query("inner_size", [](MainWindow& w) -> Json { return w.inner_size(); }),
                      query("outer_size", [](MainWindow& w) -> Json { return w.outer_size(); }),
                      query("scale_factor", [](MainWindow& w) -> Json { return w.scale_factor(); }),
                      query("is_maximized", [](MainWindow& w) -> Json { return w.is_maximized(); }),
                      query("is_minimized", [](MainWindow& w) -> Json { return w.is_minimized(); }),
                      query("is_fullscreen", [](MainWindow& w) -> Json { return w.is_fullscreen(); }),
                      query("is_focused", [](MainWindow& w) -> Json { return w.is_focused(); }),
                      query("is_visible", [](MainWindow& w) -> Json { return w.is_visible(); }),
                      query("is_resizable", [](MainWindow& w) -> Json { return w.is_resizable(); }),
                      query("is_decorated", [](MainWindow& w) -> Json { return w.is_decorated(); }),
                      query("internal_toggle_maximize",
                            [](MainWindow& w) -> Json {
                                // Unlike its neighbours this one changes the window; it uses query
                                // for the same null check and answers null.
                                w.toggle_maximize();
                                return nullptr;
                            }),
                  });
}

std::unique_ptr<Plugin> webview_plugin() {
    return std::make_unique<ListedPlugin>(
        "webview", std::vector<CommandSpec>{
                       query("get_all_webviews",
                             [](MainWindow& w) -> Json {
                                 // The single web view shares its window's label. For a window
                                 // labelled "main" the answer is [{"label": "main", "windowLabel":
                                 // "main"}].
                                 return Json::array({Json{{"label", w.label()}, {"windowLabel", w.label()}}});
                             }),
                       query("webview_position",
                             [](MainWindow&) -> Json {
                                 // A constant, as the web view is reported at the window's origin.
                                 // The unused parameter keeps the signature query expects, and the
                                 // call still rejects when there is no window.
                                 return Json{{"x", 0}, {"y", 0}};
                             }),
                       query("webview_size", [](MainWindow& w) -> Json { return w.inner_size(); }),
                   });
}

std::unique_ptr<Plugin> resources_plugin() {
    return std::make_unique<ListedPlugin>(
        "resources", std::vector<CommandSpec>{command("close", [](const Invocation& call) {
            // A missing id turns into null here and fails the type check below, so it gets the
            // same message as a mistyped one.
            const Json& rid = call.args().value("rid", Json());
            if (!rid.is_number_unsigned()) {
                call.reject("argument 'rid' must be a resource id");
                return;
            }
            // close reports failure through its result, which becomes a rejection naming the id,
            // so the page can tell it from a successful close.
            if (!call.host().resources().close(rid.get<std::uint32_t>())) {
                call.reject("resource id " + std::to_string(rid.get<std::uint32_t>()) + " is invalid");
                return;
            }
            call.resolve(nullptr);
        })});
}

} // namespace

// App::build registers and initialises the plug-ins in this order and shuts them down in reverse.
// If two services declared the same full command name, the earlier one would keep it.
std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(app_plugin());
    plugins.push_back(path_plugin());
    plugins.push_back(event_plugin());
    plugins.push_back(window_plugin());
    plugins.push_back(webview_plugin());
    plugins.push_back(resources_plugin());
    return plugins;
}

} // namespace quorvel
