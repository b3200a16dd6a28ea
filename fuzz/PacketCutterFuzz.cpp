// Feeds the per-converter packet cutter a stream built from arbitrary bytes,
// in pieces of arbitrary sizes and with an arbitrary queue room, as the port
// thread's reads and hand-overs come:
//   - whole packets sent back to back, a stop time code among them at an
//     arbitrary place: exactly these come out, in order, the stop included;
//   - after them packets with noise between them, then the rest of the input
//     as raw bytes: what comes out is what the stream read at once from its
//     start gives, however it came in pieces and however little room the
//     queue had, and the buffer keeps to its bounds.
// Noise ahead of a packet can form a packet with the packet's first bytes
// (the CRC is one byte) and so take them: the guarantee for the stop holds for
// a stream of whole packets, which is what a line without noise carries.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/kv_encodings.h"
#include "core/kv_ports.h"

namespace {

void Require(bool Condition) {
    if (!Condition) std::abort();
}

std::vector<uint8_t> LineBytes(const TPacket& Packet) {
    std::vector<uint8_t> bytes(Packet.begin(), Packet.end());
    bytes.push_back(PacketCRC(Packet));
    return bytes;
}

// A packet a device sends: any bytes, the code neither 00 nor FF.
TPacket SentPacket(FuzzedDataProvider& In) {
    TPacket packet{};
    const std::vector<uint8_t> bytes = In.ConsumeBytes<uint8_t>(6);
    std::copy(bytes.begin(), bytes.end(), packet.begin());
    if (packet[0] == 0x00 || packet[0] == 0xFF) packet[0] = 0x41;
    return packet;
}

TPacket Mapped(TPacket Packet) {
    TPort::MapInAddress(Packet);
    return Packet;
}

// The converter's receive buffer, filled in pieces and cut as the port does.
class TCutterRun {
public:
    explicit TCutterRun(int Room) : room_(Room) {}

    // Feeds Stream in pieces whose sizes Sizes gives, cutting after each.
    void Feed(const std::vector<uint8_t>& Stream, FuzzedDataProvider& Sizes) {
        size_t fed = 0;
        while (fed < Stream.size()) {
            const size_t free = buffer_.size() - static_cast<size_t>(count_);
            const size_t piece = std::min({Sizes.ConsumeIntegralInRange<size_t>(1, 64), free, Stream.size() - fed});
            Require(piece > 0);  // a cut that finds nothing leaves six bytes at most: there is always room
            std::memcpy(buffer_.data() + count_, Stream.data() + fed, piece);
            count_ += static_cast<int>(piece);
            fed += piece;
            CutOnce();
        }
        while (CutOnce() > 0) {}
    }

    std::vector<TPacket> Found;

private:
    int CutOnce() {
        std::fill_n(ports_.begin(), room_, -1);
        const int before = count_;
        const int n = CutPackets(buffer_.data(), count_, 3, queue_.data(), ports_.data(), room_);
        Require(n >= 0 && n <= room_);
        Require(count_ >= 0 && count_ <= before);
        Require(n == room_ || count_ < PacketLineSize);  // a pass that stops short leaves no whole window
        for (int i = 0; i < n; ++i) {
            Require(ports_[static_cast<size_t>(i)] == 3);
            Found.push_back(queue_[static_cast<size_t>(i)]);
        }
        return n;
    }

    int room_;  // 1 to QueueSize
    int count_ = 0;
    std::array<uint8_t, TPort::RxBufferSize> buffer_{};
    std::array<TPacket, TPort::QueueSize> queue_{};
    std::array<int32_t, TPort::QueueSize> ports_{};
};

// The packets of the whole stream read at once from its start: at each step
// the first seven bytes from there on that make a packet, then on past them.
std::vector<TPacket> PacketsOfTheStream(const std::vector<uint8_t>& Stream) {
    std::vector<TPacket> packets;
    for (size_t p = 0; p + PacketLineSize <= Stream.size();) {
        TPacket there;
        std::memcpy(there.data(), Stream.data() + p, 6);
        if (there[0] != 0x00 && there[0] != 0xFF && Stream[p + 6] == PacketCRC(there)) {
            packets.push_back(Mapped(there));
            p += PacketLineSize;
        } else {
            ++p;
        }
    }
    return packets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    FuzzedDataProvider in(Data, Size);
    const int room = in.ConsumeIntegralInRange(1, TPort::QueueSize);
    const int wholeCount = in.ConsumeIntegralInRange(0, 24);
    const int stopAt = in.ConsumeIntegralInRange(0, wholeCount);

    std::vector<TPacket> whole;
    for (int i = 0; i < wholeCount; ++i) {
        if (i == stopAt) whole.push_back(req::StopTimeCode(in.ConsumeIntegralInRange(0, 0xFFFFFF)));
        whole.push_back(SentPacket(in));
    }
    if (stopAt == wholeCount) whole.push_back(req::StopTimeCode(in.ConsumeIntegralInRange(0, 0xFFFFFF)));

    std::vector<uint8_t> stream;
    for (const TPacket& packet : whole) {
        const std::vector<uint8_t> bytes = LineBytes(packet);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    for (int i = in.ConsumeIntegralInRange(0, 8); i > 0; --i) {
        const std::vector<uint8_t> noise = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 9));
        stream.insert(stream.end(), noise.begin(), noise.end());
        const std::vector<uint8_t> bytes = LineBytes(SentPacket(in));
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 512));
    stream.insert(stream.end(), raw.begin(), raw.end());

    TCutterRun run(room);
    run.Feed(stream, in);

    Require(run.Found.size() >= whole.size());
    for (size_t i = 0; i < whole.size(); ++i) Require(run.Found[i] == Mapped(whole[i]));
    // Neither the pieces nor the queue's room change what is found.
    Require(run.Found == PacketsOfTheStream(stream));
    return 0;
}
