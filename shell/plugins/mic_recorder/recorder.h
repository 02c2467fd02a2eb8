#pragma once

#include "alsa_capture.h"
#include "cpp/result.h"
#include "wav_writer.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel {

// One microphone recording at a time, written to a WAV file in `folder`.
class Recorder {
  public:
    Recorder(std::filesystem::path folder, std::optional<std::string> device)
        : m_folder(std::move(folder)), m_device(std::move(device)) {}
    ~Recorder();

    Result<void> start();
    // Completes the file and yields its absolute path.
    Result<std::string> stop();
    bool running() const;

  private:
    std::filesystem::path unique_file_name() const;
    mutable std::mutex m_lock;
    std::filesystem::path m_folder;
    std::optional<std::string> m_device;
    bool m_running = false;
    std::unique_ptr<CaptureStream> m_stream;
    std::shared_ptr<WavWriter> m_writer;
    std::optional<std::filesystem::path> m_path;
};

} // namespace quorvel
