#pragma once

#include "appearance.h"
#include "bridge.h"
#include "config.h"
#include "host_context.h"
#include "plugin.h"
#include "window.h"

#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class App;

// Collects the plug-ins in their registration order and builds the application.
class AppBuilder {
  public:
    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    // Checks the services against the permission set. Nothing starts yet: a second start
    // only hands its command line over, so the plug-ins and the window wait for `run`.
    Result<std::unique_ptr<App>> build(std::unique_ptr<AppConfig> config, CommandLine options);

  private:
    std::vector<std::unique_ptr<Plugin>> m_plugins;
};

class App {
  public:
    ~App();
    // As the first instance: initialises the plug-ins, opens the window and runs the event
    // loop until the window is closed or a command ends it. As a later one: hands the
    // command line to the running instance, which raises its window, and returns.
    // Returns the exit status; a failure to start is in `failure()`.
    int run(const std::vector<std::string>& arguments);
    const std::optional<Error>& failure() const { return m_failure; }
    HostContext& host() { return *m_host; }
    const CommandRegistry& registry() const { return m_registry; }

  private:
    friend class AppBuilder;
    App() = default;
    Result<void> start();
    void show(const std::vector<std::string>& addresses);

    std::unique_ptr<AppConfig> m_config;
    GRef<GtkApplication> m_application;
    std::optional<Error> m_failure;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::unique_ptr<HostContext> m_host;
    CommandRegistry m_registry;
    std::unique_ptr<Bridge> m_bridge;
    std::unique_ptr<DesktopAppearance> m_appearance;
    std::unique_ptr<MainWindow> m_window;
    bool m_started = false;
};

// The page scripts of the host itself (the bridge), injected before the plug-ins' scripts.
std::vector<std::string> host_page_scripts();

// Checks that every command the permission set grants is one the shell offers.
Result<void> check_permissions_resolve(const PermissionSet& permissions, const CommandRegistry& registry);

} // namespace quorvel
