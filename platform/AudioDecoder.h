#pragma once
// Decodes a soundtrack file with FFmpeg into interleaved PCM at the file's own
// rate and channel count: 8-bit unsigned samples for an 8-bit file, 16-bit
// signed little-endian for every other. Positions are frames (one sample of
// every channel) counted from the first decoded frame; seeking lands exactly on
// the frame asked for.
#include <cstdint>
#include <memory>
#include <string>

namespace kv {

// Which opener a file goes through: the general one reads WAV, MP3 and OGG
// files, the WMA one only Windows Media (ASF) files.
enum class TAudioContainer { General, Wma };

class TAudioDecoder {
public:
    TAudioDecoder();
    ~TAudioDecoder();
    TAudioDecoder(const TAudioDecoder&) = delete;
    TAudioDecoder& operator=(const TAudioDecoder&) = delete;

    // Opens the file and measures its length by decoding it through once, so
    // the length is exact whatever the container's header claims. False when
    // the file is missing, not of the container's kind, or holds no audio that
    // decodes.
    bool Open(const std::string& Path, TAudioContainer Container);

    uint32_t Channels() const { return channels_; }
    uint32_t Bits() const { return bits_; }
    uint32_t Frequency() const { return frequency_; }
    uint32_t BlockAlign() const { return channels_ * bits_ / 8; }
    uint64_t LengthFrames() const { return lengthFrames_; }
    // The frame the next Read delivers first.
    uint64_t Position() const { return position_; }

    // Moves to the frame (at most the length): seeks the file a little early,
    // then decodes and drops up to it.
    bool Seek(uint64_t Frame);
    // Decodes up to `frames` frames into `out` (BlockAlign bytes each); fewer
    // only at the end of the audio.
    uint32_t Read(uint8_t* Out, uint32_t Frames);

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
    uint32_t channels_ = 0;
    uint32_t bits_ = 0;
    uint32_t frequency_ = 0;
    uint64_t lengthFrames_ = 0;
    uint64_t position_ = 0;
};

}  // namespace kv
