#pragma once

#include "bridge.h"
#include "config.h"
#include "host_context.h"
#include "plugin.h"
#include "window.h"

#include <memory>
#include <vector>

namespace quorvel {

class App;

// Collects the plug-ins in their registration order and builds the application.
class AppBuilder {
  public:
    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    // Creates the window and initialises the plug-ins; failures name what failed.
    Result<std::unique_ptr<App>> build(std::unique_ptr<AppConfig> config, CommandLine options);

  private:
    std::vector<std::unique_ptr<Plugin>> m_plugins;
};

class App {
  public:
    ~App();
    // Runs the event loop until the last window is closed or a command ends it.
    void run();
    HostContext& host() { return *m_host; }
    const CommandRegistry& registry() const { return m_registry; }

  private:
    friend class AppBuilder;
    App() = default;
    std::unique_ptr<AppConfig> m_config;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::unique_ptr<HostContext> m_host;
    CommandRegistry m_registry;
    std::unique_ptr<Bridge> m_bridge;
    std::unique_ptr<MainWindow> m_window;
};

// The page scripts of the host itself (the bridge), injected before the plug-ins' scripts.
std::vector<std::string> host_page_scripts();

// Checks that every command the permission set grants is one the shell offers.
Result<void> check_permissions_resolve(const PermissionSet& permissions, const CommandRegistry& registry);

} // namespace quorvel
