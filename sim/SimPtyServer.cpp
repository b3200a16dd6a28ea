#include "sim/SimPtyServer.h"

#include <poll.h>
#include <sched.h>

#include <algorithm>

namespace kv {

namespace {
constexpr uint64_t IdleWaitUs = 50000;  // the longest sleep, so that Stop is seen
}  // namespace

void ServePtys(TSimLine& Line, const std::vector<TSimPtyEndpoint*>& Ptys, const std::atomic<bool>& Stop) {
    std::vector<pollfd> fds;
    fds.reserve(Ptys.size());
    for (const TSimPtyEndpoint* pty : Ptys) fds.push_back({pty->Fd(), POLLIN, 0});
    while (!Stop) {
        for (TSimPtyEndpoint* pty : Ptys) pty->Pump();
        Line.RunDue();
        const uint64_t now = Line.Now();
        const uint64_t next = Line.NextEventUs();
        // The last stretch before a byte is due is spent awake: a sleep to
        // its very end could wake late and hold the byte back.
        if (next != TSimLine::NoEvent && next <= now + SimAwakeLeadUs) {
            ::sched_yield();
            continue;
        }
        // Else one sleep to shortly before the next byte, which a program's
        // bytes on a terminal end at once.
        const uint64_t waitUs =
            next == TSimLine::NoEvent ? IdleWaitUs : std::min(IdleWaitUs, next - now - SimAwakeLeadUs);
        const timespec wait{0, static_cast<long>(waitUs * 1000)};
        ::ppoll(fds.data(), fds.size(), &wait, nullptr);
    }
}

}  // namespace kv
