/*
 * Offers the page two commands that start and stop a microphone recording, both passed straight to
 * one Recorder that lives as long as the plugin. Stopping resolves with the path of the finished
 * file, and a failure in either rejects with the recorder's message.
 */
#include "mic_recorder_plugin.h"

#include "host/host_context.h"
#include "recorder.h"

namespace quorvel {
namespace {

class MicRecorderPlugin : public Plugin {
  public:
    std::string name() const override { return "mic-recorder"; }

    Result<void> initialize(HostContext& host) override {
        // Commands use the recorder without a null check, so initialization has to come first.
        // Both may run on workers at once; the recorder's own lock keeps them apart.
        m_recorder = std::make_shared<Recorder>(host.paths().recordings_dir, host.options().device);
        return {};
    }

    std::vector<CommandSpec> commands() override {
        // Opening a device can block, so both commands run off the main thread.
        return {
            {"start_recording", Threading::Worker,
             [this](const Invocation& call) {
                 auto started = m_recorder->start();
                 if (started)
                     call.resolve(nullptr);
                 else
                     call.reject(started.error().message);
             }},
            {"stop_recording", Threading::Worker,
             [this](const Invocation& call) {
                 auto path = m_recorder->stop();
                 if (path)
                     call.resolve(*path);
                 else
                     call.reject(path.error().message);
             }},
        };
    }

  private:
    std::shared_ptr<Recorder> m_recorder;
};

} // namespace

std::unique_ptr<Plugin> make_mic_recorder_plugin() {
    return std::make_unique<MicRecorderPlugin>();
}

} // namespace quorvel
