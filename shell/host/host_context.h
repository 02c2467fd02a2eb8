#pragma once

#include "channel.h"
#include "config.h"
#include "events.h"
#include "launch.h"
#include "page.h"
#include "paths.h"
#include "resources.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class MainWindow;

enum class ExitMode { Exit, Restart };

// What plug-ins and commands may reach of the running shell.
class HostContext {
  public:
    HostContext(const AppConfig& config, AppPaths paths, CommandLine options);

    const AppConfig& config() const { return m_config; }
    const AppPaths& paths() const { return m_paths; }
    const CommandLine& options() const { return m_options; }
    ResourceTable& resources() { return m_resources; }
    EventHub& events() { return m_events; }

    Result<Channel> channel(const Json& argument) const { return Channel::from_argument(argument, m_relay); }

    // The page behind the window; set once the window exists, cleared with it.
    void attach_page(PageSink* page) { m_relay->target = page; }
    void attach_window(MainWindow* window) { m_window = window; }
    MainWindow* window() const { return m_window; }

    // Ends the event loop; with Restart the same executable starts again.
    void request_exit(int code, ExitMode mode);
    // How the running application ends its loop; set by the application.
    void on_exit_request(std::function<void()> quit) { m_quit = std::move(quit); }
    int exit_code() const { return m_exit_code; }
    ExitMode exit_mode() const { return m_exit_mode; }

    // Forgets what the previous page held (handles, listeners) after a reload.
    void reset_page_state();
    // Runs on every reset, for plug-ins that hold something on the page's behalf.
    void on_page_reset(std::function<void()> listener) { m_page_reset.push_back(std::move(listener)); }

  private:
    // Channels and events hold the relay weakly, so late deliveries after the
    // window is gone are dropped instead of reaching a destroyed view.
    struct PageRelay : PageSink {
        PageSink* target = nullptr;
        void deliver(std::uint64_t callback_id, const Json& payload) override {
            if (target)
                target->deliver(callback_id, payload);
        }
    };
    const AppConfig& m_config;
    AppPaths m_paths;
    CommandLine m_options;
    ResourceTable m_resources;
    std::shared_ptr<PageRelay> m_relay = std::make_shared<PageRelay>();
    EventHub m_events;
    MainWindow* m_window = nullptr;
    std::vector<std::function<void()>> m_page_reset;
    std::function<void()> m_quit;
    int m_exit_code = 0;
    ExitMode m_exit_mode = ExitMode::Exit;
};

} // namespace quorvel
