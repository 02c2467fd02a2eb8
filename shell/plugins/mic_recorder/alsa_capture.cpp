/*
 * Finds ALSA input devices, picks a configuration they support natively, and captures from them on
 * a thread. A caller resolves a name, asks for the default configuration, opens a stream with it
 * and starts it; each step relies on the result of the one before. The capture thread then waits
 * for the device, reads about 20 ms at a time and passes the bytes to the sink. Stopping sets an
 * atomic flag and joins that thread before the device is touched again.
 */
#include "alsa_capture.h"

#include "host/logger.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <chrono>
#include <cstring>

namespace quorvel {
namespace {

// Turns off ALSA's automatic rate, channel and format conversion. Probing and capture must open
// the device with the same flags, or the probed values might not be accepted by open().
constexpr int kNativeOnly = SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT;

Error alsa_error(int code) {
    return Error{snd_strerror(code)};
}

// Frees the parameter block on every return path. The PCM handle is not covered and has to be
// closed by hand before each early return.
struct HwParams {
    snd_pcm_hw_params_t* params = nullptr;
    HwParams() { snd_pcm_hw_params_malloc(&params); }
    ~HwParams() { snd_pcm_hw_params_free(params); }
};

// The multi-byte formats are little-endian by name because WAV stores samples that way and they
// are written to the file unswapped.
snd_pcm_format_t alsa_format(SampleFormat format) {
    switch (format) {
    case SampleFormat::S8:
        return SND_PCM_FORMAT_S8;
    case SampleFormat::S16:
        return SND_PCM_FORMAT_S16_LE;
    case SampleFormat::S32:
        return SND_PCM_FORMAT_S32_LE;
    case SampleFormat::F32:
        return SND_PCM_FORMAT_FLOAT_LE;
    case SampleFormat::Other:
        break;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

} // namespace

// Other gives 0, which would make a frame zero bytes long, so callers refuse that format before
// they use the result.
unsigned bits_of(SampleFormat format) {
    switch (format) {
    case SampleFormat::S8:
        return 8;
    case SampleFormat::S16:
        return 16;
    case SampleFormat::S32:
    case SampleFormat::F32:
        return 32;
    case SampleFormat::Other:
        break;
    }
    return 0;
}

std::vector<std::string> list_input_devices() {
    std::vector<std::string> names;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0)
        return names;
    // The hint array ends with a null pointer. Each string fetched from a hint is a separate
    // allocation, and may be null, which free() accepts.
    for (void** hint = hints; *hint; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* direction = snd_device_name_get_hint(*hint, "IOID");
        // No direction means the device works both ways.
        if (name && (!direction || std::strcmp(direction, "Input") == 0))
            names.emplace_back(name);
        std::free(name);
        std::free(direction);
    }
    snd_device_name_free_hint(hints);
    return names;
}

Result<std::string> find_input_device(const std::string& name) {
    // "default" is tried by opening it instead of being looked up in the list. The non-blocking
    // mode makes a busy device fail at once instead of waiting for it.
    if (name == "default") {
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
            return Error{"No default input device available"};
        snd_pcm_close(pcm);
        return std::string("default");
    }
    auto names = list_input_devices();
    if (std::find(names.begin(), names.end(), name) == names.end())
        return Error{"No input device found with name: " + name};
    return name;
}

Result<InputConfig> default_input_config(const std::string& device) {
    snd_pcm_t* pcm = nullptr;
    if (int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK | kNativeOnly);
        rc < 0)
        return alsa_error(rc);
    HwParams hw;
    if (int rc = snd_pcm_hw_params_any(pcm, hw.params); rc < 0) {
        snd_pcm_close(pcm);
        return alsa_error(rc);
    }
    InputConfig config;
    config.device = device;
    // Prefer the formats a WAV file can hold, in the order listeners handle best.
    for (SampleFormat candidate :
         {SampleFormat::S16, SampleFormat::F32, SampleFormat::S32, SampleFormat::S8}) {
        // This only asks; nothing is fixed until set_format below. If no candidate fits, the
        // format stays Other, and both Recorder::start() and open() refuse it.
        if (snd_pcm_hw_params_test_format(pcm, hw.params, alsa_format(candidate)) == 0) {
            config.format = candidate;
            break;
        }
    }
    unsigned min_channels = 1, max_channels = 1;
    snd_pcm_hw_params_get_channels_min(hw.params, &min_channels);
    snd_pcm_hw_params_get_channels_max(hw.params, &max_channels);
    // Takes stereo when the device allows it, otherwise the nearest limit: a range of 1 to 1 gives
    // 1, 1 to 8 gives 2, and 4 to 8 gives 4.
    config.channels = std::clamp(2u, std::max(1u, min_channels), std::max(1u, max_channels));
    // The rate nearest to 48 kHz that the device takes natively, once format and
    // channels are fixed (a device may allow only one).
    unsigned rate = 48000;
    if (config.format != SampleFormat::Other)
        snd_pcm_hw_params_set_format(pcm, hw.params, alsa_format(config.format));
    snd_pcm_hw_params_set_channels(pcm, hw.params, config.channels);
    // 44100 is chosen only when 48000 is refused. A device that takes neither, say only 16000,
    // falls to set_rate_near, which writes 16000 into rate. A rate of 0 marks failure and is
    // turned into an error after the handle is closed.
    if (snd_pcm_hw_params_test_rate(pcm, hw.params, 48000, 0) != 0 &&
        snd_pcm_hw_params_test_rate(pcm, hw.params, 44100, 0) == 0) {
        rate = 44100;
    } else if (snd_pcm_hw_params_set_rate_near(pcm, hw.params, &rate, nullptr) < 0) {
        rate = 0;
    }
    config.sample_rate = rate;
    snd_pcm_close(pcm);
    if (config.sample_rate == 0)
        return Error{"the input device reports no sample rate"};
    return config;
}

Result<std::unique_ptr<CaptureStream>> CaptureStream::open(const InputConfig& config, Sink sink) {
    if (config.format == SampleFormat::Other)
        return Error{"Unsupported sample format"};
    snd_pcm_t* pcm = nullptr;
    if (int rc =
            snd_pcm_open(&pcm, config.device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK | kNativeOnly);
        rc < 0)
        return alsa_error(rc);
    HwParams hw;
    unsigned rate = config.sample_rate;
    // Each call narrows the parameter space left by the previous one, and the first failure skips
    // the rest. Nothing reaches the device until the final snd_pcm_hw_params().
    int rc = snd_pcm_hw_params_any(pcm, hw.params);
    if (rc >= 0)
        rc = snd_pcm_hw_params_set_access(pcm, hw.params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (rc >= 0)
        rc = snd_pcm_hw_params_set_format(pcm, hw.params, alsa_format(config.format));
    if (rc >= 0)
        rc = snd_pcm_hw_params_set_channels(pcm, hw.params, config.channels);
    // The rate must match exactly: the WAV header carries config.sample_rate, so a nearby rate
    // would play back at the wrong speed.
    if (rc >= 0)
        rc = snd_pcm_hw_params_set_rate(pcm, hw.params, rate, 0);
    if (rc >= 0) {
        unsigned buffer_time = 500000; // half a second of slack against scheduling hiccups
        rc = snd_pcm_hw_params_set_buffer_time_near(pcm, hw.params, &buffer_time, nullptr);
    }
    if (rc >= 0)
        rc = snd_pcm_hw_params(pcm, hw.params);
    if (rc < 0) {
        snd_pcm_close(pcm);
        return alsa_error(rc);
    }
    // From here the stream owns the handle and closes it in its destructor.
    return std::unique_ptr<CaptureStream>(new CaptureStream(pcm, config, std::move(sink)));
}

CaptureStream::~CaptureStream() {
    stop();
    if (m_pcm)
        snd_pcm_close(m_pcm);
}

Result<void> CaptureStream::start() {
    if (int rc = snd_pcm_prepare(m_pcm); rc < 0)
        return alsa_error(rc);
    if (int rc = snd_pcm_start(m_pcm); rc < 0)
        return alsa_error(rc);
    // The thread is created last, so a failed start leaves nothing to join.
    m_thread = std::thread([this] { run(); });
    return {};
}

// May be called repeatedly, as the destructor does after an explicit stop. The join must come
// before the drop because run() uses the same handle, and the sink must not call this, since the
// thread would join itself. The flag is never cleared, so a stopped stream cannot be started
// again.
void CaptureStream::stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_pcm)
        snd_pcm_drop(m_pcm);
}

