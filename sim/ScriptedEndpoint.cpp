/*
 * Builds scripted answers from packets and plays them back on a simulated line. Each packet heard
 * from another endpoint is logged; if it passes the request code filter it takes the next queued
 * answer, which is transmitted its delay after the packet's time. The public methods lock the
 * line's mutex around the queue and the log, while OnPacket takes no lock of its own.
 */
#include "sim/ScriptedEndpoint.h"

namespace kv {

TScriptedAnswer TScriptedAnswer::Reply(const std::array<uint8_t, 6>& Packet, uint64_t DelayUs) {
    return {SimFrame(Packet), DelayUs};
}

TScriptedAnswer TScriptedAnswer::Cut(const std::array<uint8_t, 6>& Packet, int Count, uint64_t DelayUs) {
    std::vector<uint8_t> bytes = SimFrame(Packet);
    // Count is clamped to 0..7, so resize never pads past seven bytes; a Count of 0 gives empty
    // bytes, which OnPacket treats as silence.
    bytes.resize(static_cast<size_t>(std::clamp(Count, 0, 7)));
    return {bytes, DelayUs};
}

TScriptedAnswer TScriptedAnswer::BadCrc(const std::array<uint8_t, 6>& Packet, uint64_t DelayUs) {
    std::vector<uint8_t> bytes = SimFrame(Packet);
    // Byte 6 is inverted; the length stays the same.
    bytes[6] = static_cast<uint8_t>(~bytes[6]);
    return {bytes, DelayUs};
}

TScriptedAnswer TScriptedAnswer::Raw(std::vector<uint8_t> Bytes, uint64_t DelayUs) {
    return {std::move(Bytes), DelayUs};
}

TScriptedEndpoint::TScriptedEndpoint(TSimLine& Line, int Segment, const std::string& Name)
    : line_(Line), id_(Line.Attach(Segment, *this, Name)) {}

TScriptedEndpoint::~TScriptedEndpoint() { line_.Detach(id_); }

void TScriptedEndpoint::Answer(TScriptedAnswer Answer) {
    std::lock_guard guard(line_.Mutex());
    answers_.push_back(std::move(Answer));
}

void TScriptedEndpoint::Send(const std::vector<uint8_t>& Bytes, uint64_t DelayUs) {
    std::lock_guard guard(line_.Mutex());
    line_.Transmit(id_, Bytes, line_.Now() + DelayUs);
}

std::vector<std::array<uint8_t, 6>> TScriptedEndpoint::Requests() {
    std::lock_guard guard(line_.Mutex());
    return requests_;
}

void TScriptedEndpoint::OnPacket(TSimLine& Line, const std::array<uint8_t, 6>& Packet, uint64_t AtUs, int Sender) {
    if (Sender == id_) return;
    requests_.push_back(Packet);
    // A packet with another code is still logged above but uses up no answer.
    if (RequestCode && Packet[0] != *RequestCode) return;
    if (answers_.empty()) return;
    TScriptedAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    // A Silence answer is still consumed, so the next matching request gets the answer after it.
    if (!answer.Bytes.empty()) Line.Transmit(id_, answer.Bytes, AtUs + answer.DelayUs);
}

}  // namespace kv
