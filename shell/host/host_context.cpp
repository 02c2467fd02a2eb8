/*
 * Holds state shared with the commands, records how the application should exit, and clears what
 * belonged to the page.
 */
#include "host_context.h"

namespace quorvel {

HostContext::HostContext(const AppConfig& config, AppPaths paths, CommandLine options)
    : m_config(config), m_paths(std::move(paths)), m_options(std::move(options)), m_events(m_relay) {}

void HostContext::request_exit(int code, ExitMode mode) {
    m_exit_code = code;
    m_exit_mode = mode;
    // Code and mode are already stored when the quit callback runs.
    if (m_quit)
        m_quit();
}

void HostContext::reset_page_state() {
    m_resources.clear();
    m_events.clear();
    for (auto& listener : m_page_reset)
        listener();
}

} // namespace quorvel
