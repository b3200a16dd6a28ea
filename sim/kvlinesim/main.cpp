// kvlinesim: serves a simulated installation on pseudo-terminals, one per
// segment, so the programs run without hardware:
//   kvlinesim [installation.conf]        prints the terminal of each segment
//   KV_CONVERTERS=<path>[:<path>] kvcontrolext
// The terminal side behaves as a converter: every byte on the segment comes
// back, the program's own bytes included (the echo). Runs until SIGINT/SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimInstallation.h"
#include "sim/SimLine.h"

#ifndef KV_DEFAULT_INSTALLATION
#define KV_DEFAULT_INSTALLATION "sim/installations/default.conf"
#endif

namespace {

std::atomic<bool> Stop{false};

void OnSignal(int) { Stop = true; }

// One segment's pseudo-terminal: what the program writes goes on the line,
// everything the segment carries goes back to the program.
class TPtyEndpoint final : public kv::ISimEndpoint {
public:
    TPtyEndpoint(kv::TSimLine& Line, int Segment) : line_(Line)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        path_ = ::ptsname(master_);
        // Held open so that the terminal stays up between the program's opens,
        // and set raw so nothing is translated before the program sets it.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios T{};
        if (slave_ >= 0 && ::tcgetattr(slave_, &T) == 0) {
            ::cfmakeraw(&T);
            ::cfsetspeed(&T, B19200);
            ::tcsetattr(slave_, TCSANOW, &T);
        }
        id_ = Line.Attach(Segment, *this, "converter " + path_);
    }
    ~TPtyEndpoint() override
    {
        if (id_) line_.Detach(id_);
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    bool Ok() const { return master_ >= 0 && slave_ >= 0 && id_ != 0; }
    const std::string& Path() const { return path_; }
    int Fd() const { return master_; }

    // Bytes the program wrote: on the line, at once.
    void Pump()
    {
        uint8_t Buf[256];
        for (;;) {
            const ssize_t N = ::read(master_, Buf, sizeof Buf);
            if (N <= 0) return;
            line_.TransmitNow(id_, std::vector<uint8_t>(Buf, Buf + N));
        }
    }

    void OnByte(kv::TSimLine&, uint8_t Byte, uint64_t, int) override
    {
        // A full terminal buffer drops the byte, as an unread converter would.
        [[maybe_unused]] const ssize_t N = ::write(master_, &Byte, 1);
    }

private:
    kv::TSimLine& line_;
    int master_ = -1;
    int slave_ = -1;
    int id_ = 0;
    std::string path_;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string Path = argc > 1 ? argv[1] : KV_DEFAULT_INSTALLATION;
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "usage: kvlinesim [installation.conf]\n");
        return 2;
    }
    kv::TSimLine Line;  // real time
    kv::TSimInstallation Installation(Line);
    std::string Error;
    if (!Installation.LoadFile(Path, Error)) {
        std::fprintf(stderr, "kvlinesim: %s: %s\n", Path.c_str(), Error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<TPtyEndpoint>> Ptys;
    std::string Converters;
    for (const int Segment : Installation.Segments()) {
        Ptys.push_back(std::make_unique<TPtyEndpoint>(Line, Segment));
        if (!Ptys.back()->Ok()) {
            std::fprintf(stderr, "kvlinesim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
            return 1;
        }
        Converters += (Converters.empty() ? "" : ":") + Ptys.back()->Path();
    }
    std::printf("kvlinesim: %zu devices on %zu segments\n", Installation.Devices().size(), Ptys.size());
    for (size_t I = 0; I < Ptys.size(); ++I) std::printf("segment %zu: %s\n", I + 1, Ptys[I]->Path().c_str());
    std::printf("KV_CONVERTERS=%s\n", Converters.c_str());
    std::fflush(stdout);

    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    ::sigaction(SIGINT, &Action, nullptr);
    ::sigaction(SIGTERM, &Action, nullptr);

    // The line runs on this thread; the terminals are read on another.
    std::thread Reader([&] {
        std::vector<pollfd> Fds;
        for (auto& P : Ptys) Fds.push_back({P->Fd(), POLLIN, 0});
        while (!Stop) {
            if (::poll(Fds.data(), Fds.size(), 50) <= 0) continue;
            for (size_t I = 0; I < Fds.size(); ++I)
                if (Fds[I].revents & POLLIN) Ptys[I]->Pump();
        }
    });
    while (!Stop) Line.Run(20000);
    Reader.join();
    return 0;
}
