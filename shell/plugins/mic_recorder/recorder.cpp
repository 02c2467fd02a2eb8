/*
 * Runs one recording at a time by joining a capture stream to a WAV writer. Starting picks the
 * device and format, creates the file, then opens and starts the stream, whose thread appends
 * samples through a shared writer. Stopping ends the stream before the file is finalized. One
 * mutex covers the whole of each operation, while the capture thread never takes it and relies on
 * the writer's own lock.
 */
#include "recorder.h"

#include "host/logger.h"

#include <ctime>
#include <system_error>

namespace quorvel {

// The stream is stopped first because that joins the capture thread; after it no append can race
// with finalize(). Joining under the lock cannot deadlock, as the sink never takes m_lock.
Recorder::~Recorder() {
    std::lock_guard guard(m_lock);
    if (m_stream)
        m_stream->stop();
    m_stream.reset();
    if (m_writer)
        m_writer->finalize();
}

bool Recorder::running() const {
    std::lock_guard guard(m_lock);
    return m_running;
}

std::filesystem::path Recorder::unique_file_name() const {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    // Recordings are the user's data: a second one in the same second gets a
    // counter instead of replacing the first.
    std::filesystem::path candidate = m_folder / (std::string(stamp) + ".wav");
    std::error_code ec;
    // Tries the plain stamp, then "-1", "-2" and so on. If exists() fails it returns false, which
    // ends the loop and leaves the error to file creation.
    for (int n = 1; std::filesystem::exists(candidate, ec); ++n)
        candidate = m_folder / (std::string(stamp) + "-" + std::to_string(n) + ".wav");
    return candidate;
}

Result<void> Recorder::start() {
    std::lock_guard guard(m_lock);
    if (m_running)
        return Error{"Recording is already in progress."};

    // Device and format are settled before the folder and file are made, so a failure here leaves
    // nothing on disk.
    auto device = find_input_device(m_device.value_or("default"));
    if (!device)
        return device.error();
    auto config = default_input_config(*device);
    if (!config)
        return config.error();
    if (config->format == SampleFormat::Other)
        return Error{"Unsupported sample format"};

    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    if (ec)
        return Error{ec.message()};

    WavFormat format;
    format.channels = static_cast<std::uint16_t>(config->channels);
    format.sample_rate = config->sample_rate;
    format.bits_per_sample = static_cast<std::uint16_t>(bits_of(config->format));
    format.kind = config->format == SampleFormat::F32 ? SampleKind::Float : SampleKind::Int;

    std::filesystem::path path = unique_file_name();
    auto created = WavWriter::create(path, format);
    if (!created)
        return created.error();
    std::shared_ptr<WavWriter> writer(std::move(created.value()));

    // Undoes the file creation when the capture cannot run: the writer is released first so the
    // file is closed before it is removed.
    auto discard = [&] {
        writer.reset();
        std::filesystem::remove(path, ec);
    };
    // The sink holds its own reference to the writer, so the writer stays alive as long as the
    // stream does.
    auto stream = CaptureStream::open(*config, [writer](const void* data, std::size_t bytes) {
        if (auto appended = writer->append(data, bytes); !appended)
            log_error("mic-recorder", "could not write samples: " + appended.error().message);
    });
    if (!stream) {
        discard();
        return stream.error();
    }
    if (auto started = stream.value()->start(); !started) {
        // The stream goes first, since its sink still holds the writer and would keep the file
        // open during discard().
        stream.value().reset();
        discard();
        return started.error();
    }
    m_stream = std::move(stream.value());
    m_writer = std::move(writer);
    m_path = path;
    m_running = true;
    log_info("mic-recorder", "recording to " + path.string() + " from " + *device + " (" +
                                 std::to_string(format.channels) + " ch, " +
                                 std::to_string(format.sample_rate) + " Hz, " +
                                 std::to_string(format.bits_per_sample) + " bit)");
    return {};
}

Result<std::string> Recorder::stop() {
    std::lock_guard guard(m_lock);
    if (!m_running)
        return Error{"No recording in progress."};
    if (!m_path)
        return Error{"No recording in progress or save path not set."};
    // Cleared before the file is completed, so a failed finalize() does not block the next
    // recording.
    m_running = false;
    if (m_stream)
        m_stream->stop();
    m_stream.reset();
    std::string path = m_path->string();
    m_path.reset();
    auto writer = std::move(m_writer);
    if (writer) {
        if (auto done = writer->finalize(); !done)
            return done.error();
    }
    log_info("mic-recorder", "recording saved to " + path);
    return path;
}

} // namespace quorvel
