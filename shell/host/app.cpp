/*
 * Puts the desktop application together and runs it on a GApplication main loop. AppBuilder::build
 * joins the configuration, host context, plugins, command registry and bridge, and gives an error
 * if the permissions name an unknown command. App::run connects the signals and enters the loop;
 * the startup signal then calls start, which initialises the plugins before it creates the window.
 * Later command lines, opened addresses and activations all end in show, which works on that
 * window. A failed start is kept in m_failure and quits the loop, and the destructor takes things
 * down in reverse.
 */
#include "app.h"

#include "core_commands.h"
#include "logger.h"
#include "page_scripts.h"
#include "url_policy.h"

#include <csignal>
#include <glib-unix.h>
#include <gtk/gtk.h>

namespace quorvel {

// The bridge comes first in the list, and start appends the plugins' scripts after it, so they are
// handed to the window in that order.
std::vector<std::string> host_page_scripts() {
    return {std::string(scripts::bridge)};
}

// Needs a registry that already holds all plugins, as a command registered later would count as
// unknown. It stops at the first one it cannot find.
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
    // Refers to the configuration owned by the app, because the `config` argument is empty after
    // the move.
    const AppConfig& cfg = *app->m_config;
    app->m_host =
        std::make_unique<HostContext>(cfg, AppPaths::for_identifier(cfg.identifier), std::move(options));

    // Core plugins go in before the added ones. As the first to declare a command keeps it, an
    // added plugin cannot take over a core command.
    for (auto& core : make_core_plugins())
        app->m_plugins.push_back(std::move(core));
    for (auto& plugin : m_plugins)
        app->m_plugins.push_back(std::move(plugin));
    // The moved pointers are null now; left in the list, they would be handed to the next app
    // built and dereferenced there.
    m_plugins.clear();

    // A command two services both declare stays with the first; the registry logs the clash.
    for (auto& plugin : app->m_plugins)
        app->m_registry.add_plugin(*plugin);
    if (auto checked = check_permissions_resolve(cfg.permissions, app->m_registry); !checked)
        return checked.error();
    app->m_bridge = std::make_unique<Bridge>(cfg.permissions, app->m_registry, app->m_host.get(),
                                             cfg.trusted_origin(), make_bridge_token());
    return app;
}

App::~App() {
    // The window goes first, while the plugins, bridge and host it was created with still exist.
    m_window.reset();
    if (m_started) {
        // Shuts down in reverse, so a plugin can still use those initialised before it. An app
        // that was built but never started skips this.
        for (auto it = m_plugins.rbegin(); it != m_plugins.rend(); ++it)
            (*it)->shutdown();
    }
}

Result<void> App::start() {
    const AppConfig& cfg = *m_config;
    std::vector<std::string> scripts = host_page_scripts();
    // Set before the first initialize, so that after a failure halfway the plugins already running
    // are still shut down.
    m_started = true;
    for (auto& plugin : m_plugins) {
        if (auto ready = plugin->initialize(*m_host); !ready)
            return Error{"plugin " + plugin->name() + " failed to initialise: " + ready.error().message};
        for (auto& script : plugin->page_scripts())
            scripts.push_back(std::move(script));
    }
    if (cfg.bench_page_script)
        scripts.push_back(*cfg.bench_page_script);
    // Before the page loads, so that its first screen already has the desktop's scheme.
    m_appearance = std::make_unique<DesktopAppearance>();
    for (const auto& settings : cfg.windows) {
        auto window = MainWindow::create(cfg, settings, *m_host, *m_bridge, scripts, m_application.get());
        if (!window)
            return Error{"failed to create window " + settings.label + ": " + window.error().message};
        m_window = std::move(window.value());
    }
    return {};
}

