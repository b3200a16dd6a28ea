#pragma once
// The audio back end of the soundtrack player: one output opened for the
// program, and file streams on it, addressed by handle. A stream is either
// decoding (read by the caller) or playable (played on the output). Byte
// positions count the stream's own samples (8 or 16 bits, its channels, its
// rate); for a playing stream the position is what has been heard: frames
// handed to the output minus those still queued there.
//
// Calls are made from one thread (the user-interface thread); playback runs on
// the output's thread.
#include <cstdint>
#include <string>

namespace kv {

using TAudioHandle = uint32_t;  // 0: no stream

// Creation flag: a decoding stream, read with AudioChannelGetData, never played.
constexpr uint32_t AudioStreamDecode = 0x200000;
// Channel information flag: the stream has 8-bit samples.
constexpr uint32_t AudioSample8Bits = 1;

// AudioChannelIsActive answers.
constexpr uint32_t AudioActiveStopped = 0;
constexpr uint32_t AudioActivePlaying = 1;

// Error value of the calls that answer a 64-bit count or position.
constexpr uint64_t AudioError64 = ~uint64_t{0};

struct TAudioChannelInfo {
    uint32_t Frequency = 0;
    uint32_t Channels = 0;
    uint32_t Flags = 0;  // AudioSample8Bits
};

// Opens the output `device` (1: the output chosen by SetAudioOutputFactory) at
// `frequency` frames per second. False when it cannot be opened.
bool AudioInit(int Device, uint32_t Frequency);
// Frees every stream and closes the output.
void AudioFree();

// Opens a WAV, MP3 or OGG file as a stream; 0 when the output is not open or
// the file cannot be read. `flags`: 0 or AudioStreamDecode.
TAudioHandle AudioStreamCreateFile(const std::string& Path, uint32_t Flags);
// The same for a Windows Media audio (WMA) file.
TAudioHandle AudioWmaStreamCreateFile(const std::string& Path, uint32_t Flags);
bool AudioStreamFree(TAudioHandle Stream);

bool AudioChannelGetInfo(TAudioHandle Stream, TAudioChannelInfo& Info);
// Frequency of the stream; volume 100 and pan 0 (this back end keeps neither).
bool AudioChannelGetAttributes(TAudioHandle Stream, uint32_t& Frequency, uint32_t& Volume, int32_t& Pan);
// Decoded length in bytes, or AudioError64.
uint64_t AudioStreamGetLength(TAudioHandle Stream);

// Position in bytes, or AudioError64.
uint64_t AudioChannelGetPosition(TAudioHandle Stream);
// Moves to the frame holding byte `position`, a playing stream going on from
// there. A position before the start goes to the start, one past the end to
// the end (a stream played from there ends at once).
bool AudioChannelSetPosition(TAudioHandle Stream, int64_t Position);
// Reads up to `length` decoded bytes of a decoding stream; the bytes delivered,
// or -1 (not a decoding stream).
int32_t AudioChannelGetData(TAudioHandle Stream, void* Buffer, uint32_t Length);

// Plays a playable stream from its position (a playing one goes on).
// `flush` and `flags` are accepted and not used.
bool AudioStreamPlay(TAudioHandle Stream, bool Flush, uint32_t Flags);
// Stops playing; the position stays at what was heard.
bool AudioChannelStop(TAudioHandle Stream);
// AudioActivePlaying while the stream plays (until its last frame has been
// heard), else AudioActiveStopped, also for a freed or unknown handle.
uint32_t AudioChannelIsActive(TAudioHandle Stream);

}  // namespace kv
