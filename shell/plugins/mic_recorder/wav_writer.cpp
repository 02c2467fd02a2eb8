/*
 * Creates a WAV file with a provisional header, appends sample data behind it and rewrites the
 * header once the size is known. The byte count kept by each append is what finalizing puts into
 * the header, after which further data is refused. A mutex covers appending and finalizing, so the
 * two may come from different threads. The destructor finalizes if nobody has done so, then closes
 * the file.
 */
#include "wav_writer.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}

void put_tag(std::vector<std::uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatIeeeFloat = 3;

} // namespace

Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path, WavFormat format) {
    // O_EXCL makes the existence check and the creation one step, so a file that appears after the
    // caller picked the name is not overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error{std::strerror(errno)};
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        return Error{std::strerror(errno)};
    }
    // The writer now owns the file, and fclose() in its destructor also closes the descriptor.
    std::unique_ptr<WavWriter> writer(new WavWriter(file, format));
    if (auto written = writer->write_header(0); !written)
        return written.error();
    return writer;
}

WavWriter::~WavWriter() {
    if (!m_finalized)
        finalize();
    if (m_file)
        std::fclose(m_file);
}

Result<void> WavWriter::write_header(std::uint32_t data_size) {
    std::vector<std::uint8_t> header;
    const std::uint16_t block_align =
        static_cast<std::uint16_t>(m_format.channels * (m_format.bits_per_sample / 8));
    put_tag(header, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes, so 3840 bytes of
    // samples give 36 + 3840 = 3876.
    put_u32(header, 36 + data_size);
    put_tag(header, "WAVE");
    put_tag(header, "fmt ");
    put_u32(header, 16);
    put_u16(header, m_format.kind == SampleKind::Float ? kFormatIeeeFloat : kFormatPcm);
    put_u16(header, m_format.channels);
    put_u32(header, m_format.sample_rate);
    // Bytes per second: 48000 Hz with 2 channels of 16 bits has a block of 4 bytes and a rate of
    // 192000.
    put_u32(header, m_format.sample_rate * block_align);
    put_u16(header, block_align);
    put_u16(header, m_format.bits_per_sample);
    put_tag(header, "data");
    put_u32(header, data_size);
    if (std::fseek(m_file, 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), m_file) != header.size())
        return Error{std::strerror(errno)};
    return {};
}

// The limit keeps the total at least 64 below the 32-bit maximum, so both the data size and the
// RIFF size, which is 36 larger, fit their header fields. A refused buffer is not written and does
// not change the count.
Result<void> WavWriter::append(const void* data, std::size_t bytes) {
    std::lock_guard guard(m_lock);
    if (m_finalized)
        return Error{"the recording file is already complete"};
    // A RIFF file cannot describe more than 4 GiB of samples.
    if (m_data_bytes + bytes > std::numeric_limits<std::uint32_t>::max() - 64)
        return Error{"the recording is too long"};
    if (std::fseek(m_file, 0, SEEK_END) != 0)
        return Error{std::strerror(errno)};
    if (m_format.bits_per_sample == 8) {
        // WAV stores 8-bit samples unsigned; the device gives them signed.
        std::vector<std::uint8_t> shifted(bytes);
        // Flipping the top bit adds 128: -128 becomes 0, 0 becomes 128 and 127 becomes 255. The
        // caller's buffer is const, so the result goes into a copy.
        const auto* in = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < bytes; ++i)
            shifted[i] = static_cast<std::uint8_t>(in[i] ^ 0x80);
        if (std::fwrite(shifted.data(), 1, bytes, m_file) != bytes)
            return Error{std::strerror(errno)};
    } else if (std::fwrite(data, 1, bytes, m_file) != bytes) {
        return Error{std::strerror(errno)};
    }
    m_data_bytes += bytes;
    return {};
}

Result<void> WavWriter::finalize() {
    std::lock_guard guard(m_lock);
    if (m_finalized)
        return {};
    // Set before the header is written, so the destructor does not finalize a second time and
    // later appends are refused.
    m_finalized = true;
    if (auto written = write_header(static_cast<std::uint32_t>(m_data_bytes)); !written)
        return written;
    // fflush() hands stdio's buffer to the kernel and fsync() pushes it to the disk; the order
    // matters, as fsync() does not see what stdio still holds.
    if (std::fflush(m_file) != 0 || ::fsync(::fileno(m_file)) != 0)
        return Error{std::strerror(errno)};
    return {};
}

std::uint64_t WavWriter::data_bytes() const {
    std::lock_guard guard(m_lock);
    return m_data_bytes;
}

} // namespace quorvel
