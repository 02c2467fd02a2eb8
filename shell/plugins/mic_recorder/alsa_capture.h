#pragma once

#include "cpp/result.h"
#include "wav_writer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace quorvel {

enum class SampleFormat { S8, S16, S32, F32, Other };

struct InputConfig {
    std::string device; // the ALSA name that is opened
    unsigned channels = 0;
    unsigned sample_rate = 0;
    SampleFormat format = SampleFormat::Other;
};

unsigned bits_of(SampleFormat format);

// Finds the capture device: "default" is the system's default input, any other
// name must match an input device exactly.
Result<std::string> find_input_device(const std::string& name);
std::vector<std::string> list_input_devices();

// The device's own configuration (no conversion by ALSA's plug layer).
Result<InputConfig> default_input_config(const std::string& device);

// A running capture: a thread reads interleaved frames and hands each buffer on.
class CaptureStream {
  public:
    using Sink = std::function<void(const void* data, std::size_t bytes)>;

    static Result<std::unique_ptr<CaptureStream>> open(const InputConfig& config, Sink sink);
    ~CaptureStream();
    Result<void> start();
    void stop();

  private:
    CaptureStream(snd_pcm_t* pcm, InputConfig config, Sink sink)
        : m_pcm(pcm), m_config(std::move(config)), m_sink(std::move(sink)) {}
    void run();
    snd_pcm_t* m_pcm;
    InputConfig m_config;
    Sink m_sink;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

} // namespace quorvel
