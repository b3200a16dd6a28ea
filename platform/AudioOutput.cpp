#include "platform/AudioOutput.h"

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kv {

namespace {

// Frames per pull: about 11.6 ms at 44100 Hz, short enough that a start is
// heard at once and the position moves smoothly.
constexpr uint32_t FramesPerPull = 512;

class TSdlAudioOutput final : public IAudioOutput {
public:
    ~TSdlAudioOutput() override { Close(); }

    bool Open(uint32_t frequency, TAudioPull pull) override {
        Close();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return false;
        }
        pull_ = std::move(pull);
        SDL_AudioSpec wanted{};
        wanted.freq = static_cast<int>(frequency);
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
            SDL_CloseAudioDevice(device_);  // waits for the audio thread to end
            device_ = 0;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }

private:
    static void SDLCALL Callback(void* self, Uint8* stream, int bytes) {
        const auto frames = static_cast<uint32_t>(bytes) / (AudioOutputChannels * sizeof(int16_t));
        static_cast<TSdlAudioOutput*>(self)->pull_(reinterpret_cast<int16_t*>(stream), frames);
    }

    SDL_AudioDeviceID device_ = 0;
    TAudioPull pull_;
};

// Plays into nothing: pulls each block when a device would, on the steady
// clock (real time, whatever clock the program's logic runs on).
class TNullAudioOutput final : public IAudioOutput {
public:
    ~TNullAudioOutput() override { Close(); }

    bool Open(uint32_t frequency, TAudioPull pull) override {
        Close();
        if (frequency == 0) {
            return false;
        }
        stop_ = false;
        thread_ = std::thread([this, frequency, pull = std::move(pull)] { Run(frequency, pull); });
        return true;
    }

    void Close() override {
        if (thread_.joinable()) {
            {
                std::lock_guard guard(lock_);
                stop_ = true;
            }
            wake_.notify_all();
            thread_.join();
        }
    }

private:
    void Run(uint32_t frequency, const TAudioPull& pull) {
        using namespace std::chrono;
        std::vector<int16_t> block(static_cast<size_t>(FramesPerPull) * AudioOutputChannels);
        const auto start = steady_clock::now();
        std::unique_lock guard(lock_);
        for (uint64_t pulled = 0; !stop_;) {
            guard.unlock();
            pull(block.data(), FramesPerPull);
            guard.lock();
            pulled += FramesPerPull;
            // The next block is due when this one has played.
            const auto due = start + duration_cast<steady_clock::duration>(duration<double>(
                                         static_cast<double>(pulled) / frequency));
            wake_.wait_until(guard, due, [this] { return stop_; });
        }
    }

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
};

std::mutex factoryLock;
TAudioOutputFactory factory;

}  // namespace

std::unique_ptr<IAudioOutput> MakeSdlAudioOutput() { return std::make_unique<TSdlAudioOutput>(); }

std::unique_ptr<IAudioOutput> MakeNullAudioOutput() { return std::make_unique<TNullAudioOutput>(); }

void SetAudioOutputFactory(TAudioOutputFactory newFactory) {
    std::lock_guard guard(factoryLock);
    factory = std::move(newFactory);
}

std::unique_ptr<IAudioOutput> MakeAudioOutput() {
    std::lock_guard guard(factoryLock);
    return factory ? factory() : MakeSdlAudioOutput();
}

}  // namespace kv
