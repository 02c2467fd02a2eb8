/*
 * Checks the files WavWriter produces byte by byte. Each writing test follows the order create,
 * append, finalize, and reads the file back only after finalize, when the header sizes must match
 * the data. The last test covers create refusing a path that is already taken.
 */
#include "plugins/mic_recorder/wav_writer.h"
#include "test_support.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace quorvel {
namespace {

using testing::read_all;
using testing::u16;
using testing::u32;

TEST(WavWriter, WritesAHeaderForEachAcceptedFormat) {
    struct Case {
        WavFormat format;
        std::uint16_t tag;
    };
    const Case cases[] = {
        {{1, 16000, 16, SampleKind::Int}, 1},
        {{2, 48000, 32, SampleKind::Float}, 3},
        {{2, 44100, 32, SampleKind::Int}, 1},
        {{1, 8000, 8, SampleKind::Int}, 1},
    };
    testing::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        auto path = dir.path() / ("take" + std::to_string(n++) + ".wav");
        auto writer = WavWriter::create(path, c.format);
        ASSERT_TRUE(writer.ok());
        // Ten frames: for stereo 32-bit that is 2 * 32 / 8 * 10 = 80 bytes. Appending them twice
        // shows that the sizes add up: 160 bytes of data, a file of 204 and a RIFF size of 196,
        // which leaves out the first eight bytes.
        std::vector<std::uint8_t> frames(c.format.channels * c.format.bits_per_sample / 8 * 10, 0x11);
        ASSERT_TRUE(writer.value()->append(frames.data(), frames.size()).ok());
        ASSERT_TRUE(writer.value()->append(frames.data(), frames.size()).ok());
        ASSERT_TRUE(writer.value()->finalize().ok());

        auto bytes = read_all(path);
        ASSERT_EQ(bytes.size(), 44 + 2 * frames.size());
        EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
        EXPECT_EQ(u32(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(u16(bytes, 20), c.tag);
        EXPECT_EQ(u16(bytes, 22), c.format.channels);
        EXPECT_EQ(u32(bytes, 24), c.format.sample_rate);
        EXPECT_EQ(u32(bytes, 28), c.format.sample_rate * c.format.channels * c.format.bits_per_sample / 8);
        EXPECT_EQ(u16(bytes, 34), c.format.bits_per_sample);
        EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
        EXPECT_EQ(u32(bytes, 40), 2 * frames.size());
    }
}

// WAV keeps 8-bit samples unsigned with silence at 128, so append must shift signed input by 128:
// -128 becomes 0, 0 becomes 128 and 127 becomes 255.
TEST(WavWriter, StoresEightBitSamplesUnsigned) {
    testing::TempDir dir;
    auto path = dir.path() / "s8.wav";
    auto writer = WavWriter::create(path, {1, 8000, 8, SampleKind::Int});
    ASSERT_TRUE(writer.ok());
    const std::int8_t samples[] = {-128, -1, 0, 127};
    ASSERT_TRUE(writer.value()->append(samples, sizeof samples).ok());
    ASSERT_TRUE(writer.value()->finalize().ok());
    auto bytes = read_all(path);
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end()),
              (std::vector<std::uint8_t>{0, 127, 128, 255}));
}

TEST(WavWriter, NeverReplacesAnExistingFile) {
    testing::TempDir dir;
    auto path = dir.path() / "taken.wav";
    std::ofstream(path) << "someone's recording";
    auto writer = WavWriter::create(path, {});
    EXPECT_FALSE(writer.ok());
    // A create that truncated the file before failing would leave it shorter than its 19 bytes.
    EXPECT_EQ(read_all(path).size(), std::string("someone's recording").size());
}

} // namespace
} // namespace quorvel
