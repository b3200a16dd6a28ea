#pragma once
// The simulated converter driver: converters attached to segments of a
// simulated line, with the converter faults tests ask for.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ConverterDriver.h"
#include "sim/SimLine.h"

namespace kv {

// Faults of one simulated converter; change them at any time.
struct TSimConverterFaults {
    bool NoEcho = false;      // its own bytes do not come back
    int ShortEcho = 0;        // this many of the last bytes of each own frame do not come back
    bool WrongEcho = false;   // the first byte of each own frame comes back inverted
    int WrongEchoAt = -1;     // this byte of each own frame comes back inverted
    bool Unplugged = false;   // not listed; its open handle fails every call
    bool WontOpen = false;    // listed, but opening it fails
    bool WriteFails = false;  // a write writes nothing
};

class TSimConverterDriver final : public IConverterDriver {
public:
    explicit TSimConverterDriver(TSimLine& Line);
    ~TSimConverterDriver() override;

    // Adds a converter on Segment (a new segment when -1); returns its number,
    // which is its place in the listing while all before it are plugged.
    int AddConverter(int Segment = -1, const std::string& Name = "");
    int Segment(int Converter) const;
    // The converter's endpoint id on the line (the sender of its frames).
    int EndpointId(int Converter) const;
    TSimConverterFaults Faults(int Converter);
    void SetFaults(int Converter, const TSimConverterFaults& Faults);
    void Unplug(int Converter);
    void Replug(int Converter);

    // Calls to the driver so far, by name ("Open", "Write", "Purge", ...).
    int Calls(const std::string& Name);
    // The last settings applied to the converter's latest open handle.
    uint32_t Baud(int Converter);
    uint32_t ReadTimeoutMs(int Converter);
    bool IsOpen(int Converter);
    // Bytes the converter has received and not yet read.
    size_t Pending(int Converter);

    int CountDevices(uint32_t& Count) override;
    int SerialNumber(uint32_t Index, TConverterText& Text) override;
    int Description(uint32_t Index, TConverterText& Text) override;
    int Identity(uint32_t Index, TConverterIdentity& Identity) override;
    int Open(uint32_t Index, TConverterHandle& Handle) override;
    int SetBaudRate(TConverterHandle Handle, uint32_t Baud) override;
    int SetDataCharacteristics(TConverterHandle Handle, uint8_t WordLength, uint8_t StopBits, uint8_t Parity) override;
    int SetFlowControl(TConverterHandle Handle, uint16_t Flow, uint8_t XonChar, uint8_t XoffChar) override;
    int SetTimeouts(TConverterHandle Handle, uint32_t ReadMs, uint32_t WriteMs) override;
    int Purge(TConverterHandle Handle, uint32_t Mask) override;
    int GetQueueStatus(TConverterHandle Handle, uint32_t& Bytes) override;
    int Read(TConverterHandle Handle, uint8_t* Buf, uint32_t Count, uint32_t& Got) override;
    int Write(TConverterHandle Handle, const uint8_t* Buf, uint32_t Count, uint32_t& Written) override;
    int WaitForInput(std::span<const TConverterHandle> Handles, uint32_t TimeoutMs, int& Ready) override;
    void WakeWait() override;
    int SetDtr(TConverterHandle Handle) override;
    int ClrRts(TConverterHandle Handle) override;
    int Close(TConverterHandle Handle) override;

private:
    struct TConverter;
    struct THandle {
        TConverter* Converter;
        unsigned Generation = 0;
        uint32_t Baud = 0;
        uint32_t ReadMs = 0;
        uint32_t WriteMs = 0;
    };
    THandle* Find(TConverterHandle Handle);
    void Tally(const char* Name);

    TSimLine& line_;
    std::vector<std::unique_ptr<TConverter>> converters_;
    std::vector<int> listing_;  // converter numbers of the latest listing
    std::map<TConverterHandle, THandle> handles_;
    TConverterHandle nextHandle_ = 1;
    std::map<std::string, int> calls_;
    bool wakeWanted_ = false;  // under the line's lock
};

}  // namespace kv
