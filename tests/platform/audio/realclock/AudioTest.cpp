/*
 * Tests the audio layer with real files and real time: TAudioDecoder's format, length and seeking
 * against fixture files, and the stream API (AudioInit, AudioStreamCreateFile, the AudioChannel
 * calls) over a null and an SDL output. Outputs come through SetAudioOutputFactory, which each
 * test sets before AudioInit and clears after AudioFree. TCountedOutput wraps the real output so
 * tests can count its pulls and those that carried non-zero samples. Playback runs on the output's
 * side, so timing checks wait with kv_test::WaitFor up to a loaded-machine bound instead of fixed
 * sleeps. Positions and lengths of streams are in bytes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Audio.h"
#include "platform/AudioDecoder.h"
#include "platform/AudioOutput.h"
#include "tests/WaitFor.h"

namespace {

using namespace kv;
using TSteady = std::chrono::steady_clock;

std::string Sound(const std::string& name) { return std::string(KV_TEST_DATA) + "/sound/" + name; }

// Bits is the depth the decoder delivers: 8 for the unsigned 8-bit WAV, 16 for the rest.
struct TFixture {
    const char* Name;
    TAudioContainer Container;
    uint32_t Channels;
    uint32_t Bits;
    uint32_t Frequency;
    uint64_t ReferenceFrames;  // decoded by the ffmpeg tool (tests/data/sound/README.md)
};

// The reference lengths are 1.5 s at 22050 Hz (33075), 1 s at 11025 Hz, 2 s at 44100 Hz (88200),
// 1.5 s at 48000 Hz (72000), and 65536 frames for the WMA.
const TFixture Fixtures[] = {
    {"tone-u8-mono-22050.wav", TAudioContainer::General, 1, 8, 22050, 33075},
    {"tone-s16-stereo-11025.wav", TAudioContainer::General, 2, 16, 11025, 11025},
    {"tone-stereo-44100.mp3", TAudioContainer::General, 2, 16, 44100, 88200},
    {"tone-mono-48000.ogg", TAudioContainer::General, 1, 16, 48000, 72000},
    {"tone-stereo-44100.wma", TAudioContainer::Wma, 2, 16, 44100, 65536},
};

std::vector<uint8_t> ReadAll(TAudioDecoder& decoder) {
    std::vector<uint8_t> all;
    // BlockAlign is bytes per frame, so the buffer holds 1000 frames and got frames fill got *
    // BlockAlign bytes; a read of 0 frames ends the loop.
    std::vector<uint8_t> block(1000 * decoder.BlockAlign());
    while (const uint32_t got = decoder.Read(block.data(), 1000)) {
        all.insert(all.end(), block.begin(), block.begin() + got * decoder.BlockAlign());
    }
    return all;
}

class AudioDecoderFixtures : public testing::TestWithParam<TFixture> {};

TEST_P(AudioDecoderFixtures, MeasuresFormatAndExactLength) {
    const TFixture& f = GetParam();
    TAudioDecoder decoder;
    ASSERT_TRUE(decoder.Open(Sound(f.Name), f.Container));
    EXPECT_EQ(decoder.Channels(), f.Channels);
    EXPECT_EQ(decoder.Bits(), f.Bits);
    EXPECT_EQ(decoder.Frequency(), f.Frequency);
    // The measured length may differ from the reference by at most one frame.
    EXPECT_NEAR(static_cast<double>(decoder.LengthFrames()), static_cast<double>(f.ReferenceFrames), 1.0);
    // What the measuring pass counted is what reading delivers.
    EXPECT_EQ(ReadAll(decoder).size(), decoder.LengthFrames() * decoder.BlockAlign());
    // After reading everything, Position equals the length in frames.
    EXPECT_EQ(decoder.Position(), decoder.LengthFrames());
}

TEST_P(AudioDecoderFixtures, SeekLandsOnTheFrame) {
    const TFixture& f = GetParam();
    TAudioDecoder decoder;
    ASSERT_TRUE(decoder.Open(Sound(f.Name), f.Container));
    const std::vector<uint8_t> all = ReadAll(decoder);
    const uint32_t align = decoder.BlockAlign();
    const uint64_t length = decoder.LengthFrames();
    // Far forward, backward, a short step forward, back to the start, odd
    // frames that fall inside packets; each read must match the straight
    // decode sample for sample.
    const uint64_t targets[] = {length * 3 / 4 + 7, length / 3 + 1, length / 3 + 901, 0,
                                12345 % length,     length / 2 + 3};
    std::vector<uint8_t> block(500 * align);
    for (const uint64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(decoder.Seek(target));
        EXPECT_EQ(decoder.Position(), target);
        const uint32_t got = decoder.Read(block.data(), 500);
        // Near the end fewer than 500 frames remain, so the expected count is clamped to length -
        // target.
        ASSERT_EQ(got, std::min<uint64_t>(500, length - target));
        EXPECT_EQ(0, std::memcmp(block.data(), all.data() + target * align, got * align));
    }
    // A seek past the end succeeds and clamps to the length, after which reads give nothing.
    ASSERT_TRUE(decoder.Seek(length + 1000));  // past the end: at the end
    EXPECT_EQ(decoder.Position(), length);
    EXPECT_EQ(decoder.Read(block.data(), 500), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioDecoderFixtures, testing::ValuesIn(Fixtures), [](const auto& info) {
    std::string name = info.param.Name;
    for (char& c : name) {
        // Test names may hold only letters, digits and underscores, so tone-u8-mono-22050.wav
        // becomes tone_u8_mono_22050_wav; the unsigned char cast keeps isalnum defined for bytes
        // above 127.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

class TTempDir {
public:
    // The process id in the name keeps separate test processes apart; the destructor removes the
    // directory with everything written into it.
    TTempDir() : path_(std::filesystem::temp_directory_path() / ("kv_audio_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~TTempDir() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name, const std::string& bytes) const {
        const auto file = path_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }

private:
    std::filesystem::path path_;
};

std::string Prefix(const std::string& file, size_t bytes) {
    std::ifstream in(file, std::ios::binary);
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    // The result is cut to what was actually read, so it is shorter than requested when the file
    // is shorter.
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
}

TEST(AudioDecoder, RefusesWhatItCannotPlay) {
    TTempDir dir;
    struct {
        std::string Path;
        TAudioContainer Container;
    } cases[] = {
        {Sound("no-such-file.mp3"), TAudioContainer::General},
        {dir.File("text.mp3", std::string(4000, 'x')), TAudioContainer::General},
        {dir.File("empty.wav", ""), TAudioContainer::General},
        // A header and no samples.
        {dir.File("header.wav", Prefix(Sound("tone-s16-stereo-11025.wav"), 44)), TAudioContainer::General},
        // Windows Media only through its own opener, and nothing else there.
        {Sound("tone-stereo-44100.wma"), TAudioContainer::General},
        {Sound("tone-stereo-44100.mp3"), TAudioContainer::Wma},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        TAudioDecoder decoder;
        // A refused file leaves the decoder unopened, so Read then gives 0 frames and Seek fails.
        EXPECT_FALSE(decoder.Open(c.Path, c.Container));
        uint8_t byte = 0;
        EXPECT_EQ(decoder.Read(&byte, 1), 0u);
        EXPECT_FALSE(decoder.Seek(0));
    }
}

TEST(AudioDecoder, CutFileGivesWhatIsThere) {
    TTempDir dir;
    // Half of the samples of a WAV file whose header claims them all.
    const std::string cut = dir.File("cut.wav", Prefix(Sound("tone-s16-stereo-11025.wav"), 44 + 4 * 5000));
    TAudioDecoder decoder;
    ASSERT_TRUE(decoder.Open(cut, TAudioContainer::General));
    // Stereo 16-bit is 4 bytes a frame, so the 20000 bytes after the 44-byte header give 5000
    // frames, whatever length the header claims.
    EXPECT_EQ(decoder.LengthFrames(), 5000u);
}

// A failing output, for the paths where no sound device opens.
class TDeadOutput final : public IAudioOutput {
public:
    // Open always fails, so AudioInit with this output fails.
    bool Open(uint32_t, TAudioPull) override { return false; }
    void Close() override {}
};

// An output as it is, with a count of its pulls and of those that held sound.
class TCountedOutput final : public IAudioOutput {
public:
    struct TCounts {
        // Atomic because the pull callback updates them on the output's side while the test thread
        // reads them.
        std::atomic<int> Pulls{0};
        std::atomic<int> Sounding{0};
    };
    // counts_ refers to the fixture's counts, which outlive every output, since TearDown frees the
    // audio layer before the fixture is destroyed.
    TCountedOutput(std::unique_ptr<IAudioOutput> inner, TCounts& counts) : inner_(std::move(inner)), counts_(counts) {}
    bool Open(uint32_t frequency, TAudioPull pull) override {
        return inner_->Open(frequency, [this, pull = std::move(pull)](int16_t* samples, uint32_t frames) {
            const bool more = pull(samples, frames);
            // A pull counts as sounding when any of its frames * AudioOutputChannels samples is
            // non-zero; silence is all zeros.
            if (std::any_of(samples, samples + frames * AudioOutputChannels, [](int16_t v) { return v != 0; })) {
                ++counts_.Sounding;
            }
            ++counts_.Pulls;
            return more;
        });
    }
    void Close() override { inner_->Close(); }
    void Wake() override { inner_->Wake(); }

private:
    std::unique_ptr<IAudioOutput> inner_;
    TCounts& counts_;
};

enum class TOutputKind { Null, Sdl };

class AudioPlayback : public testing::TestWithParam<TOutputKind> {
protected:
    void SetUp() override {
        const TOutputKind kind = GetParam();
        // Every output the audio layer asks for is wrapped with the fixture's counts, over the
        // null or the SDL output the parameter picks.
        SetAudioOutputFactory([this, kind] {
            // SDL_AUDIODRIVER=dummy under CTest
            return std::make_unique<TCountedOutput>(
                kind == TOutputKind::Null ? MakeNullAudioOutput() : MakeSdlAudioOutput(), counts);
        });
        // Device 1 is the only one the layer accepts, as NoStreamsWithoutAnOutput shows.
        ASSERT_TRUE(AudioInit(1, 44100));
    }
    void TearDown() override {
        // Freeing first closes the output while the factory and counts still exist.
        AudioFree();
        SetAudioOutputFactory(nullptr);
    }

    // Waits until the output has made no pull for 40 ms: a thread that woke
    // late may still be finishing the pull it began before resting.
    bool PullsSettle() {
        return kv_test::WaitFor(
            [this] {
                const int before = counts.Pulls;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                // WaitFor repeats this 40 ms check until one round sees no new pull or the bound
                // runs out.
                return counts.Pulls == before;
            },
            kv_test::LoadedMachineBound);
    }

    TCountedOutput::TCounts counts;
};

double PositionMs(TAudioHandle stream, uint32_t bytesPerSecond) {
    // Bytes to milliseconds: 88200 bytes at 176400 bytes a second is 500 ms.
    return static_cast<double>(AudioChannelGetPosition(stream)) * 1000.0 / bytesPerSecond;
}

TEST_P(AudioPlayback, PositionFollowsWhatIsHeard) {
    const TAudioHandle stream = AudioStreamCreateFile(Sound("tone-stereo-44100.mp3"), 0);
    ASSERT_NE(stream, 0u);
    // 44100 frames a second × 2 channels × 2 bytes = 176400 bytes, the figure in the positions
    // below.
    const uint32_t bytesPerSecond = 44100 * 4;
    // 500 * 176400 / 1000 = 88200 bytes, 500 ms into the 2 s file.
    ASSERT_TRUE(AudioChannelSetPosition(stream, 500 * 176400 / 1000));
    // A position set before playing is reported back exactly.
    EXPECT_DOUBLE_EQ(PositionMs(stream, bytesPerSecond), 500.0);
    const auto started = TSteady::now();
    ASSERT_TRUE(AudioStreamPlay(stream, false, 0));
    EXPECT_EQ(AudioChannelIsActive(stream), AudioActivePlaying);
    double last = 0;
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        const double position = PositionMs(stream, bytesPerSecond);
        const double elapsed = std::chrono::duration<double, std::milli>(TSteady::now() - started).count();
        // Never ahead of the clock and never back; how closely it follows the
        // clock is soundtrack_bench's figure, a loaded machine lags.
        EXPECT_LE(position, 500.0 + elapsed + 30.0);
        EXPECT_GE(position, last);
        last = position;
    }
    EXPECT_TRUE(
        kv_test::WaitFor([&] { return PositionMs(stream, bytesPerSecond) > 500.0; }, kv_test::LoadedMachineBound));
    // Stopped, it stays where it was heard, and plays on from there.
    ASSERT_TRUE(AudioChannelStop(stream));
    const uint64_t stoppedAt = AudioChannelGetPosition(stream);
    EXPECT_EQ(AudioChannelIsActive(stream), AudioActiveStopped);
    EXPECT_GE(PositionMs(stream, bytesPerSecond), last);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // 30 ms later a stopped stream has not moved.
    EXPECT_EQ(AudioChannelGetPosition(stream), stoppedAt);
    ASSERT_TRUE(AudioStreamPlay(stream, false, 0));
    EXPECT_TRUE(
        kv_test::WaitFor([&] { return AudioChannelGetPosition(stream) > stoppedAt; }, kv_test::LoadedMachineBound));
    // A new position while playing: heard from there on.
    ASSERT_TRUE(AudioChannelSetPosition(stream, 1500 * 176400 / 1000));
    const auto moved = TSteady::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const double elapsed = std::chrono::duration<double, std::milli>(TSteady::now() - moved).count();
    const double movedTo = PositionMs(stream, bytesPerSecond);
    EXPECT_GE(movedTo, 1500.0);
    EXPECT_LE(movedTo, 1500.0 + elapsed + 30.0);
    EXPECT_TRUE(AudioStreamFree(stream));
    // A freed handle reads as stopped.
    EXPECT_EQ(AudioChannelIsActive(stream), AudioActiveStopped);
}

TEST_P(AudioPlayback, EndsAtTheLastFrame) {
    const TAudioHandle stream = AudioStreamCreateFile(Sound("tone-u8-mono-22050.wav"), 0);
    ASSERT_NE(stream, 0u);
    const uint64_t length = AudioStreamGetLength(stream);
    // 8-bit mono is one byte a frame, so the length in bytes equals the 33075 frames.
    ASSERT_EQ(length, 33075u);
    // 22050 / 10 = 2205 bytes, 100 ms of this file.
    ASSERT_TRUE(AudioChannelSetPosition(stream, static_cast<int64_t>(length) - 22050 / 10));  // 100 ms left
    ASSERT_TRUE(AudioStreamPlay(stream, false, 0));
    EXPECT_TRUE(kv_test::WaitFor([&] { return AudioChannelIsActive(stream) == AudioActiveStopped; },
                                 kv_test::LoadedMachineBound));
    // Playback ends exactly at the length, not past it.
    EXPECT_EQ(AudioChannelGetPosition(stream), length);
    // Played from past the end, it ends at once.
    ASSERT_TRUE(AudioChannelSetPosition(stream, static_cast<int64_t>(length) + 5000));
    // A position past the end is clamped to the length.
    EXPECT_EQ(AudioChannelGetPosition(stream), length);
    ASSERT_TRUE(AudioStreamPlay(stream, false, 0));
    EXPECT_TRUE(kv_test::WaitFor([&] { return AudioChannelIsActive(stream) == AudioActiveStopped; },
                                 kv_test::LoadedMachineBound));
    // Before the start is the start.
    ASSERT_TRUE(AudioChannelSetPosition(stream, -100));
    EXPECT_EQ(AudioChannelGetPosition(stream), 0u);
}

// With nothing to play the output stops pulling (its thread sleeps), and a
// play starts it again at once; once the stream has been heard to its end it
// stops again. A wake that went missing would leave a playing stream silent.
TEST_P(AudioPlayback, RestsWhileNothingPlays) {
    const TAudioHandle stream = AudioStreamCreateFile(Sound("tone-u8-mono-22050.wav"), 0);
    ASSERT_NE(stream, 0u);
    const uint64_t length = AudioStreamGetLength(stream);
    // The output starts pulling as soon as it opens, with nothing yet to play; PullsSettle then
    // waits until it rests.
    EXPECT_TRUE(kv_test::WaitFor([&] { return counts.Pulls > 0; }, kv_test::LoadedMachineBound));
    ASSERT_TRUE(PullsSettle());
    const int idlePulls = counts.Pulls;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // some 13 pulls of silence, were it pulling
    EXPECT_EQ(counts.Pulls, idlePulls);
    EXPECT_EQ(counts.Sounding, 0);

    ASSERT_TRUE(AudioChannelSetPosition(stream, static_cast<int64_t>(length) - 22050 / 10));  // 100 ms left
    EXPECT_EQ(AudioChannelGetPosition(stream), length - 22050 / 10);  // held off, it stays exact
    ASSERT_TRUE(AudioStreamPlay(stream, false, 0));
    // A sounding pull shows that the play woke the resting output.
    EXPECT_TRUE(kv_test::WaitFor([&] { return counts.Sounding > 0; }, kv_test::LoadedMachineBound));
    EXPECT_TRUE(kv_test::WaitFor([&] { return AudioChannelIsActive(stream) == AudioActiveStopped; },
                                 kv_test::LoadedMachineBound));
    EXPECT_EQ(AudioChannelGetPosition(stream), length);
    ASSERT_TRUE(PullsSettle());
    const int endPulls = counts.Pulls;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Heard to its end, the output rests again: no pull in 100 ms.
    EXPECT_EQ(counts.Pulls, endPulls);

    // Played again from the start, it sounds again and its position runs.
    ASSERT_TRUE(AudioChannelSetPosition(stream, 0));
    const int sounding = counts.Sounding;
    ASSERT_TRUE(AudioStreamPlay(stream, false, 0));
    EXPECT_TRUE(kv_test::WaitFor([&] { return counts.Sounding > sounding; }, kv_test::LoadedMachineBound));
    EXPECT_TRUE(kv_test::WaitFor([&] { return AudioChannelGetPosition(stream) > 0; }, kv_test::LoadedMachineBound));
    EXPECT_TRUE(AudioStreamFree(stream));
}

INSTANTIATE_TEST_SUITE_P(Outputs, AudioPlayback, testing::Values(TOutputKind::Null, TOutputKind::Sdl),
                         [](const auto& info) { return info.param == TOutputKind::Null ? "Null" : "Sdl"; });

TEST(Audio, DecodingStreamReadsBytesNotPlays) {
    // The factory function itself is passed, with no wrapper counting pulls.
    SetAudioOutputFactory(MakeNullAudioOutput);
    ASSERT_TRUE(AudioInit(1, 44100));
    // AudioStreamDecode makes a stream whose bytes are read with AudioChannelGetData instead of
    // played.
    const TAudioHandle stream = AudioStreamCreateFile(Sound("tone-s16-stereo-11025.wav"), AudioStreamDecode);
    ASSERT_NE(stream, 0u);
    TAudioDecoder reference;
    ASSERT_TRUE(reference.Open(Sound("tone-s16-stereo-11025.wav"), TAudioContainer::General));
    const std::vector<uint8_t> all = ReadAll(reference);
    // Reads of odd byte counts split frames and still deliver every byte in order.
    std::vector<uint8_t> read;
    // Seven bytes against 4-byte frames: the first read takes frame 0 and three bytes of frame 1,
    // so nearly every read ends inside a frame.
    uint8_t block[7];
    while (true) {
        const int32_t got = AudioChannelGetData(stream, block, sizeof block);
        ASSERT_GE(got, 0);
        if (got == 0) break;
        read.insert(read.end(), block, block + got);
        // The position follows the bytes delivered exactly, even inside a frame.
        EXPECT_EQ(AudioChannelGetPosition(stream), read.size());
    }
    EXPECT_EQ(read, all);
    ASSERT_TRUE(AudioChannelSetPosition(stream, 4003));  // inside frame 1000
    // 4003 is rounded down to 4000, the first byte of frame 1000 at 4 bytes a frame.
    EXPECT_EQ(AudioChannelGetPosition(stream), 4000u);
    EXPECT_EQ(AudioChannelGetData(stream, block, 4), 4);
    EXPECT_EQ(0, std::memcmp(block, all.data() + 4000, 4));
    // A decoding stream cannot be played and stays stopped.
    EXPECT_FALSE(AudioStreamPlay(stream, false, 0));
    EXPECT_EQ(AudioChannelIsActive(stream), AudioActiveStopped);
    // A playable stream gives no data to the caller.
    const TAudioHandle playable = AudioStreamCreateFile(Sound("tone-s16-stereo-11025.wav"), 0);
    EXPECT_EQ(AudioChannelGetData(playable, block, 4), -1);
    AudioFree();
    // AudioFree frees the streams too, and a query on an old handle gives AudioError64.
    EXPECT_EQ(AudioChannelGetPosition(stream), AudioError64);  // freed with the output
    SetAudioOutputFactory(nullptr);
}

TEST(Audio, NoStreamsWithoutAnOutput) {
    SetAudioOutputFactory([] { return std::make_unique<TDeadOutput>(); });
    EXPECT_FALSE(AudioInit(1, 44100));
    // With AudioInit failed, creating a stream of either kind gives handle 0.
    EXPECT_EQ(AudioStreamCreateFile(Sound("tone-stereo-44100.mp3"), 0), 0u);
    EXPECT_EQ(AudioWmaStreamCreateFile(Sound("tone-stereo-44100.wma"), 0), 0u);
    SetAudioOutputFactory(MakeNullAudioOutput);
    EXPECT_FALSE(AudioInit(2, 44100));  // only the one output
    EXPECT_TRUE(AudioInit(1, 44100));
    AudioFree();
    SetAudioOutputFactory(nullptr);
}

TEST(Audio, SdlWithoutADriverDoesNotOpen) {
    const char* saved = std::getenv("SDL_AUDIODRIVER");
    // The value is copied, since setenv may invalidate the pointer getenv returned.
    const std::string previous = saved ? saved : "";
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    SetAudioOutputFactory(MakeSdlAudioOutput);
    // No SDL driver by that name opens, so the SDL output fails and so does AudioInit.
    EXPECT_FALSE(AudioInit(1, 44100));
    SetAudioOutputFactory(nullptr);
    // The variable is restored or removed, so later tests see the environment they started with.
    if (saved) {
        ::setenv("SDL_AUDIODRIVER", previous.c_str(), 1);
    } else {
        ::unsetenv("SDL_AUDIODRIVER");
    }
}

}  // namespace
