/*
 * Schedules bytes on shared segments and delivers each one, in time order, to every endpoint
 * attached to that segment. Transmit places a frame in the first free gap on the sender's segment,
 * records it, and queues one event per byte at that byte's end time. WaitUntil drives time: it
 * delivers due events, tests the caller's condition, then either advances the virtual clock or
 * sleeps on the condition variable until the next event or the deadline, unless Transmit or Notify
 * wakes it sooner. All state sits under one recursive mutex, so an endpoint may transmit from
 * inside OnByte. TSimPacketListener turns the byte stream into CRC-checked six-byte packets.
 */
#include "sim/SimLine.h"

#include <chrono>

#include "core/kv_ports.h"

namespace kv {

namespace {
uint64_t SteadyUs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

TSimLine::TSimLine() : realStart_(SteadyUs()) {}

// In virtual time realStart_ stays 0, because NowLocked reads the clock instead.
TSimLine::TSimLine(TVirtualClock& Clock) : clock_(&Clock) {}

int TSimLine::AddSegment() {
    std::lock_guard guard(mutex_);
    segmentBusy_.emplace_back();
    // Segment ids are indices into segmentBusy_, counted from 0.
    return static_cast<int>(segmentBusy_.size()) - 1;
}

int TSimLine::Attach(int Segment, ISimEndpoint& Endpoint, const std::string& Name) {
    std::lock_guard guard(mutex_);
    // Ids start at 1 and are never reused, so 0 can mean "not attached", as TSimPtyEndpoint relies
    // on.
    const int id = nextId_++;
    endpoints_[id] = {Segment, &Endpoint, Name};
    return id;
}

void TSimLine::Detach(int Id) {
    std::lock_guard guard(mutex_);
    endpoints_.erase(Id);
}

// The caller holds mutex_. In real time the result counts microseconds since this line was
// constructed.
uint64_t TSimLine::NowLocked() {
    // Virtual: the clock's own microseconds, which sleeps elsewhere advance too.
    return clock_ ? clock_->NowUs() : SteadyUs() - realStart_;
}

uint64_t TSimLine::Now() {
    std::lock_guard guard(mutex_);
    return NowLocked();
}

// The time only moves forward, and only with a virtual clock; a target in the past does nothing.
void TSimLine::AdvanceTo(uint64_t Us) {
    const uint64_t now = NowLocked();
    if (clock_ && Us > now) clock_->AdvanceUs(Us - now);
}

void TSimLine::RunEventsUntil(uint64_t Us) {
    // The multimap yields events in time order, and bytes due at the same microsecond in the order
    // they were inserted.
    while (!events_.empty() && events_.begin()->first <= Us) {
        // The event is taken out before any endpoint runs, so a Transmit from OnByte that adds
        // events cannot disturb this node.
        auto node = events_.extract(events_.begin());
        const uint64_t at = node.key();
        const TEvent event = node.mapped();
        // Endpoints may attach, detach or transmit while they hear a byte.
        std::vector<ISimEndpoint*> hearers;
        for (auto& [id, endpoint] : endpoints_)
            if (endpoint.Segment == event.Segment) hearers.push_back(endpoint.Endpoint);
        // The sender hears its own byte too when it is attached to the segment: this is the
        // converter echo.
        for (ISimEndpoint* hearer : hearers) hearer->OnByte(*this, event.Byte, at, event.Sender);
    }
}

void TSimLine::Transmit(int Sender, const std::vector<uint8_t>& Bytes, uint64_t AtUs) {
    std::lock_guard guard(mutex_);
    auto it = endpoints_.find(Sender);
    // A detached or unknown sender, or an empty frame, sends nothing and records no frame.
    if (it == endpoints_.end() || Bytes.empty()) return;
    const int segment = it->second.Segment;
    auto& busy = segmentBusy_[static_cast<size_t>(segment)];
    // Intervals that have already ended are dropped first, so only current and future
    // transmissions can push this frame back.
    const uint64_t now = NowLocked();
    while (!busy.empty() && busy.begin()->second <= now) busy.erase(busy.begin());
    const uint64_t length = SimByteUs * Bytes.size();
    // TransmitNow passes 0, which becomes now; a frame never starts in the past.
    uint64_t t = std::max(AtUs, now);
    // The scan repeats until a pass moves nothing. For example, with busy {1000→2040, 2040→3080}
    // and two bytes (1040 µs) asked for at 1500, t moves to 2040 and then to 3080, and the frame
    // takes 3080..4120.
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& [start, end] : busy)
            if (start < t + length && t < end) {
                t = end;
                moved = true;
            }
    }
    busy[t] = t + length;
    TSimFrame frame{segment, Sender, it->second.Name, t, 0, Bytes};
    for (uint8_t byte : Bytes) {
        // Each event carries its byte's end time, so the first byte of a frame starting at t is
        // heard at t + 520.
        t += SimByteUs;
        events_.insert({t, {segment, Sender, byte}});
    }
    frame.EndUs = t;
    frames_.push_back(std::move(frame));
    // Wakes a real-time WaitUntil, which may be asleep until a later event, so that it recomputes
    // its next wake.
    changed_.notify_all();
}

