#include "updater_plugin.h"

namespace quorvel {
namespace {

class UpdaterPlugin : public Plugin {
  public:
    std::string name() const override { return "updater"; }
    std::vector<CommandSpec> commands() override {
        std::vector<CommandSpec> out;
        for (const char* command : {"check", "download", "install", "download_and_install"}) {
            out.push_back({command, Threading::Main, [](const Invocation& call) {
                               call.reject("Updater is not configured in this build");
                           }});
        }
        return out;
    }
};

} // namespace

std::unique_ptr<Plugin> make_updater_plugin() {
    return std::make_unique<UpdaterPlugin>();
}

} // namespace quorvel
