#pragma once
// Sound outputs: the device that asks for samples in real time on a thread of
// its own. SDL plays on the machine's sound device (or SDL's dummy driver);
// the null output plays into nothing at the same pace, for tests and for
// machines without sound.
#include <cstdint>
#include <functional>
#include <memory>

namespace kv {

// Every output plays interleaved stereo, 16-bit signed samples.
constexpr uint32_t AudioOutputChannels = 2;

// Fills `frames` frames (AudioOutputChannels samples each) that the output is
// about to play. Called on the output's thread, one call at a time. Answers
// whether more sound is to come; after false (nothing plays) the output may
// hold off its next pull until Wake.
using TAudioPull = std::function<bool(int16_t* Samples, uint32_t Frames)>;

class IAudioOutput {
public:
    virtual ~IAudioOutput() = default;
    // Opens the device at `frequency` frames per second and starts pulling.
    // False when there is no device to open.
    virtual bool Open(uint32_t Frequency, TAudioPull Pull) = 0;
    // Stops pulling: once it returns, no pull runs or will run.
    virtual void Close() = 0;
    // Sound is to come again: an output holding off pulls again, as soon as
    // the block it played last has been heard. Outputs that never hold off
    // have nothing to do.
    virtual void Wake() {}
};

std::unique_ptr<IAudioOutput> MakeSdlAudioOutput();
std::unique_ptr<IAudioOutput> MakeNullAudioOutput();

using TAudioOutputFactory = std::function<std::unique_ptr<IAudioOutput>()>;
// Chooses the output that the next opening of the audio uses (tests and
// programs pick SDL or null here); an empty factory goes back to SDL.
void SetAudioOutputFactory(TAudioOutputFactory NewFactory);
std::unique_ptr<IAudioOutput> MakeAudioOutput();

}  // namespace kv
