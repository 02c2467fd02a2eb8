#pragma once

#include "cpp/result.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

namespace quorvel {

enum class SampleKind { Int, Float };

struct WavFormat {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 48000;
    std::uint16_t bits_per_sample = 16;
    SampleKind kind = SampleKind::Int;
};

// Writes interleaved samples to a RIFF/WAVE file; the sizes in the header are
// filled in by `finalize`. Appending is guarded by a lock of its own because the
// audio thread writes while the command thread may finalize.
class WavWriter {
  public:
    // Creates the file; fails when it already exists (a recording is never overwritten).
    static Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path, WavFormat format);
    ~WavWriter();

    // `data` holds whole frames in the format given at creation.
    Result<void> append(const void* data, std::size_t bytes);
    Result<void> finalize();
    std::uint64_t data_bytes() const;

  private:
    WavWriter(std::FILE* file, WavFormat format) : m_file(file), m_format(format) {}
    Result<void> write_header(std::uint32_t data_size);
    mutable std::mutex m_lock;
    std::FILE* m_file;
    WavFormat m_format;
    std::uint64_t m_data_bytes = 0;
    bool m_finalized = false;
};

} // namespace quorvel
