#pragma once
// The simulated RS485 line: one segment per converter. Every byte written on a
// segment is heard by every endpoint attached to it, the sender included (the
// converters echo), each byte taking 0.52 ms at 19200 baud.
//
// Time: with a virtual clock the line runs on the clock's microseconds, and a
// wait on the line (a converter read with a timeout) advances the clock to the
// next byte or to the end of the wait. Without one the line
// runs on the real steady clock and waits for real.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace kv {

class TSimLine;

inline constexpr uint64_t SimByteUs = 520;  // one byte at 19200 baud

// Something attached to a segment: a converter, a device model, a script.
class ISimEndpoint {
public:
    virtual ~ISimEndpoint() = default;
    // A byte has ended on the segment at AtUs; Sender is the endpoint id that
    // sent it. Called with the line locked: the endpoint may call Transmit.
    virtual void OnByte(TSimLine& Line, uint8_t Byte, uint64_t AtUs, int Sender) = 0;
};

// One frame as the recorder holds it: one Transmit call.
struct TSimFrame {
    int Segment = 0;
    int Sender = 0;
    std::string SenderName;
    uint64_t StartUs = 0;  // the first byte starts
    uint64_t EndUs = 0;    // the last byte has ended
    std::vector<uint8_t> Bytes;
};

class TSimLine {
public:
    // Real time.
    TSimLine();
    // Virtual time: the line advances this clock (install it with TScopedClock).
    explicit TSimLine(TVirtualClock& Clock);
    TSimLine(const TSimLine&) = delete;
    TSimLine& operator=(const TSimLine&) = delete;

    int AddSegment();
    // Attaches an endpoint (kept alive by the caller) and returns its id.
    int Attach(int Segment, ISimEndpoint& Endpoint, const std::string& Name);
    void Detach(int Id);

    // Puts bytes on the sender's segment, starting at AtUs or when the segment
    // is free, whichever is later (never in the past).
    void Transmit(int Sender, const std::vector<uint8_t>& Bytes, uint64_t AtUs);
    void TransmitNow(int Sender, const std::vector<uint8_t>& Bytes) { Transmit(Sender, Bytes, 0); }

    // Microseconds on the line's time.
    uint64_t Now();
    // Lets the line run until Done() holds or DeadlineUs has come; true when
    // Done() holds. Done() is called with the line locked.
    bool WaitUntil(const std::function<bool()>& Done, uint64_t DeadlineUs);
    // Makes a WaitUntil under way test its Done() again at once.
    void Notify();
    // Lets everything scheduled up to Now() + Us happen (virtual: advances time).
    void Run(uint64_t Us);
    // Lets every byte due by now arrive.
    void RunDue();
    // When the next byte ends on the line, µs; NoEvent when none is under way.
    uint64_t NextEventUs();
    static constexpr uint64_t NoEvent = UINT64_MAX;

    // The frames sent so far, in order of their start.
    std::vector<TSimFrame> Frames();
    void ClearFrames();

    std::recursive_mutex& Mutex() { return mutex_; }
    bool Virtual() const { return clock_ != nullptr; }

private:
    struct TEvent {
        int Segment;
        int Sender;
        uint8_t Byte;
    };
    struct TEndpoint {
        int Segment;
        ISimEndpoint* Endpoint;
        std::string Name;
    };

    uint64_t NowLocked();
    void RunEventsUntil(uint64_t Us);
    void AdvanceTo(uint64_t Us);

    std::recursive_mutex mutex_;
    std::condition_variable_any changed_;
    TVirtualClock* clock_ = nullptr;
    uint64_t realStart_ = 0;  // real: steady clock µs at construction
    // Per segment, the transmissions scheduled (start -> end, µs). A frame
    // takes the first gap at or after its start time that holds it, so a
    // reply scheduled for later does not hold back what is sent now.
    std::vector<std::map<uint64_t, uint64_t>> segmentBusy_;
    std::map<int, TEndpoint> endpoints_;
    int nextId_ = 1;
    std::multimap<uint64_t, TEvent> events_;
    std::vector<TSimFrame> frames_;
};

// Base of endpoints that listen for packets: seven bytes whose last is the CRC
// of the six before, code neither 00 nor FF, as the devices recognise them.
class TSimPacketListener : public ISimEndpoint {
public:
    void OnByte(TSimLine& Line, uint8_t Byte, uint64_t AtUs, int Sender) override;

protected:
    // A packet (six bytes, CRC checked) has ended at AtUs.
    virtual void OnPacket(TSimLine& Line, const std::array<uint8_t, 6>& Packet, uint64_t AtUs, int Sender) = 0;

private:
    std::array<uint8_t, 7> last_{};
    int have_ = 0;
};

// The seven bytes of a packet on the line.
std::vector<uint8_t> SimFrame(const std::array<uint8_t, 6>& Packet);
// A packet from its bytes, the missing ones 0.
std::array<uint8_t, 6> SimPacket(std::initializer_list<uint8_t> Bytes);

}  // namespace kv
