// Soundtrack player timings: opening, PlayFrom (seek and start), the delay to
// the first samples handed to the output, and reading the position.
//
// The soundtrack is tests/data/sound/tone-stereo-44100.mp3, or the file named
// by KV_BENCH_SOUND (a long one shows the cost of seeking far into it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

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

}  // namespace

BENCHMARK_MAIN();