void App::show(const std::vector<std::string>& addresses) {
    std::optional<std::string> target;
    for (const auto& address : addresses) {
        auto accepted = accept_launch_address(address, m_config->asset_scheme, m_config->host);
        // The last accepted address wins: of two good ones the second is opened. A refused one is
        // logged and does not stop the others, and with none accepted the window is presented
        // without a target.
        if (accepted)
            target = accepted.value();
        else
            log_warn("app", "refused to open " + loggable_url(address) + ": " + accepted.error().message);
    }
    // There is no window when the start failed.
    if (m_window)
        m_window->present(target);
}

int App::run(const std::vector<std::string>& arguments) {
    // The identifier names the instance on the session bus: a second start finds the first
    // there and hands its command line over. Without a session bus every start runs alone.
    m_application = GRef<GtkApplication>::adopt(gtk_application_new(
        m_config->application_id.c_str(),
        static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_HANDLES_COMMAND_LINE)));
    GApplication* application = G_APPLICATION(m_application.get());
    m_host->on_exit_request([application] { g_application_quit(application); });

    std::vector<SignalConnection> signals;
    // The unary plus turns a lambda without captures into a plain function pointer, which is what
    // GCallback can hold. Such a lambda cannot capture, so `this` travels as the user data.
    auto connect = [&](const char* name, auto callback) {
        signals.emplace_back(
            application, g_signal_connect(application, name, reinterpret_cast<GCallback>(+callback), this));
    };
    connect("startup", [](GApplication* app, gpointer data) {
        auto* self = static_cast<App*>(data);
        if (auto started = self->start(); !started) {
            self->m_failure = started.error();
            g_application_quit(app);
            return;
        }
        log_debug("app", "running " + self->m_config->product_name + " " + self->m_config->version);
    });
    connect("command-line", [](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
        auto* self = static_cast<App*>(data);
        // Startup comes before the command line is delivered, so this can still be called after a
        // failed start and must not go on to use what was never set up.
        if (self->m_failure)
            return 0;
        int count = 0;
        GStrvPtr argv(g_application_command_line_get_arguments(command_line, &count));
        std::vector<std::string> args(argv.get(), argv.get() + count);
        auto parsed = parse_command_line(args, HelpOption::NotOffered);
        if (!parsed) {
            // Prints to the terminal of the process that was started, which may be another one
            // than this, and the 2 becomes that process's exit status.
            g_application_command_line_printerr(command_line, "%s\n", parsed.error().message.c_str());
            return 2;
        }
        if (g_application_command_line_get_is_remote(command_line))
            log_info("app", "another start handed over its command line");
        self->show(parsed->addresses);
        return 0;
    });
    connect("open", [](GApplication*, GFile** files, int count, const char*, gpointer data) {
        auto* self = static_cast<App*>(data);
        std::vector<std::string> addresses;
        for (int i = 0; i < count; ++i) {
            GCharPtr uri(g_file_get_uri(files[i]));
            addresses.emplace_back(uri ? uri.get() : "");
        }
        self->show(addresses);
    });
    connect("activate", [](GApplication*, gpointer data) { static_cast<App*>(data)->show({}); });

    // A termination request ends the loop like closing the window, so web data
    // and recordings are written out before the process goes.
    std::vector<guint> sources;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // GLib runs the callback from the main loop and not inside the signal handler, so it may
        // do ordinary work. G_SOURCE_CONTINUE keeps it in place for a further signal.
        sources.push_back(g_unix_signal_add(
            signal,
            +[](gpointer data) -> gboolean {
                static_cast<HostContext*>(data)->request_exit(0, ExitMode::Exit);
                return G_SOURCE_CONTINUE;
            },
            m_host.get()));
    }
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    // The pointers lead into `copies`, which must neither change nor go away while the loop runs.
    // The closing null is not part of the count passed to g_application_run.
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int status = g_application_run(application, static_cast<int>(copies.size()), argv.data());
    // These sources hold a bare pointer to the host, so they must not outlast this run.
    for (guint source : sources)
        g_source_remove(source);
    signals.clear();
    return status;
}

} // namespace quorvel
