/*
 * Assembles the application from a configuration and a list of plug-ins, runs the GTK main loop
 * and tears the result down. AppBuilder::build fills one heap-allocated App in steps: host
 * context, plug-ins, command registry, permission check, plug-in initialisation, bridge, window.
 * Later steps read what earlier ones stored, so their order matters. An early error return
 * destroys the partly built App, and its destructor shuts down the plug-ins gathered so far.
 */
#include "app.h"

#include "core_commands.h"
#include "logger.h"
#include "page_scripts.h"

#include <csignal>
#include <glib-unix.h>
#include <gtk/gtk.h>

namespace quorvel {

std::vector<std::string> host_page_scripts() {
    return {std::string(scripts::bridge)};
}

// Stops at the first granted name the registry lacks. It must run after all plug-ins are
// registered, or valid grants would be reported as missing.
Result<void> check_permissions_resolve(const PermissionSet& permissions, const CommandRegistry& registry) {
    for (const auto& capability : permissions.capabilities()) {
        for (const auto& command : capability.commands) {
            if (!registry.find(command))
                return Error{"the permission set grants " + command + ", which no service offers"};
        }
    }
    return {};
}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(std::unique_ptr<AppConfig> config, CommandLine options) {
    std::unique_ptr<App> app(new App());
    app->m_config = std::move(config);
    const AppConfig& cfg = *app->m_config;
    app->m_host =
        std::make_unique<HostContext>(cfg, AppPaths::for_identifier(cfg.identifier), std::move(options));

    // Core plug-ins go first, so they win name clashes and are initialised before the ones given
    // to the builder.
    for (auto& core : make_core_plugins())
        app->m_plugins.push_back(std::move(core));
    for (auto& plugin : m_plugins)
        app->m_plugins.push_back(std::move(plugin));
    m_plugins.clear();

    // A command two services both declare stays with the first; the registry logs the clash.
    for (auto& plugin : app->m_plugins)
        app->m_registry.add_plugin(*plugin);
    if (auto checked = check_permissions_resolve(cfg.permissions, app->m_registry); !checked)
        return checked.error();

    std::vector<std::string> scripts = host_page_scripts();
    for (auto& plugin : app->m_plugins) {
        if (auto ready = plugin->initialize(*app->m_host); !ready)
            return Error{"plugin " + plugin->name() + " failed to initialise: " + ready.error().message};
        for (auto& script : plugin->page_scripts())
            scripts.push_back(std::move(script));
    }
    if (cfg.bench_page_script)
        scripts.push_back(*cfg.bench_page_script);

    // The bridge keeps references to the permission set and the registry. Both are owned by the
    // heap-allocated App, so handing its pointer to the caller leaves them in place.
    app->m_bridge = std::make_unique<Bridge>(cfg.permissions, app->m_registry, app->m_host.get(),
                                             cfg.trusted_origin(), make_bridge_token());
    for (const auto& settings : cfg.windows) {
        auto window = MainWindow::create(cfg, settings, *app->m_host, *app->m_bridge, scripts);
        if (!window)
            return Error{"failed to create window " + settings.label + ": " + window.error().message};
        app->m_window = std::move(window.value());
    }
    return app;
}

App::~App() {
    // The window goes first, then the plug-ins in reverse registration order. Host and bridge
    // still exist during shutdown, because members are destroyed after this body.
    m_window.reset();
    for (auto it = m_plugins.rbegin(); it != m_plugins.rend(); ++it)
        (*it)->shutdown();
}

void App::run() {
    log_debug("app", "running " + m_config->product_name + " " + m_config->version);
    // A termination request ends the loop like closing the window, so web data
    // and recordings are written out before the process goes.
    std::vector<guint> sources;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sources.push_back(g_unix_signal_add(
            signal,
            +[](gpointer data) -> gboolean {
                static_cast<HostContext*>(data)->request_exit(0, ExitMode::Exit);
                // Keeping the source installed means a repeated signal is handled too, and its id
                // is still valid for g_source_remove below.
                return G_SOURCE_CONTINUE;
            },
            m_host.get()));
    }
    gtk_main();
    for (guint source : sources)
        g_source_remove(source);
}

} // namespace quorvel
