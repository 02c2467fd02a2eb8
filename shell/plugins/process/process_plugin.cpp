#include "process_plugin.h"

#include "host/host_context.h"
#include "host/logger.h"

namespace quorvel {
namespace {

class ProcessPlugin : public Plugin {
  public:
    std::string name() const override { return "process"; }
    std::vector<CommandSpec> commands() override {
        return {
            {"restart", Threading::Main,
             [](const Invocation& call) {
                 // The event loop ends first so web data is written out; main() then
                 // replaces the process with a fresh start of the same executable.
                 log_info("process", "restart requested");
                 call.host().request_exit(0, ExitMode::Restart);
             }},
            {"exit", Threading::Main,
             [](const Invocation& call) {
                 const Json& code = call.args().value("code", Json(0));
                 int status = code.is_number_integer() ? code.get<int>() : 0;
                 log_info("process", "exit requested with status " + std::to_string(status));
                 call.host().request_exit(status, ExitMode::Exit);
             }},
        };
    }
};

} // namespace

std::unique_ptr<Plugin> make_process_plugin() {
    return std::make_unique<ProcessPlugin>();
}

} // namespace quorvel