bool TSimLine::WaitUntil(const std::function<bool()>& Done, uint64_t DeadlineUs) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const uint64_t now = NowLocked();
        RunEventsUntil(now);
        if (Done()) return true;
        // The deadline is checked after Done(), so a condition that holds exactly at the deadline
        // still returns true.
        if (now >= DeadlineUs) return false;
        const uint64_t next = events_.empty() ? DeadlineUs : std::min(DeadlineUs, events_.begin()->first);
        if (clock_) {
            // The clock jumps to the next event or the deadline; the loop then reads the new time
            // and delivers what has become due.
            AdvanceTo(next);
        } else {
            // Real time: sleep until the next byte, the deadline or a new transmission.
            changed_.wait_for(lock, std::chrono::microseconds(next - now));
        }
    }
}

void TSimLine::Notify() {
    std::lock_guard guard(mutex_);
    changed_.notify_all();
}

void TSimLine::Run(uint64_t Us) {
    const uint64_t deadline = Now() + Us;
    // Done() never holds, so this returns only at the deadline.
    WaitUntil([] { return false; }, deadline);
}

void TSimLine::RunDue() {
    std::lock_guard guard(mutex_);
    RunEventsUntil(NowLocked());
}

uint64_t TSimLine::NextEventUs() {
    std::lock_guard guard(mutex_);
    return events_.empty() ? NoEvent : events_.begin()->first;
}

std::vector<TSimFrame> TSimLine::Frames() {
    std::lock_guard guard(mutex_);
    // Returns a copy taken under the lock, so a caller may read it while the line keeps running.
    return frames_;
}

void TSimLine::ClearFrames() {
    std::lock_guard guard(mutex_);
    frames_.clear();
}

void TSimPacketListener::OnByte(TSimLine& Line, uint8_t Byte, uint64_t AtUs, int Sender) {
    // Once seven bytes are held, the window slides left by one, so the last seven bytes heard are
    // always the candidate packet.
    if (have_ == 7) {
        std::copy(last_.begin() + 1, last_.end(), last_.begin());
        --have_;
    }
    last_[static_cast<size_t>(have_++)] = Byte;
    // A window whose first byte is 00 or FF is never a packet start.
    if (have_ < 7 || last_[0] == 0x00 || last_[0] == 0xFF) return;
    if (BytesCRC(last_.data(), 6) != last_[6]) return;
    std::array<uint8_t, 6> packet;
    std::copy_n(last_.begin(), 6, packet.begin());
    // The window is emptied after a packet, so none of its bytes can begin the next one.
    have_ = 0;
    OnPacket(Line, packet, AtUs, Sender);
}

std::vector<uint8_t> SimFrame(const std::array<uint8_t, 6>& Packet) {
    std::vector<uint8_t> bytes(Packet.begin(), Packet.end());
    // The CRC goes last, as TSimPacketListener expects.
    bytes.push_back(PacketCRC(Packet));
    return bytes;
}

std::array<uint8_t, 6> SimPacket(std::initializer_list<uint8_t> Bytes) {
    TPacket packet;
    BytesToPacket(Bytes, packet);
    return packet;
}

}  // namespace kv
