/*
 * Checks the decoding file and player classes over both a null audio output and an SDL one, with
 * each test run once per output kind. The fixture installs the output factory before each test;
 * after each test it checks that no instance is left and the output is closed again. The tests get
 * their sound from two places: shared sample files under KV_TEST_DATA, and WAV files of silence
 * written into a per-process temporary folder. Playback tests run against the real clock, so they
 * bound positions from above or wait with a load-tolerant limit instead of expecting exact times.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/BassFiles.h"
#include "platform/Audio.h"
#include "platform/AudioOutput.h"
#include "tests/WaitFor.h"

namespace {

using TSteady = std::chrono::steady_clock;

// Joins the name onto the sound folder under the KV_TEST_DATA build definition, with no check that
// the file exists.
std::string Sound(const std::string& name) { return std::string(KV_TEST_DATA) + "/sound/" + name; }

class TTempDir {
public:
    // Made on first use: a death test's child ends by exit(), past this
    // destructor, and must leave no folder behind.
    TTempDir() : path_(std::filesystem::temp_directory_path() / ("kv_bass_" + std::to_string(::getpid()))) {}
    // Removes the folder and everything written into it, whichever test wrote it.
    ~TTempDir() { std::filesystem::remove_all(path_); }
    std::string Path(const std::string& name) const {
        // Every path request creates the folder if needed, so callers may write to the returned
        // path at once.
        std::filesystem::create_directories(path_);
        return (path_ / name).string();
    }
    std::string Copy(const std::string& from, const std::string& name) const {
        const std::string path = Path(name);
        // Overwrites an earlier copy, so one loop may reuse a name across cases.
        std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }
    // A PCM WAV file of silence: `frames` frames of 16-bit samples.
    std::string Wav16(const std::string& name, uint16_t channels, uint32_t rate, uint32_t frames) const {
        // The data size in bytes; for example 441000 stereo frames take 441000 * 2 * 2 = 1764000
        // bytes.
        const uint32_t data = frames * channels * 2;
        std::ofstream out(Path(name), std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out << "RIFF";
        // The RIFF size counts the 36 header bytes that follow this field, plus the data.
        u32(36 + data);
        out << "WAVEfmt ";
        // The fmt chunk is 16 bytes long and has format code 1.
        u32(16);
        u16(1);
        u16(channels);
        u32(rate);
        // The byte rate and block align come from the same 2 bytes per sample; 44100 Hz stereo
        // gives 176400 bytes a second in blocks of 4.
        u32(rate * channels * 2);
        u16(static_cast<uint16_t>(channels * 2));
        u16(16);
        out << "data";
        u32(data);
        // Every sample is zero, so the file holds only silence.
        out << std::string(data, '\0');
        return Path(name);
    }

private:
    std::filesystem::path path_;
};

// Names Path to File and opens it (a player as a player); the test goes on
// only where it opened.
testing::AssertionResult Opens(TBassFile& File, const std::string& Path) {
    File.SetFileName(Path);
    File.Open();
    if (File.Opened) return testing::AssertionSuccess();
    return testing::AssertionFailure() << Path << " did not open";
}

// An output whose Open always fails, which makes the first instance find no working output.
class TFailingOutput final : public kv::IAudioOutput {
public:
    bool Open(uint32_t, kv::TAudioPull) override { return false; }
    void Close() override {}
};

enum class TOutputKind { Null, Sdl };

class BassFiles : public testing::TestWithParam<TOutputKind> {
protected:
    void SetUp() override {
        kv::SetAudioOutputFactory(GetParam() == TOutputKind::Null ? kv::MakeNullAudioOutput : kv::MakeSdlAudioOutput);
    }
    void TearDown() override {
        kv::SetAudioOutputFactory(nullptr);
        // Each test must destroy every player and file it made; once the last one goes, the output
        // must be closed.
        EXPECT_EQ(BassInstanceCount, 0);
        EXPECT_FALSE(BassReady);
    }

    TTempDir dir_;
};

TEST_P(BassFiles, SixteenBitStereoConversions) {
    TBassPlayer player;
    ASSERT_TRUE(BassReady);
    // A 10-second stereo file, so every figure below follows from 176400 bytes a second.
    ASSERT_TRUE(Opens(player, dir_.Wav16("ten-seconds.wav", 2, 44100, 441000)));
    EXPECT_EQ(player.Format.FormatTag, 0);
    EXPECT_EQ(player.Format.Channels, 2);
    EXPECT_EQ(player.Format.BitsPerSample, 16);
    EXPECT_EQ(player.Format.SamplesPerSec, 44100u);
    EXPECT_EQ(player.Format.BlockAlign, 4);
    EXPECT_EQ(player.Format.AvgBytesPerSec, 176400u);
    // 441000 frames times a 4-byte block.
    EXPECT_EQ(player.LengthBytes, 1764000);
    EXPECT_EQ(player.GetSize(), 1764000);
    EXPECT_EQ(player.LengthMs, 10000);

    player.SetPositionMs(1500);
    // 1500 ms times 176.4 bytes per ms is 264600 bytes, which lands on a frame boundary.
    EXPECT_EQ(player.GetPosition(), 264600);
    EXPECT_EQ(player.GetPositionMs(), 1500);
    player.SetPosition(176401);  // inside a frame: the frame's start
    EXPECT_EQ(player.GetPosition(), 176400);
    EXPECT_EQ(player.GetPositionMs(), 1000);
    player.SetPositionMs(1);  // 176.4 bytes: rounded to 176, a whole frame
    EXPECT_EQ(player.GetPosition(), 176);

    // PlayFrom sets the byte position, then plays from it.
    player.PlayFrom(1500);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_GE(player.GetPosition(), 264600);
    // Allows up to 100 ms of playback (17640 bytes) between PlayFrom and this read.
    EXPECT_LT(player.GetPosition(), 264600 + 176400 / 10);
    player.Stop();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_FALSE(player.Eof());
    player.SetPositionMs(10000);
    // A position equal to the length counts as the end.
    EXPECT_TRUE(player.Eof());
}

TEST_P(BassFiles, EightBitMono) {
    TBassPlayer player;
    ASSERT_TRUE(Opens(player, Sound("tone-u8-mono-22050.wav")));
    EXPECT_EQ(player.Format.Channels, 1);
    EXPECT_EQ(player.Format.BitsPerSample, 8);
    EXPECT_EQ(player.Format.BlockAlign, 1);
    EXPECT_EQ(player.Format.AvgBytesPerSec, 22050u);
    // 33075 bytes at 22050 bytes a second is 1500 ms.
    EXPECT_EQ(player.LengthBytes, 33075);
    EXPECT_EQ(player.LengthMs, 1500);
    player.SetPositionMs(1000);
    EXPECT_EQ(player.GetPosition(), 22050);
    // Halves go to the even neighbour: 220.5 and 661.5 bytes.
    player.SetPositionMs(10);
    EXPECT_EQ(player.GetPosition(), 220);
    player.SetPositionMs(30);
    EXPECT_EQ(player.GetPosition(), 662);
}

// Plays the last 300 ms of a 2-second MP3 and checks that playback stops on its own at the end.
TEST_P(BassFiles, PlaysAlongWithTheClockAndEnds) {
    TBassPlayer player;
    ASSERT_TRUE(Opens(player, Sound("tone-stereo-44100.mp3")));
    EXPECT_EQ(player.LengthMs, 2000);
    player.PlayFrom(1700);  // its own cost is measured in the benchmark
    const auto started = TSteady::now();
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const int32_t position = player.GetPositionMs();
        const double elapsed = std::chrono::duration<double, std::milli>(TSteady::now() - started).count();
        // Never ahead of the clock; how closely it follows is soundtrack_bench's figure.
        EXPECT_LE(position, 1700 + elapsed + 30.0);
    }
    // Uses the load-tolerant bound because the wait is measured in real time.
    EXPECT_TRUE(kv_test::WaitFor([&] { return !player.IsPlaying(); }, kv_test::LoadedMachineBound));
    // After it ends by itself, the position rests on the full length rather than on 0.
    EXPECT_EQ(player.GetPositionMs(), 2000);
    EXPECT_TRUE(player.Eof());
}

// On a player that never opened, seeks and plays are ignored and the position reads 0.
TEST_P(BassFiles, ClosedObject) {
    TBassPlayer player;
    EXPECT_FALSE(player.Opened);
    EXPECT_EQ(player.GetPositionMs(), 0);
    player.SetPositionMs(500);  // nothing happens
    player.PlayFrom(0);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.GetPositionMs(), 0);

    // A soundtrack opened, then another that does not open: closed, silent.
    ASSERT_TRUE(Opens(player, Sound("tone-stereo-44100.mp3")));
    player.PlayFrom(0);
    ASSERT_TRUE(player.IsPlaying());
    // The stream handle is kept so the test can check, after the failed reopen, that the old
    // channel was released.
    const uint32_t first = player.Stream;
    player.SetFileName(Sound("no-such-file.mp3"));
    player.Open();
    EXPECT_FALSE(player.Opened);
    EXPECT_EQ(player.Stream, 0u);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.GetPositionMs(), 0);
    EXPECT_FALSE(kv::AudioChannelIsActive(first));  // the first stream went with it
}

TEST_P(BassFiles, ExtensionChoosesTheOpener) {
    // The general opener reads WAV, MP3 and OGG; the WMA opener only WMA files.
    struct {
        std::string From;
        std::string Name;
        bool Opens;
    } cases[] = {
        {"tone-stereo-44100.wma", "a.wma", true},     {"tone-stereo-44100.wma", "b.WmA", true},
        {"tone-stereo-44100.wma", "c.mp3", false},    {"tone-stereo-44100.wma", "d", false},
        {"tone-stereo-44100.mp3", "e.WMA", false},    {"tone-stereo-44100.mp3", "f", true},
        {"tone-stereo-44100.mp3", "g.wma.mp3", true}, {"tone-mono-48000.ogg", "h.ogg", true},
        {"tone-s16-stereo-11025.wav", "i.wav", true},
    };
    TBassPlayer player;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        player.SetFileName(dir_.Copy(Sound(c.From), c.Name));
        // The stored name is the path exactly as given.
        EXPECT_EQ(player.FileName, dir_.Path(c.Name));
        player.Open();
        EXPECT_EQ(player.Opened, c.Opens);
    }
    // A directory named like a WMA file does not make its files WMA.
    std::filesystem::create_directories(dir_.Path("x.wma"));
    player.SetFileName(dir_.Copy(Sound("tone-stereo-44100.mp3"), "x.wma/track"));
    player.Open();
    EXPECT_TRUE(player.Opened);
}

TEST_P(BassFiles, CorruptFileStaysClosed) {
    // 5000 copies of one byte, which is not valid data in any format the openers read.
    std::ofstream(dir_.Path("junk.mp3"), std::ios::binary) << std::string(5000, '\x55');
    TBassPlayer player;
    player.SetFileName(dir_.Path("junk.mp3"));
    player.Open();
    EXPECT_FALSE(player.Opened);
    EXPECT_EQ(player.GetPositionMs(), 0);
}

TEST_P(BassFiles, DecodingFileReads) {
    TBassFile file;
    ASSERT_TRUE(Opens(file, Sound("tone-u8-mono-22050.wav")));
    EXPECT_EQ(file.GetSize(), 33075);
    uint8_t block[100];
    // A plain file decodes without playing; reads move the byte position forward by the count
    // read.
    EXPECT_EQ(file.Read(block, 100), 100);
    EXPECT_EQ(file.GetPosition(), 100);
    const uint8_t next = file.ReadByte();
    EXPECT_EQ(file.GetPosition(), 101);
    file.SetPosition(100);
    EXPECT_EQ(file.ReadByte(), next);
    // A negative count reads nothing and leaves the position alone.
    EXPECT_EQ(file.Read(block, -5), 0);
    file.SetPosition(33070);
    // Only 33075 - 33070 = 5 bytes are left, so the read is cut short and reaches the end.
    EXPECT_EQ(file.Read(block, 100), 5);
    EXPECT_TRUE(file.Eof());
    file.Close();
    EXPECT_FALSE(file.Opened);
}

// The output is opened by the first instance of either class and closed only when the count drops
// back to zero.
TEST_P(BassFiles, OutputOpensWithTheFirstAndClosesWithTheLast) {
    auto first = std::make_unique<TBassPlayer>();
    EXPECT_TRUE(BassReady);
    EXPECT_EQ(BassInstanceCount, 1);
    auto second = std::make_unique<TBassFile>();
    EXPECT_EQ(BassInstanceCount, 2);
    first->SetFileName(Sound("tone-stereo-44100.mp3"));
    first->Open();
    first->PlayFrom(0);
    second.reset();
    EXPECT_TRUE(BassReady);
    EXPECT_EQ(BassInstanceCount, 1);
    EXPECT_TRUE(first->IsPlaying());  // the output stayed open
    first.reset();
    EXPECT_FALSE(BassReady);
    EXPECT_EQ(BassInstanceCount, 0);
}

// The station never frees its player: the process ends with the soundtrack
// playing, and must end cleanly.
TEST_P(BassFiles, ProcessEndsWhilePlaying) {
    // The child process runs the block and ends through std::exit while playback is still going,
    // so the static and library teardown has to cope with an active stream.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto* player = new TBassPlayer;
            player->SetFileName(Sound("tone-stereo-44100.mp3"));
            player->Open();
            player->PlayFrom(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            std::exit(player->IsPlaying() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Each test name gets the output kind as its suffix.
INSTANTIATE_TEST_SUITE_P(Outputs, BassFiles, testing::Values(TOutputKind::Null, TOutputKind::Sdl),
                         [](const auto& info) { return info.param == TOutputKind::Null ? "Null" : "Sdl"; });

// Once the first instance has failed to open the output, later instances made while it still
// exists do not try again, even after the factory changes to a working one.
TEST(BassFilesNoOutput, FailedOutputIsNotRetried) {
    kv::SetAudioOutputFactory([] { return std::make_unique<TFailingOutput>(); });
    {
        TBassPlayer first;
        EXPECT_FALSE(BassReady);
        first.SetFileName(Sound("tone-stereo-44100.mp3"));
        first.Open();
        EXPECT_FALSE(first.Opened);
        kv::SetAudioOutputFactory(kv::MakeNullAudioOutput);
        TBassPlayer second;  // not the first: no new try
        EXPECT_FALSE(BassReady);
        EXPECT_EQ(BassInstanceCount, 2);
    }
    // Both players have gone out of scope, which brings the count back to zero.
    EXPECT_EQ(BassInstanceCount, 0);
    kv::SetAudioOutputFactory(nullptr);
}

TEST(BassFilesNoOutput, NoSoundDevice) {
    const char* saved = std::getenv("SDL_AUDIODRIVER");
    // The old value is copied now, because setenv may invalidate the pointer that getenv returned.
    const std::string previous = saved ? saved : "";
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    kv::SetAudioOutputFactory(kv::MakeSdlAudioOutput);
    {
        TBassPlayer player;
        EXPECT_FALSE(BassReady);
    }
    kv::SetAudioOutputFactory(nullptr);
    if (saved) {
        ::setenv("SDL_AUDIODRIVER", previous.c_str(), 1);
    } else {
        ::unsetenv("SDL_AUDIODRIVER");
    }
}

}  // namespace
