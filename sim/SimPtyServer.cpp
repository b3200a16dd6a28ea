#include "sim/SimPtyServer.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"

namespace kv {

namespace {
constexpr uint64_t IdleWaitUs = 50000;  // the longest sleep, so that Stop is seen
}  // namespace

void ServePtys(TSimLine& Line, const std::vector<TSimPtyEndpoint*>& Ptys, const std::atomic<bool>& Stop) {
    std::vector<pollfd> fds;
    for (const TSimPtyEndpoint* pty : Ptys) fds.push_back({pty->Fd(), POLLIN, 0});
    uint64_t awakeUntil = 0;
    while (!Stop) {
        bool heard = false;
        for (TSimPtyEndpoint* pty : Ptys) heard |= pty->Pump();
        Line.RunDue();
        const uint64_t now = Line.Now();
        const uint64_t next = Line.NextEventUs();
        if (heard || next != TSimLine::NoEvent) awakeUntil = now + SimAwakeAfterUs;
        if (now < awakeUntil) {
            StepTowards(std::chrono::steady_clock::now() + std::chrono::microseconds(std::min(next, awakeUntil) - now));
            continue;
        }
        const uint64_t waitUs = std::min(IdleWaitUs, next == TSimLine::NoEvent ? IdleWaitUs : next - now);
        const timespec wait{0, static_cast<long>(waitUs * 1000)};
        ::ppoll(fds.data(), fds.size(), &wait, nullptr);
    }
}

}  // namespace kv
