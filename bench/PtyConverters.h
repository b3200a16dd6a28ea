#pragma once
// Converters on pseudo-terminals for the tty driver: each peer on a master
// side echoes what it reads, as the line does, and may answer every request.
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/kv_ports.h"
#include "sim/SimLine.h"
#include "tests/PtyPair.h"

namespace kvbench {

// A pty pair whose master side echoes and, when it has a reply, answers every
// request at once with it; without one it only echoes.
class TPtyPeer {
    kv_test::TPtyPair pty_;  // before Slave, which names its slave

public:
    explicit TPtyPeer(bool Answers, std::optional<TPacket> Reply = std::nullopt)
        : Slave(pty_.Slave), reply_(Reply ? kv::SimFrame(*Reply) : std::vector<uint8_t>{}) {
        if (Answers) thread_ = std::jthread([this](std::stop_token s) { Run(s); });
    }
    ~TPtyPeer() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
    }
    std::string Slave;
    // Puts bytes into the converter's input (peers that do not answer only).
    // Allocates nothing.
    void Send(const std::vector<uint8_t>& Bytes) {
        if (::write(pty_.Master, Bytes.data(), Bytes.size()) < 0) std::abort();
    }

private:
    void Run(std::stop_token stop) {
        std::vector<uint8_t> heard;
        while (!stop.stop_requested()) {
            pollfd p{pty_.Master, POLLIN, 0};
            ::poll(&p, 1, 5);
            uint8_t buf[256];
            const ssize_t n = ::read(pty_.Master, buf, sizeof buf);
            if (n <= 0) continue;
            std::vector<uint8_t> out(buf, buf + n);  // the echo
            heard.insert(heard.end(), buf, buf + n);
            if (heard.size() >= 7) {
                out.insert(out.end(), reply_.begin(), reply_.end());
                heard.clear();
            }
            if (::write(pty_.Master, out.data(), out.size()) < 0) return;
        }
    }
    std::vector<uint8_t> reply_;
    std::jthread thread_;
};

// Count converters on pseudo-terminals, named to the tty driver.
class TPtyConverters {
public:
    TPtyConverters(int Count, bool Answers, std::optional<TPacket> Reply = std::nullopt) {
        std::string list;
        for (int i = 0; i < Count; ++i) {
            peers_.push_back(std::make_unique<TPtyPeer>(Answers, Reply));
            list += (i ? ":" : "") + peers_.back()->Slave;
        }
        ::setenv("KV_CONVERTERS", list.c_str(), 1);
    }
    ~TPtyConverters() { ::unsetenv("KV_CONVERTERS"); }
    TPtyPeer& Peer(int i) { return *peers_[static_cast<size_t>(i)]; }

private:
    std::vector<std::unique_ptr<TPtyPeer>> peers_;
};

}  // namespace kvbench
