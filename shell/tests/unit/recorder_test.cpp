/*
 * Runs Recorder end to end through ALSA without a microphone. The fixture writes a raw sample file
 * and an .asoundrc whose devices read from it, then points HOME there, so opening a device by name
 * reaches that file. Tests start a recorder, let it run briefly, stop it and read the WAV header
 * and samples back from the returned path. The ALSA configuration is shared by the whole suite,
 * while each test gets its own output folder.
 */
#include "plugins/mic_recorder/recorder.h"
#include "test_support.h"

#include <alsa/asoundlib.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

namespace quorvel {
namespace {

using testing::read_all;
using testing::u16;
using testing::u32;

// Capture devices backed by a raw file: the default one is 16-bit mono at 16 kHz,
// the others have formats the recorder must keep or refuse.
class RecorderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home = new testing::TempDir();
        raw = home->path() / "capture.raw";
        std::ofstream out(raw, std::ios::binary);
        // Each full block of 256 bytes holds every byte value once, and i / 256 shifts the next
        // block by one: byte 0 is 0, byte 256 is (1792 + 1) & 0xff = 1. A lost or repeated block
        // therefore shows up when samples are compared.
        for (int i = 0; i < 400000; ++i)
            out.put(static_cast<char>((i * 7 + i / 256) & 0xff));
        out.close();
        std::ofstream rc(home->path() / ".asoundrc");
        rc << "pcm.testcap { type file slave.pcm \"null\" file \"/dev/null\" infile \"" << raw.string()
           << "\" format \"raw\" }\n"
           << "pcm.!default { type plug slave { pcm \"testcap\" format S16_LE rate 16000 channels 1 } }\n"
           << "pcm.float_stereo { type plug slave { pcm \"testcap\" format FLOAT_LE rate 48000 channels 2 }\n"
           << "  hint { show on description \"Float stereo test input\" } }\n"
           << "pcm.packed24 { type plug slave { pcm \"testcap\" format S24_3LE rate 48000 channels 2 }\n"
           << "  hint { show on description \"Packed 24-bit test input\" } }\n";
        rc.close();
        setenv("HOME", home->path().c_str(), 1);
        // ALSA caches its global configuration. Dropping it makes the next open parse .asoundrc
        // under the new HOME, so both files must be closed by now.
        snd_config_update_free_global();
    }
    static void TearDownTestSuite() {
        delete home;
        home = nullptr;
    }

    // Uses EXPECT because ASSERT needs a function returning void. A failed start still goes on to
    // stop, and a failed stop gives an empty string that callers can test for.
    static std::string record(Recorder& recorder, std::chrono::milliseconds length) {
        auto started = recorder.start();
        EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
        std::this_thread::sleep_for(length);
        auto path = recorder.stop();
        EXPECT_TRUE(path.ok()) << (path.ok() ? "" : path.error().message);
        return path.ok() ? *path : std::string();
    }

    static testing::TempDir* home;
    static std::filesystem::path raw;
    testing::TempDir folder;
};

testing::TempDir* RecorderTest::home = nullptr;
std::filesystem::path RecorderTest::raw;

TEST_F(RecorderTest, RecordsTheDefaultDeviceInItsOwnFormat) {
    Recorder recorder(folder.path() / "recordings", std::nullopt);
    auto path = record(recorder, std::chrono::milliseconds(300));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), folder.path() / "recordings");
    EXPECT_EQ(std::filesystem::path(path).stem().string().size(), 14u);

    auto bytes = read_all(path);
    // u16 and u32 index without a bounds check, so a file shorter than its header must end the
    // test here.
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(u16(bytes, 20), 1);     // integer samples
    EXPECT_EQ(u16(bytes, 22), 1);     // mono
    EXPECT_EQ(u32(bytes, 24), 16000); // Hz
    EXPECT_EQ(u16(bytes, 34), 16);    // bits
    const auto data = u32(bytes, 40);
    EXPECT_EQ(data, bytes.size() - 44);
    // 300 ms at 32000 bytes a second is about 9600 bytes. The ceiling of 96000 is three seconds'
    // worth, which leaves room for a slow machine.
    EXPECT_GT(data, 0u);
    // Paced by the clock: a file device must not deliver minutes of audio in a moment.
    EXPECT_LT(data, 16000u * 2 * 3);
    auto source = read_all(raw);
    EXPECT_TRUE(std::equal(bytes.begin() + 44, bytes.end(), source.begin()))
        << "samples are stored unchanged";
}

TEST_F(RecorderTest, KeepsANamedDevicesFloatStereoFormat) {
    Recorder recorder(folder.path(), std::string("float_stereo"));
    auto path = record(recorder, std::chrono::milliseconds(100));
    auto bytes = read_all(path);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(u16(bytes, 20), 3); // IEEE float
    EXPECT_EQ(u16(bytes, 22), 2);
    EXPECT_EQ(u32(bytes, 24), 48000);
    EXPECT_EQ(u16(bytes, 34), 32);
}

TEST_F(RecorderTest, ReportsTheExactTexts) {
    Recorder recorder(folder.path(), std::nullopt);
    auto stopped = recorder.stop();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message, "No recording in progress.");

    ASSERT_TRUE(recorder.start().ok());
    auto again = recorder.start();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "Recording is already in progress.");
    // The refused second start must leave the first recording running, or this stop would fail.
    ASSERT_TRUE(recorder.stop().ok());
    auto twice = recorder.stop();
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().message, "No recording in progress.");

    Recorder unknown(folder.path(), std::string("no-such-mic"));
    auto missing = unknown.start();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "No input device found with name: no-such-mic");

    // This device is defined in .asoundrc, so the refusal comes from its three-byte samples and
    // not from the name lookup.
    Recorder packed(folder.path(), std::string("packed24"));
    auto unsupported = packed.start();
    ASSERT_FALSE(unsupported.ok());
    EXPECT_EQ(unsupported.error().message, "Unsupported sample format");
    EXPECT_FALSE(packed.running());
}

TEST_F(RecorderTest, AFailedStartLeavesTheRecorderReady) {
    auto blocker = folder.path() / "blocker";
    // A regular file cannot have children, so the recordings folder cannot be created below it.
    std::ofstream(blocker) << "a file where the folder should be";
    Recorder recorder(blocker / "recordings", std::nullopt);
    auto failed = recorder.start();
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(failed.error().message.empty());
    EXPECT_FALSE(recorder.running());

    std::filesystem::remove(blocker);
    // The same object is used again, so a state left half set by the failed start would show here.
    EXPECT_FALSE(record(recorder, std::chrono::milliseconds(50)).empty());
}

TEST_F(RecorderTest, RecordingsInTheSameSecondNeverOverwriteEachOther) {
    Recorder recorder(folder.path(), std::nullopt);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(record(recorder, std::chrono::milliseconds(20)));
    // std::unique compares neighbours, so equal paths have to be brought together first.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
    for (const auto& path : paths) {
        auto bytes = read_all(path);
        ASSERT_GE(bytes.size(), 44u);
        EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    }
}

} // namespace
} // namespace quorvel
