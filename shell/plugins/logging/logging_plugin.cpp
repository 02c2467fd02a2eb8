/*
 * Sets up the process-wide Logger during initialize(): level and standard output first, then the
 * file, then a forwarder that turns log lines into events on the host's hub.
 */
#include "logging_plugin.h"

#include "host/host_context.h"
#include "host/logger.h"

namespace quorvel {
namespace {

class LoggingPlugin : public Plugin {
  public:
    std::string name() const override { return "log"; }
    std::vector<CommandSpec> commands() override { return {}; }

    Result<void> initialize(HostContext& host) override {
        Logger& logger = Logger::instance();
        logger.set_level(LogLevel::Debug);
        logger.attach_stdout();
        // Without the log file the shell still starts; the warning reaches the outputs attached so
        // far.
        if (!logger.attach_file(host.paths().log_dir, kLogFileName, kLogFileLimit, kLogFilesKept))
            logger.log(LogLevel::Warn, "log",
                       "could not open the log file in " + host.paths().log_dir.string());
        EventHub* events = &host.events();
        // The lambda holds a bare pointer to the hub, so shutdown() must clear it before the hub
        // goes.
        logger.set_forwarder([events](LogLevel level, const std::string& line) {
            events->emit(kLogEvent, Json{{"level", static_cast<int>(level)}, {"message", line}});
        });
        logger.capture_glib_messages();
        return {};
    }

    void shutdown() override { Logger::instance().set_forwarder(nullptr); }
};

} // namespace

std::unique_ptr<Plugin> make_logging_plugin() {
    return std::make_unique<LoggingPlugin>();
}

} // namespace quorvel
