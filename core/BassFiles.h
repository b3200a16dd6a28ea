#pragma once
// The soundtrack player: audio files on the program's audio output. A
// TBassFile is opened as a decoding stream (read sample by sample), a
// TBassPlayer as a playable stream. Creating the first object of the family
// opens the audio output; freeing the last one closes it.
//
// Positions and lengths are held in 32 bits; every conversion between
// milliseconds and bytes goes through Format.AvgBytesPerSec.
#include <cstdint>
#include <string>

// An audio file: the calls the player and the soundtrack check make, no more.
class TFileAbstract {
public:
    virtual ~TFileAbstract() = default;

    std::string FileName;

    virtual void SetFileName(const std::string& Name) = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual int32_t GetSize() = 0;
    virtual int32_t GetPosition() = 0;
    virtual bool Eof() = 0;
    virtual void SetPosition(int32_t Position) = 0;
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    virtual uint8_t ReadByte() = 0;
};

struct TWaveFormat {
    uint16_t FormatTag = 0;
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
};

// The audio output was opened.
extern bool BassReady;
// Frame rate the audio output is opened at.
extern uint32_t OutputFrequency;
// Live objects of the family.
extern int32_t BassInstanceCount;

class TBassFile : public TFileAbstract {
public:
    TBassFile();
    ~TBassFile() override;
    TBassFile(const TBassFile&) = delete;
    TBassFile& operator=(const TBassFile&) = delete;

    TWaveFormat Format;
    uint32_t Stream = 0;  // 0: none
    int32_t LengthMs = 0;
    int32_t LengthBytes = 0;
    bool Opened = false;

    void SetFileName(const std::string& Name) override;
    // Opens FileName; Opened tells whether it worked.
    void Open() override;
    void Close() override;
    int32_t GetSize() override;
    int32_t GetPosition() override;
    bool Eof() override;
    void SetPosition(int32_t Position) override;
    // Decoded sample bytes, for the decoding stream; the count delivered.
    int32_t Read(void* Buffer, int32_t Count) override;
    uint8_t ReadByte() override;

protected:
    void OpenStream(uint32_t Flags);
};

class TBassPlayer : public TBassFile {
public:
    void Open() override;

    // Plays from the millisecond position. Callers check Opened first.
    void PlayFrom(int32_t Ms);
    void Stop();
    bool IsPlaying();
    void SetPositionMs(int32_t Ms);
    int32_t GetPositionMs();
};