void CaptureStream::run() {
    using Clock = std::chrono::steady_clock;
    // For 48000 Hz, stereo and 16 bits, a frame is 2 * 2 = 4 bytes, a chunk is 960 frames and the
    // buffer holds 3840 bytes.
    const std::size_t frame_bytes = m_config.channels * (bits_of(m_config.format) / 8);
    const snd_pcm_uframes_t chunk = std::max(1u, m_config.sample_rate / 50); // 20 ms
    std::vector<std::uint8_t> buffer(chunk * frame_bytes);
    const auto started = Clock::now();
    std::uint64_t frames_total = 0;
    while (!m_stop) {
        // The 50 ms limit bounds how long stop() waits for a silent device. After a timeout the
        // read returns -EAGAIN and the loop looks at the flag again.
        int ready = snd_pcm_wait(m_pcm, 50);
        if (ready < 0) {
            if (snd_pcm_recover(m_pcm, ready, 1) < 0) {
                log_error("mic-recorder", std::string("capture stopped: ") + snd_strerror(ready));
                return;
            }
            continue;
        }
        snd_pcm_sframes_t got = snd_pcm_readi(m_pcm, buffer.data(), chunk);
        if (got == -EAGAIN)
            continue;
        if (got < 0) {
            if (snd_pcm_recover(m_pcm, static_cast<int>(got), 1) < 0) {
                log_error("mic-recorder",
                          std::string("capture stopped: ") + snd_strerror(static_cast<int>(got)));
                return;
            }
            continue;
        }
        if (got > 0) {
            // The sink runs on this thread and the buffer is reused by the next read, so the sink
            // must finish with the data before it returns. A read may bring fewer frames than a
            // full chunk.
            m_sink(buffer.data(), static_cast<std::size_t>(got) * frame_bytes);
            frames_total += static_cast<std::uint64_t>(got);
        }
        // A device that is not paced by hardware would otherwise deliver far more
        // than real time; never record faster than the clock.
        auto recorded = std::chrono::microseconds(frames_total * 1000000 / m_config.sample_rate);
        // With 100 ms recorded after 50 ms of real time, the thread sleeps 100 - 50 - 20 = 30 ms
        // and ends up about 20 ms ahead. A lead of up to 40 ms is left alone.
        auto elapsed = Clock::now() - started;
        if (recorded > elapsed + std::chrono::milliseconds(40))
            std::this_thread::sleep_for(recorded - elapsed - std::chrono::milliseconds(20));
    }
}

} // namespace quorvel
