#include "platform/AudioOutput.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kv {

namespace {

using TSteady = std::chrono::steady_clock;

// Frames per pull: about 11.6 ms at 44100 Hz, short enough that a start is
// heard at once and the position moves smoothly.
constexpr uint32_t FramesPerPull = 512;

TSteady::duration PlayTime(uint64_t Frames, uint32_t Frequency) {
    return std::chrono::duration_cast<TSteady::duration>(
        std::chrono::duration<double>(static_cast<double>(Frames) / Frequency));
}

// Where an output's thread waits while nothing plays, instead of pulling
// silence block after block: an idle output wakes nobody.
class TIdleGate {
public:
    enum class TGo { Closing, Pull, PullAfterHoldingOff };

    void Reset() {
        std::lock_guard guard(lock_);
        idle_ = woken_ = closing_ = false;
    }

    // Before each pull. After a pull that found nothing playing it waits for
    // a wake, and then until that pull's block has been heard, as the device
    // would not ask for the next one before; `due` is when the pull after the
    // hold-off was due, however late this thread got to run.
    TGo BeforePull(TSteady::time_point& Due) {
        std::unique_lock guard(lock_);
        const bool holdOff = idle_;
        if (holdOff) {
            change_.wait(guard, [this] { return woken_ || closing_; });
            change_.wait_until(guard, lastHeardAt_, [this] { return closing_; });
            Due = std::max(wokenAt_, lastHeardAt_);
        }
        // A wake from here on finds the pull that follows.
        woken_ = false;
        if (closing_) {
            return TGo::Closing;
        }
        return holdOff ? TGo::PullAfterHoldingOff : TGo::Pull;
    }

    // After each pull: whether more is to come, and when its block has been heard.
    void AfterPull(bool More, TSteady::time_point HeardAt) {
        std::lock_guard guard(lock_);
        idle_ = !More;
        lastHeardAt_ = HeardAt;
    }

    // Waits until `until` or until the output closes.
    void SleepUntil(TSteady::time_point Until) {
        std::unique_lock guard(lock_);
        change_.wait_until(guard, Until, [this] { return closing_; });
    }

    void Wake() {
        {
            std::lock_guard guard(lock_);
            if (!woken_) {
                wokenAt_ = TSteady::now();
            }
            woken_ = true;
        }
        change_.notify_all();
    }

    void Close() {
        {
            std::lock_guard guard(lock_);
            closing_ = true;
        }
        change_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable change_;
    bool idle_ = false;   // the last pull found nothing playing
    bool woken_ = false;  // sound is to come since the last pull began
    bool closing_ = false;
    TSteady::time_point lastHeardAt_{};
    TSteady::time_point wokenAt_{};
};

class TSdlAudioOutput final : public IAudioOutput {
public:
    ~TSdlAudioOutput() override { Close(); }

    bool Open(uint32_t Frequency, TAudioPull Pull) override {
        Close();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return false;
        }
        pull_ = std::move(Pull);
        frequency_ = Frequency;
        gate_.Reset();
        SDL_AudioSpec wanted{};
        wanted.freq = static_cast<int>(Frequency);
        wanted.format = AUDIO_S16SYS;
        wanted.channels = AudioOutputChannels;
        wanted.samples = FramesPerPull;
        wanted.callback = &TSdlAudioOutput::Callback;
        wanted.userdata = this;
        SDL_AudioSpec obtained{};
        // No changes allowed: SDL converts to whatever the device plays, so
        // the frames pulled are at `frequency`.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (device_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void Close() override {
        if (device_ != 0) {
            // SDL's audio thread may be holding off in the callback, with the
            // device's lock that closing takes: let it go first.
            gate_.Close();
            SDL_CloseAudioDevice(device_);  // waits for the audio thread to end
            device_ = 0;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }

    void Wake() override { gate_.Wake(); }

private:
    // SDL pauses no thread of its own: a paused device goes on waking to
    // play silence. While nothing plays, the callback holds its thread here.
    static void SDLCALL Callback(void* Self, Uint8* Stream, int Bytes) {
        auto& output = *static_cast<TSdlAudioOutput*>(Self);
        TSteady::time_point due;
        if (output.gate_.BeforePull(due) == TIdleGate::TGo::Closing) {
            std::memset(Stream, 0, static_cast<size_t>(Bytes));
            return;
        }
        const auto frames = static_cast<uint32_t>(Bytes) / (AudioOutputChannels * sizeof(int16_t));
        const bool more = output.pull_(reinterpret_cast<int16_t*>(Stream), frames);
        output.gate_.AfterPull(more, TSteady::now() + PlayTime(frames, output.frequency_));
    }

    SDL_AudioDeviceID device_ = 0;
    TAudioPull pull_;
    uint32_t frequency_ = 0;
    TIdleGate gate_;
};

// Plays into nothing: pulls each block when a device would, on the steady
// clock (real time, whatever clock the program's logic runs on).
class TNullAudioOutput final : public IAudioOutput {
public:
    ~TNullAudioOutput() override { Close(); }

    bool Open(uint32_t Frequency, TAudioPull Pull) override {
        Close();
        if (Frequency == 0) {
            return false;
        }
        gate_.Reset();
        thread_ = std::thread([this, Frequency, pull = std::move(Pull)] { Run(Frequency, pull); });
        return true;
    }

    void Close() override {
        if (thread_.joinable()) {
            gate_.Close();
            thread_.join();
        }
    }

    void Wake() override { gate_.Wake(); }

private:
    void Run(uint32_t Frequency, const TAudioPull& Pull) {
        std::vector<int16_t> block(static_cast<size_t>(FramesPerPull) * AudioOutputChannels);
        auto start = TSteady::now();
        uint64_t pulled = 0;
        TSteady::time_point due;
        for (TIdleGate::TGo go; (go = gate_.BeforePull(due)) != TIdleGate::TGo::Closing;) {
            if (go == TIdleGate::TGo::PullAfterHoldingOff) {
                start = due;  // time runs on from the wake
                pulled = 0;
            }
            const bool more = Pull(block.data(), FramesPerPull);
            pulled += FramesPerPull;
            // The next block is due when this one has played.
            due = start + PlayTime(pulled, Frequency);
            gate_.AfterPull(more, due);
            gate_.SleepUntil(due);
        }
    }

    std::thread thread_;
    TIdleGate gate_;
};

std::mutex FactoryLock;
TAudioOutputFactory Factory;

}  // namespace

std::unique_ptr<IAudioOutput> MakeSdlAudioOutput() { return std::make_unique<TSdlAudioOutput>(); }

std::unique_ptr<IAudioOutput> MakeNullAudioOutput() { return std::make_unique<TNullAudioOutput>(); }

void SetAudioOutputFactory(TAudioOutputFactory NewFactory) {
    std::lock_guard guard(FactoryLock);
    Factory = std::move(NewFactory);
}

std::unique_ptr<IAudioOutput> MakeAudioOutput() {
    std::lock_guard guard(FactoryLock);
    return Factory ? Factory() : MakeSdlAudioOutput();
}

}  // namespace kv
