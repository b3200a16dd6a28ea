#include "core/BassFiles.h"

#include <cmath>

#include "platform/Audio.h"

bool BassReady = false;
uint32_t OutputFrequency = 44100;
int32_t BassInstanceCount = 0;

namespace {

// To the nearest integer, ties to the even neighbour (the default rounding
// mode of the floating-point unit).
int64_t Round(double Value) { return std::llrint(Value); }

// The extension with its dot, upper-cased; empty when the name has none.
std::string UpperExtension(const std::string& Name) {
    const size_t dot = Name.find_last_of('.');
    const size_t slash = Name.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = Name.substr(dot);
    for (char& c : ext) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return ext;
}

}  // namespace

TBassFile::TBassFile() {
    if (BassInstanceCount == 0) {
        BassReady = kv::AudioInit(1, OutputFrequency);
    }
    ++BassInstanceCount;
    Opened = false;
}

TBassFile::~TBassFile() {
    if (Opened) {
        TBassFile::Close();
    }
    if (--BassInstanceCount == 0) {
        kv::AudioFree();
        BassReady = false;
    }
}

void TBassFile::SetFileName(const std::string& Name) { FileName = Name; }

void TBassFile::Open() { OpenStream(kv::AudioStreamDecode); }

void TBassFile::OpenStream(uint32_t Flags) {
    // A stream still open would play on out of reach.
    if (Opened) {
        Close();
    }
    Stream = UpperExtension(FileName) == ".WMA" ? kv::AudioWmaStreamCreateFile(FileName, Flags)
                                                : kv::AudioStreamCreateFile(FileName, Flags);
    if (Stream == 0) {
        return;
    }
    kv::TAudioChannelInfo info;
    kv::AudioChannelGetInfo(Stream, info);
    Format.Channels = static_cast<uint16_t>(info.Channels);
    Format.BitsPerSample = (info.Flags & kv::AudioSample8Bits) != 0 ? 8 : 16;
    uint32_t frequency = 0;
    uint32_t volume = 0;
    int32_t pan = 0;
    kv::AudioChannelGetAttributes(Stream, frequency, volume, pan);
    Format.SamplesPerSec = frequency;
    LengthBytes = static_cast<int32_t>(static_cast<uint32_t>(kv::AudioStreamGetLength(Stream)));
    Format.BlockAlign = static_cast<uint16_t>(Format.BitsPerSample * Format.Channels / 8);
    Format.AvgBytesPerSec = Format.BlockAlign * Format.SamplesPerSec;
    LengthMs = static_cast<int32_t>(static_cast<double>(LengthBytes) / Format.AvgBytesPerSec * 1000);
    Opened = true;
}

void TBassFile::Close() {
    kv::AudioStreamFree(Stream);
    Stream = 0;
    Opened = false;
}

int32_t TBassFile::GetSize() { return LengthBytes; }

int32_t TBassFile::GetPosition() {
    return static_cast<int32_t>(static_cast<uint32_t>(kv::AudioChannelGetPosition(Stream)));
}

bool TBassFile::Eof() { return GetPosition() >= GetSize(); }

void TBassFile::SetPosition(int32_t Position) { kv::AudioChannelSetPosition(Stream, Position); }

int32_t TBassFile::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) {
        return 0;  // nothing asked (a negative count is no size to read into)
    }
    return kv::AudioChannelGetData(Stream, Buffer, static_cast<uint32_t>(Count));
}

uint8_t TBassFile::ReadByte() {
    uint8_t value = 0;
    kv::AudioChannelGetData(Stream, &value, 1);
    return value;
}

void TBassPlayer::Open() { OpenStream(0); }

void TBassPlayer::PlayFrom(int32_t Ms) {
    kv::AudioChannelSetPosition(Stream, Round(Ms / 1000.0 * Format.AvgBytesPerSec));
    kv::AudioStreamPlay(Stream, false, 0);
}

void TBassPlayer::Stop() { kv::AudioChannelStop(Stream); }

bool TBassPlayer::IsPlaying() { return kv::AudioChannelIsActive(Stream) == kv::AudioActivePlaying; }

void TBassPlayer::SetPositionMs(int32_t Ms) {
    if (Opened) {
        TBassFile::SetPosition(static_cast<int32_t>(Round(Ms / 1000.0 * Format.AvgBytesPerSec)));
    }
}

int32_t TBassPlayer::GetPositionMs() {
    if (!Opened) {
        return 0;
    }
    return static_cast<int32_t>(Round(GetPosition() / static_cast<double>(Format.AvgBytesPerSec) * 1000));
}
