// Soundtrack player timings: opening, PlayFrom (seek and start), the delay to
// the first samples handed to the output, and reading the position; and the
// accuracy of the position over 30 s against what a paced output has played.
//
// The soundtrack is tests/data/sound/tone-stereo-44100.mp3, or the file named
// by KV_BENCH_SOUND (a long one shows the cost of seeking far into it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/BassFiles.h"
#include "platform/Audio.h"
#include "platform/AudioOutput.h"

namespace {

using TSteady = std::chrono::steady_clock;

std::string SoundFile() {
    const char* chosen = std::getenv("KV_BENCH_SOUND");
    return chosen ? chosen : std::string(KV_TEST_DATA) + "/sound/tone-stereo-44100.mp3";
}

// An SDL output (SDL_AUDIODRIVER picks the driver; the dummy one without sound).
struct TPlayer {
    TPlayer() {
        kv::SetAudioOutputFactory(kv::MakeSdlAudioOutput);
        Player = std::make_unique<TBassPlayer>();
        Player->SetFileName(SoundFile());
        Player->Open();
    }
    ~TPlayer() {
        Player.reset();
        kv::SetAudioOutputFactory(nullptr);
    }
    std::unique_ptr<TBassPlayer> Player;
};

void BM_Open(benchmark::State& state) {
    TPlayer p;
    for (auto _ : state) {
        p.Player->Open();
        if (!p.Player->Opened) state.SkipWithError("soundtrack does not open");
    }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

// PlayFrom at points spread over the soundtrack (far seeks, back and forth).
void BM_PlayFrom(benchmark::State& state) {
    TPlayer p;
    if (!p.Player->Opened) {
        state.SkipWithError("soundtrack does not open");
        return;
    }
    int32_t point = 0;
    for (auto _ : state) {
        point = (point + p.Player->LengthMs * 37 / 100 + 1) % p.Player->LengthMs;
        p.Player->PlayFrom(point);
        state.PauseTiming();
        p.Player->Stop();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlayFrom)->Unit(benchmark::kMillisecond);

// From the call of PlayFrom to the moment the output has taken its first
// samples: the position starts to move once the first block is handed over.
void BM_FirstSamples(benchmark::State& state) {
    TPlayer p;
    if (!p.Player->Opened) {
        state.SkipWithError("soundtrack does not open");
        return;
    }
    for (auto _ : state) {
        const int32_t from = p.Player->LengthMs / 3;
        const auto start = TSteady::now();
        p.Player->PlayFrom(from);
        while (p.Player->GetPositionMs() == from) {
            if (TSteady::now() - start > std::chrono::seconds(1)) {
                state.SkipWithError("no samples within a second");
                break;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(TSteady::now() - start).count());
        p.Player->Stop();
    }
}
BENCHMARK(BM_FirstSamples)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_GetPositionMs(benchmark::State& state) {
    TPlayer p;
    if (!p.Player->Opened) {
        state.SkipWithError("soundtrack does not open");
        return;
    }
    p.Player->PlayFrom(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.Player->GetPositionMs());
    }
    p.Player->Stop();
}
BENCHMARK(BM_GetPositionMs)->Unit(benchmark::kMicrosecond);

// A sound device of its own exact clock: it plays blocks of 512 frames one
// after the other, each from the moment the one before has ended (or from the
// moment it was handed over, when that came late), and asks for the next block
// when one has ended. It counts what it has played from the first block that
// carries sound (the soundtrack's run begins with a block), which SDL's dummy
// driver (it runs some 4 % fast) cannot give.
class TPacedOutput final : public kv::IAudioOutput {
public:
    static constexpr uint32_t Block = 512;

    ~TPacedOutput() override { Close(); }
    bool Open(uint32_t Frequency, kv::TAudioPull Pull) override {
        Close();
        frequency_ = Frequency;
        stop_ = false;
        thread_ = std::thread([this, Pull = std::move(Pull)] { Run(Pull); });
        return true;
    }
    void Close() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // Frames played by Now since the first block with sound began; -1 before.
    double Played(TSteady::time_point Now) {
        std::lock_guard guard(lock_);
        if (!sounding_) return -1;
        const double inBlock = std::chrono::duration<double>(Now - blockStart_).count() * frequency_;
        return static_cast<double>(before_) + std::clamp(inBlock, 0.0, static_cast<double>(Block));
    }
    static kv::TAudioOutputFactory Factory(TPacedOutput*& Made) {
        return [&Made] {
            auto output = std::make_unique<TPacedOutput>();
            Made = output.get();
            return output;
        };
    }

private:
    void Run(const kv::TAudioPull& Pull) {
        std::vector<int16_t> samples(Block * kv::AudioOutputChannels);
        TSteady::time_point end{};  // the end of the block playing
        while (!stop_) {
            Pull(samples.data(), Block);
            const auto now = TSteady::now();
            const bool sound = std::any_of(samples.begin(), samples.end(), [](int16_t S) { return S != 0; });
            {
                std::lock_guard guard(lock_);
                if (sounding_) before_ += Block;
                sounding_ = sounding_ || sound;
                blockStart_ = started_ && end > now ? end : now;
                started_ = true;
                end = blockStart_ + std::chrono::duration_cast<TSteady::duration>(
                                        std::chrono::duration<double>(double{Block} / frequency_));
            }
            std::this_thread::sleep_until(end);
        }
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    uint32_t frequency_ = 44100;
    std::mutex lock_;
    bool started_ = false;
    bool sounding_ = false;
    uint64_t before_ = 0;  // frames of the sounding blocks before the one playing
    TSteady::time_point blockStart_{};
};

// A 16-bit stereo WAV of Seconds at 44100 Hz (a quiet tone), in the temp folder.
std::string WriteLongWav(int Seconds) {
    const uint32_t rate = 44100, frames = rate * static_cast<uint32_t>(Seconds), bytes = frames * 4;
    const auto path = std::filesystem::temp_directory_path() / ("kv_bench_" + std::to_string(::getpid()) + ".wav");
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](uint32_t V) { out.write(reinterpret_cast<const char*>(&V), 4); };
    auto put16 = [&](uint16_t V) { out.write(reinterpret_cast<const char*>(&V), 2); };
    out.write("RIFF", 4), put32(36 + bytes), out.write("WAVEfmt ", 8), put32(16), put16(1), put16(2);
    put32(rate), put32(rate * 4), put16(4), put16(16), out.write("data", 4), put32(bytes);
    std::vector<int16_t> block(2 * rate);
    for (uint32_t i = 0; i < rate; ++i)
        block[2 * i] = block[2 * i + 1] = static_cast<int16_t>(1000 * std::sin(i * 2 * 3.14159265 * 440 / rate));
    for (int s = 0; s < Seconds; ++s) out.write(reinterpret_cast<const char*>(block.data()), block.size() * 2);
    return path.string();
}

// GetPositionMs every 5 ms through 30 s of play from 10 s on, against the
// position of what the output has played. Target: within 5 ms at every
// reading and no drift (the mean error of the last second against that of
// the first) beyond 1 ms; a reading rounds to the millisecond, so 0.5 ms is
// the limit.
void BM_PositionAgainstPlayedSamples(benchmark::State& state) {
    constexpr int32_t fromMs = 10000;
    constexpr double maxTargetMs = 5, driftTargetMs = 1, limitMs = 0.5;
    const std::string file = WriteLongWav(45);
    TPacedOutput* output = nullptr;
    kv::SetAudioOutputFactory(TPacedOutput::Factory(output));
    std::vector<double> errors;
    {
        TBassPlayer player;
        player.SetFileName(file);
        player.Open();
        if (!player.Opened || !output) {
            state.SkipWithError("the soundtrack does not open");
        } else {
            for (auto _ : state) {
                player.PlayFrom(fromMs);
                const auto begin = TSteady::now();
                while (output->Played(TSteady::now()) < 0) std::this_thread::yield();
                for (auto next = begin; TSteady::now() - begin < std::chrono::seconds(30);) {
                    next += std::chrono::milliseconds(5);
                    std::this_thread::sleep_until(next);
                    const auto before = TSteady::now();
                    const int32_t position = player.GetPositionMs();
                    const auto after = TSteady::now();
                    const double played = (output->Played(before) + output->Played(after)) / 2;
                    errors.push_back(position - (fromMs + played * 1000.0 / 44100.0));
                }
                player.Stop();
            }
        }
    }
    kv::SetAudioOutputFactory(nullptr);
    std::filesystem::remove(file);
    if (errors.empty()) return;
    const size_t second = 200;  // readings in a second
    auto mean = [&](size_t From, size_t Count) {
        double sum = 0;
        for (size_t i = From; i < From + Count && i < errors.size(); ++i) sum += errors[i];
        return sum / static_cast<double>(Count);
    };
    double worst = 0;
    for (double e : errors) worst = std::max(worst, std::abs(e));
    const double drift = mean(errors.size() - second, second) - mean(0, second);
    state.counters["mean_error_ms"] = mean(0, errors.size());
    state.counters["max_abs_error_ms"] = worst;
    state.counters["max_target_ms"] = maxTargetMs;
    state.counters["drift_ms"] = drift;
    state.counters["drift_target_ms"] = driftTargetMs;
    state.counters["limit_ms"] = limitMs;
    state.counters["readings"] = static_cast<double>(errors.size());
    if (worst > maxTargetMs || std::abs(drift) > driftTargetMs) state.SetLabel("TARGET MISSED");
}
BENCHMARK(BM_PositionAgainstPlayedSamples)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
