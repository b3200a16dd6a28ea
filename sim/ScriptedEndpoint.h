#pragma once
// A scripted device on a simulated segment: it answers the requests it hears
// from a list of answers, one per request, and can send on its own.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimLine.h"

namespace kv {

// One answer: the bytes to send, DelayUs after the request has ended. Empty
// bytes: stay silent for that request.
struct TScriptedAnswer {
    std::vector<uint8_t> Bytes;
    uint64_t DelayUs = 3000;

    static TScriptedAnswer Silence() { return {}; }
    static TScriptedAnswer Reply(const std::array<uint8_t, 6>& Packet, uint64_t DelayUs = 3000);
    // The first Count bytes of the packet's frame.
    static TScriptedAnswer Cut(const std::array<uint8_t, 6>& Packet, int Count, uint64_t DelayUs = 3000);
    // The frame with its CRC inverted.
    static TScriptedAnswer BadCrc(const std::array<uint8_t, 6>& Packet, uint64_t DelayUs = 3000);
    static TScriptedAnswer Raw(std::vector<uint8_t> Bytes, uint64_t DelayUs = 3000);
};

class TScriptedEndpoint final : public TSimPacketListener {
public:
    TScriptedEndpoint(TSimLine& Line, int Segment, const std::string& Name = "device");
    ~TScriptedEndpoint() override;

    // Answers requests whose code is RequestCode (any code when unset) in
    // order; once the list is used up it stays silent.
    void Answer(TScriptedAnswer Answer);
    std::optional<uint8_t> RequestCode;

    // Sends bytes on its own DelayUs from now.
    void Send(const std::vector<uint8_t>& Bytes, uint64_t DelayUs = 0);

    // The requests heard so far (packets not sent by itself).
    std::vector<std::array<uint8_t, 6>> Requests();
    int Id() const { return id_; }

protected:
    void OnPacket(TSimLine& Line, const std::array<uint8_t, 6>& Packet, uint64_t AtUs, int Sender) override;

private:
    TSimLine& line_;
    int id_;
    std::deque<TScriptedAnswer> answers_;
    std::vector<std::array<uint8_t, 6>> requests_;
};

}  // namespace kv
