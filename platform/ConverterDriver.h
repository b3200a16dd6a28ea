#pragma once
// The converter driver: the calls the USB-RS485 converter unit makes on the
// driver of its converters, each returning a status (0 success). Two drivers
// implement it: the tty driver (kernel serial devices) and the simulated one
// (sim/). The program or a test installs which one the converters use.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv {

// An open converter; 0 is no handle.
using TConverterHandle = uintptr_t;

// Statuses a driver returns.
enum TConverterStatus : int {
    ConverterOk = 0,
    ConverterInvalidHandle = 1,
    ConverterDeviceNotFound = 2,
    ConverterDeviceNotOpened = 3,
    ConverterIoError = 4,
    ConverterInvalidParameter = 6,
};

// Purge masks.
inline constexpr uint32_t PurgeRx = 1;
inline constexpr uint32_t PurgeTx = 2;

// Stop-bit codes of SetDataCharacteristics.
inline constexpr uint8_t StopBits1 = 0;
inline constexpr uint8_t StopBits2 = 2;

// Flow-control codes of SetFlowControl.
inline constexpr uint16_t FlowNone = 0x0000;
inline constexpr uint16_t FlowRtsCts = 0x0100;
inline constexpr uint16_t FlowDtrDsr = 0x0200;
inline constexpr uint16_t FlowXonXoff = 0x0400;

// The text buffer the listing fills: zero-terminated when shorter than the buffer.
using TConverterText = std::array<char, 64>;

// What a listed converter is. Key names the device itself, whatever its place
// in the listing (its path, its USB device), so that the converter unit keeps
// its number for the whole run; Name is what the operator knows it by (its
// path).
struct TConverterIdentity {
    std::string Key;
    std::string Name;
};

// What a driver tells the log of a converter the program goes without; the
// converter unit words it.
enum class TConverterNoticeKind {
    AccessRefused,  // the system's permissions refuse it (Reason: the system's words)
    Busy,           // another program holds it
    Missing,        // a path of KV_CONVERTERS that names no device (yet)
    LeftOut,        // listed beyond the Limit of converters the program takes
    NoneNamed,      // KV_CONVERTERS is set but names no converter
};

struct TConverterNotice {
    TConverterNoticeKind Kind = TConverterNoticeKind::Missing;
    std::string Path;
    std::string Reason;
    uint32_t Limit = 0;
    bool operator==(const TConverterNotice&) const = default;
};

class IConverterDriver {
public:
    virtual ~IConverterDriver() = default;

    // Lists the attached converters afresh; Count is their number. The index of
    // the calls below refers to this latest listing.
    virtual int CountDevices(uint32_t& Count) = 0;
    virtual int SerialNumber(uint32_t Index, TConverterText& Text) = 0;
    virtual int Description(uint32_t Index, TConverterText& Text) = 0;
    virtual int Identity(uint32_t Index, TConverterIdentity& Identity) = 0;
    virtual int Open(uint32_t Index, TConverterHandle& Handle) = 0;

    virtual int SetBaudRate(TConverterHandle Handle, uint32_t Baud) = 0;
    virtual int SetDataCharacteristics(TConverterHandle Handle, uint8_t WordLength, uint8_t StopBits,
                                       uint8_t Parity) = 0;
    virtual int SetFlowControl(TConverterHandle Handle, uint16_t Flow, uint8_t XonChar, uint8_t XoffChar) = 0;
    virtual int SetTimeouts(TConverterHandle Handle, uint32_t ReadMs, uint32_t WriteMs) = 0;

    virtual int Purge(TConverterHandle Handle, uint32_t Mask) = 0;
    // Bytes received and not yet read.
    virtual int GetQueueStatus(TConverterHandle Handle, uint32_t& Bytes) = 0;
    // Returns when Count bytes have arrived or the read timeout has passed;
    // Got is the number of bytes read (also when the status is an error).
    virtual int Read(TConverterHandle Handle, uint8_t* Buf, uint32_t Count, uint32_t& Got) = 0;
    virtual int Write(TConverterHandle Handle, const uint8_t* Buf, uint32_t Count, uint32_t& Written) = 0;
    // Waits until one of the open converters Handles has input to read, at
    // most TimeoutMs, so that several converters are listened to at once.
    // Ready: the position in Handles of the first converter with input (the
    // lowest one when several have it), -1 when none had any by then. A
    // converter that cannot be read (no handle, pulled out, hung up) never
    // has input here and makes the status an error; when none of them can be
    // read the call still waits out the timeout.
    // A handle of 0 is a place not waited on.
    virtual int WaitForInput(std::span<const TConverterHandle> Handles, uint32_t TimeoutMs, int& Ready) = 0;
    // Ends the WaitForInput under way on another thread at once (Ready -1),
    // or the next one when none is under way: a wake-up is never lost.
    virtual void WakeWait() = 0;

    virtual int SetDtr(TConverterHandle Handle) = 0;
    virtual int ClrRts(TConverterHandle Handle) = 0;
    virtual int Close(TConverterHandle Handle) = 0;

    // The most converters the caller takes from the listing, before it lists;
    // the driver names the others in its notices.
    virtual void SetListLimit(uint32_t Count) { (void)Count; }
    // What only the driver can tell the log, gathered since the last call;
    // the converter unit logs it after opening.
    virtual std::vector<TConverterNotice> TakeNotices() { return {}; }
};

// The driver the converters use: the tty driver unless another is installed.
IConverterDriver& ConverterDriver();
// Installs a driver (nullptr: back to the tty driver). The caller keeps it alive.
void SetConverterDriver(IConverterDriver* Driver);

// Scope guard for tests: installs a driver and puts the previous one back.
class TScopedConverterDriver {
public:
    explicit TScopedConverterDriver(IConverterDriver& Driver);
    ~TScopedConverterDriver();
    TScopedConverterDriver(const TScopedConverterDriver&) = delete;
    TScopedConverterDriver& operator=(const TScopedConverterDriver&) = delete;

private:
    IConverterDriver* previous_;
};

}  // namespace kv
