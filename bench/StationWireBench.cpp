// Firing accuracy as the operator gets it: the control station as it runs,
// measured from the line's side.
//
//   station_wire_bench [runs]   the station (default: 3 runs)
//   station_wire_bench --echo   the line simulator's echo against the wire's
//   station_wire_bench --waits  a 2 ms wait: napping in 50 µs steps against
//                               one sleep to shortly before its end, then awake
//
// The station: this program started again as a child that does what
// kvcontrolext's main does (Qt offscreen, the station's start-up, its shown
// main window, the tty driver on a pseudo-terminal), then finds 16 consoles,
// loads a scripted show into its first project slot and presses start. This
// process serves the line on that pseudo-terminal with kvlinesim's own server,
// and time-stamps every packet where the line takes it off the terminal, not
// inside the station. The show:
//   lone cues   200 cues, one every 100 ms, at every phase of the 25 ms tick
//   bursts      100 bursts of 10 equal cues, 250 ms apart
//   dense       30 s with a cue every 40 ms (the station's CPU)
// then the station idle with its 16 consoles polled (its CPU over 10 s).
// A cue's due time is the station's show zero (its tick count at start) plus
// the cue's time: lateness below the 2 ms pause before every send is
// physically impossible, below 0 is a cue fired early.
//
// Beside every run, a reference thread of this process that sleeps 1 ms at a
// time, and how late it wakes: where it stalls by milliseconds, so does
// everything else on the machine, and the station's figures of that moment
// are the machine's, not the station's.
//
// Built with -DKV_STEP_STAMPS=ON, the station stamps every step between two
// fires of a burst, and each run ends with where the intervals went: each
// step's share, and for those over 7 ms on the wire the step that took the
// most over its usual, the main thread's switches, page faults and time
// waiting for a core, and the port thread's polls.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/LargeScenario.h"
#include "bench/LineSim.h"
#include "bench/Percentile.h"
#include "bench/StationChild.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "platform/Clock.h"
#include "platform/StepStamps.h"
#include "sim/SimInstallation.h"
#include "sim/SimLine.h"
#include "sim/SimPtyEndpoint.h"
#include "sim/SimPtyServer.h"
#include "station/Main.h"

namespace {

using Steady = std::chrono::steady_clock;

int64_t SteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now().time_since_epoch()).count();
}

// ------------------------------------------------------------------ the show

constexpr int Consoles = 16;
constexpr int LoneCues = 200;
constexpr int LoneStartMs = 2000, LoneSpacingMs = 100;
constexpr int Bursts = 100, BurstSize = 10;
constexpr int BurstStartMs = LoneStartMs + LoneCues * LoneSpacingMs + 1500, BurstSpacingMs = 250;
constexpr int DenseStartMs = BurstStartMs + Bursts * BurstSpacingMs + 1500, DenseSpacingMs = 40;
constexpr int DenseCues = 30'000 / DenseSpacingMs;
constexpr int ShowEndMs = DenseStartMs + DenseCues * DenseSpacingMs;
// After the show's end (500 ms after its last cue) the station idles.
constexpr int IdleFromMs = ShowEndMs + 3000, IdleMs = 10'000;
constexpr int ChildLifeMs = IdleFromMs + IdleMs + 1000;

struct TCue {
    int TimeMs;
    int Console;
    int Channel;  // 1-based, as in the file
};

std::vector<TCue> ShowCues() {
    std::vector<TCue> cues;
    // Each lone cue 7 ms further on in the 25 ms tick than the one before.
    for (int i = 0; i < LoneCues; ++i)
        cues.push_back({LoneStartMs + i * LoneSpacingMs + i * 7 % 25, 1 + i % Consoles, 1 + i % 32});
    for (int b = 0; b < Bursts; ++b)
        for (int k = 0; k < BurstSize; ++k)
            cues.push_back({BurstStartMs + b * BurstSpacingMs + b * 7 % 25, 1 + k, 1 + b % 32});
    for (int i = 0; i < DenseCues; ++i)
        cues.push_back({DenseStartMs + i * DenseSpacingMs, 1 + i % Consoles, 1 + i % 32});
    return cues;
}

std::string WriteShow(const std::vector<TCue>& Cues, const std::filesystem::path& Folder) {
    std::string text;
    for (const TCue& cue : Cues)
        text += kvbench::ScenarioTimeText(cue.TimeMs) + "\t" + std::to_string(cue.Console) + "\t" +
                std::to_string(cue.Channel) + "\r\n";
    const auto path = Folder / "show.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// One segment with the consoles the show fires on, none with a link tag, so
// each cue is one fire packet.
std::string InstallationText() {
    std::string text = "segment\n";
    for (int n = 1; n <= Consoles; ++n) text += "console " + std::to_string(n) + " ordinary 0x165 32\n";
    return text;
}

// ------------------------------------------------------------- the station

// The child: kvcontrolext's main, then the show started as the operator does.
// Prints "devices <n>" and "zero <steady ms of the show's zero>".
int StationChild(int argc, char** argv, const char* Folder, const char* Show) {
    const int code = kvbench::RunStationChild(argc, argv, Folder, [Show] {
        int found = 0;
        // A probe lost on a loaded machine is asked again, as a search would.
        for (int n = 1; n <= Consoles; ++n)
            for (int attempt = 0; attempt < 5; ++attempt)
                if (ControlList->AddDevice(n, 0)) {
                    ++found;
                    break;
                }
        std::printf("devices %d\n", found);
        TProjectList& project = MainForm->Projects->GetProject(MainForm->ProjectIndex);
        project.LoadFromFile(Show);
        MainForm->ShowProject();
        MainForm->Player->Position = 0;
        MainForm->Player->NextIndex = 0;
        QTimer::singleShot(500, [] {
            MainForm->StartBtnClick();
            // The tick count is the steady clock's milliseconds, cut to 32 bits.
            const auto nowMs = SteadyUs() / 1000;
            const uint32_t since = static_cast<uint32_t>(nowMs) - MainForm->Player->StartTick;
            std::printf("zero %lld\n", static_cast<long long>(nowMs - since));
            std::fflush(stdout);
            QTimer::singleShot(ChildLifeMs, [] { QCoreApplication::quit(); });
        });
        std::fflush(stdout);
        QApplication::exec();
    });
#ifdef KV_STEP_STAMPS
    kv::stamps::Dump((std::string(Folder) + "stamps").c_str());
#endif
    return code;
}

// ------------------------------------------------------------------ the line

// Every packet on the segment with the moment its first byte went on the line.
class TPacketStamps final : public kv::TSimPacketListener {
public:
    struct TStamp {
        uint8_t Code;
        int Channel;  // bytes 1 and 2: a fire's 1-based channel
        uint8_t Bus;
        int Sender;
        uint64_t StartUs;  // line time
        // How long after its last byte's line time the simulator's server got
        // to it, and so wrote that byte's echo to the station's terminal.
        int64_t LateUs;
    };
    std::vector<TStamp> Stamps() {
        std::lock_guard guard(mutex_);
        return stamps_;
    }

protected:
    void OnPacket(kv::TSimLine& Line, const std::array<uint8_t, 6>& Packet, uint64_t AtUs, int Sender) override {
        std::lock_guard guard(mutex_);
        const int64_t late = static_cast<int64_t>(Line.Now()) - static_cast<int64_t>(AtUs);
        stamps_.push_back({Packet[0], Packet[1] | Packet[2] << 8, Packet[5], Sender, AtUs - 7 * kv::SimByteUs, late});
    }

private:
    std::mutex mutex_;
    std::vector<TStamp> stamps_;
};

// A line of one segment served on a pseudo-terminal by kvlinesim's server.
class TServedLine {
public:
    TServedLine() : installation_(line_) {
        std::string error;
        if (!installation_.Load(InstallationText(), error)) std::fprintf(stderr, "installation: %s\n", error.c_str());
        pty_ = std::make_unique<kv::TSimPtyEndpoint>(line_, installation_.Segments().at(0));
        line_.Attach(installation_.Segments().at(0), stamps_, "stamps");
        lineToSteadyUs_ = static_cast<int64_t>(SteadyUs()) - static_cast<int64_t>(line_.Now());
        server_ = std::thread([this] { kv::ServePtys(line_, {pty_.get()}, stop_); });
    }
    ~TServedLine() {
        stop_ = true;
        server_.join();
    }
    TServedLine(const TServedLine&) = delete;
    TServedLine& operator=(const TServedLine&) = delete;

    const std::string& Terminal() const { return pty_->Path(); }
    int StationId() const { return pty_->Id(); }
    TPacketStamps& Packets() { return stamps_; }
    int64_t SteadyOf(uint64_t LineUs) const { return static_cast<int64_t>(LineUs) + lineToSteadyUs_; }

private:
    kv::TSimLine line_;
    kv::TSimInstallation installation_;
    std::unique_ptr<kv::TSimPtyEndpoint> pty_;
    TPacketStamps stamps_;
    int64_t lineToSteadyUs_ = 0;
    std::atomic<bool> stop_{false};
    std::thread server_;
};

// ------------------------------------------------------------- the reference

// Wakes every 1 ms and notes how late, until stopped.
class TReferenceThread {
public:
    TReferenceThread() : thread_([this] { Run(); }) {}
    ~TReferenceThread() {
        stop_ = true;
        thread_.join();
    }
    TReferenceThread(const TReferenceThread&) = delete;
    TReferenceThread& operator=(const TReferenceThread&) = delete;

    // Lateness in ms of the wake-ups between FromUs and ToUs (steady).
    std::vector<double> Between(int64_t FromUs, int64_t ToUs) {
        std::lock_guard guard(mutex_);
        std::vector<double> late;
        for (const auto& [at, lateUs] : wakes_)
            if (at >= FromUs && at < ToUs) late.push_back(lateUs / 1000.0);
        return late;
    }

private:
    void Run() {
        while (!stop_) {
            const int64_t asked = SteadyUs() + 1000;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int64_t woke = SteadyUs();
            std::lock_guard guard(mutex_);
            wakes_.emplace_back(woke, static_cast<double>(woke - asked));
        }
    }

    std::mutex mutex_;
    std::vector<std::pair<int64_t, double>> wakes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ------------------------------------------------------------------ figures

// Time on a core and times put on a core of all threads of a process.
struct TCost {
    double CpuS = 0;
    uint64_t Slices = 0;
};
TCost ProcessCost(pid_t Pid) {
    TCost cost;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        uint64_t run = 0, wait = 0, slices = 0;
        if (stat >> run >> wait >> slices) {
            cost.CpuS += static_cast<double>(run) / 1e9;
            cost.Slices += slices;
        }
    }
    return cost;
}

struct TShare {
    double Percent = 0;
    double WakeupsPerS = 0;
};
TShare ShareBetween(const TCost& Before, const TCost& After, double Seconds) {
    return {(After.CpuS - Before.CpuS) / Seconds * 100, static_cast<double>(After.Slices - Before.Slices) / Seconds};
}

bool anyMissed = false;

// One figure beside its physical limit and its target; "-" for none.
void PrintFigure(const char* Name, double Value, const char* Unit, double Limit, double Target) {
    char limit[32] = "-", target[32] = "-";
    if (Limit >= 0) std::snprintf(limit, sizeof limit, "%.3f", Limit);
    if (Target >= 0) std::snprintf(target, sizeof target, "<= %.3f", Target);
    const bool missed = Target >= 0 && Value > Target;
    anyMissed |= missed;
    std::printf("  %-44s %9.3f %-6s limit %-9s target %-10s%s\n", Name, Value, Unit, limit, target,
                missed ? "  TARGET MISSED" : "");
}

void PrintReference(const char* Phase, const std::vector<double>& Late) {
    const double max = Late.empty() ? 0 : *std::max_element(Late.begin(), Late.end());
    std::printf("  reference 1 ms sleep, %-10s late p50 %.3f  p99 %.3f  max %.3f ms%s\n", Phase,
                kvbench::Percentile(Late, 0.5), kvbench::Percentile(Late, 0.99), max,
                max > 2 ? "  (the machine stalled > 2 ms)" : "");
}

double Max(const std::vector<double>& Values) {
    return Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end());
}

constexpr double PauseMs = 2.0;
constexpr double WireMs = 7 * 10 / 19.2;  // a packet at 19200 baud: 3.646 ms
constexpr double SlowIntervalMs = 7.0;    // an interval the stamps look into

#ifdef KV_STEP_STAMPS
// ------------------------------------------------------------------ stamps

using kv::stamps::TStamp;
using kv::stamps::TStep;

std::vector<TStamp> ReadStamps(const std::string& Path) {
    std::vector<TStamp> stamps;
    std::ifstream file(Path, std::ios::binary);
    TStamp stamp{};
    while (file.read(reinterpret_cast<char*>(&stamp), sizeof stamp)) stamps.push_back(stamp);
    return stamps;
}

// The steps between the write of one fire and the write of the next, each
// from the step before it: where an interval of a burst went.
struct TSegment {
    const char* Name;
    TStep From, To;
};
constexpr TSegment Segments[] = {
    {"echo read (write to echo back)", TStep::Written, TStep::EchoBack},
    {"I/O lock let go (echo to free)", TStep::EchoBack, TStep::LockFreed},
    {"the send's outcome back in the player", TStep::LockFreed, TStep::FireSent},
    {"the fire's log line built", TStep::FireSent, TStep::Logged},
    {"the line held back, the journal", TStep::Logged, TStep::Journaled},
    {"on to the next cue", TStep::Journaled, TStep::HandOver},
    {"stop check (HandOverKept)", TStep::HandOver, TStep::HandedOver},
    {"the next cue taken", TStep::HandedOver, TStep::FireBegin},
    {"the fire to its send", TStep::FireBegin, TStep::LockWait},
    {"waiting for the I/O lock", TStep::LockWait, TStep::LockTaken},
    {"pause: its sleep", TStep::LockTaken, TStep::Slept},
    {"pause: its awake end", TStep::Slept, TStep::PauseEnd},
    {"the write", TStep::PauseEnd, TStep::Written},
};
constexpr size_t SegmentCount = std::size(Segments);

struct TStampedInterval {
    double WireMs;
    double Segment[SegmentCount];  // ms; NaN when a step is missing
    double StationMs;              // from the one write to the next, in the station
    double EchoLateMs;             // how late the simulator wrote the echo that began it
    uint32_t Preempted, Waited, ReadyUs, MinorFaults, MajorFaults;
    int PortPolls;  // the port thread's polls that began in it
};

// The station's stamps of the bursts, interval by interval, matched to the
// wire's: Fires are the wire times (ms after the zero) of the bursts' cues.
void PrintStamps(const std::vector<TStamp>& Stamps, const std::vector<double>& Fires,
                 const std::vector<double>& EchoLate) {
    // The main thread is the one that dispatches.
    uint32_t main = 0;
    for (const TStamp& stamp : Stamps)
        if (stamp.Step == TStep::BurstBegin) {
            main = stamp.Thread;
            break;
        }
    std::vector<TStamp> own, port;
    for (const TStamp& stamp : Stamps) (stamp.Thread == main ? own : port).push_back(stamp);
    // Each dispatch of more than one fire is a burst, in show order.
    std::vector<std::vector<size_t>> writes;  // per burst, the index in own of each fire's Written
    for (size_t i = 0; i < own.size(); ++i) {
        if (own[i].Step != TStep::BurstBegin) continue;
        std::vector<size_t> burst;
        size_t j = i + 1;
        for (; j < own.size() && own[j].Step != TStep::BurstEnd; ++j)
            if (own[j].Step == TStep::Written) burst.push_back(j);
        if (burst.size() > 1) writes.push_back(burst);
        i = j;
    }
    std::vector<TStampedInterval> intervals;
    for (size_t b = 0; b < writes.size() && b < static_cast<size_t>(Bursts); ++b)
        for (size_t k = 1; k < writes[b].size() && k < static_cast<size_t>(BurstSize); ++k) {
            TStampedInterval interval{};
            interval.WireMs = Fires[b * BurstSize + k] - Fires[b * BurstSize + k - 1];
            interval.EchoLateMs = EchoLate[b * BurstSize + k - 1];
            const size_t from = writes[b][k - 1], to = writes[b][k];
            for (size_t s = 0; s < SegmentCount; ++s) {
                int64_t at = -1, until = -1;
                for (size_t i = from; i <= to; ++i) {
                    if (own[i].Step == Segments[s].From && at < 0 && (i > from || s == 0)) at = own[i].Ns;
                    if (own[i].Step == Segments[s].To && at >= 0 && until < 0 && i > from) until = own[i].Ns;
                }
                interval.Segment[s] = at >= 0 && until >= 0 ? static_cast<double>(until - at) / 1e6 : std::nan("");
            }
            interval.StationMs = static_cast<double>(own[to].Ns - own[from].Ns) / 1e6;
            interval.Preempted = own[to].Preempted - own[from].Preempted;
            interval.Waited = own[to].Waited - own[from].Waited;
            interval.ReadyUs = own[to].ReadyUs - own[from].ReadyUs;
            interval.MinorFaults = own[to].MinorFaults - own[from].MinorFaults;
            interval.MajorFaults = own[to].MajorFaults - own[from].MajorFaults;
            for (const TStamp& stamp : port)
                interval.PortPolls += stamp.Step == TStep::PortLock && stamp.Ns > own[from].Ns && stamp.Ns < own[to].Ns;
            intervals.push_back(interval);
        }
    std::printf("  stamps: %zu bursts, %zu intervals; intervals over %.1f ms on the wire, step by step (ms):\n",
                writes.size(), intervals.size(), SlowIntervalMs);
    std::vector<double> medians;
    for (size_t s = 0; s < SegmentCount; ++s) {
        std::vector<double> all, slow;
        for (const auto& interval : intervals) {
            if (std::isnan(interval.Segment[s])) continue;
            all.push_back(interval.Segment[s]);
            if (interval.WireMs > SlowIntervalMs) slow.push_back(interval.Segment[s]);
        }
        medians.push_back(kvbench::Percentile(all, 0.5));
        std::printf("    %-40s all p50 %7.3f p99 %7.3f max %7.3f | slow p50 %7.3f max %7.3f\n", Segments[s].Name,
                    medians.back(), kvbench::Percentile(all, 0.99), Max(all), kvbench::Percentile(slow, 0.5),
                    Max(slow));
    }
    // Each slow interval: its steps' excess over their medians, and the
    // main thread's switches and faults in it.
    int shown = 0, slowCount = 0;
    std::vector<int> worstOf(SegmentCount, 0);
    int preempted = 0, faulted = 0, polled = 0, lineLate = 0, heldOff = 0;
    int allPreempted = 0, allPolled = 0;
    for (const auto& interval : intervals) {
        allPreempted += interval.Preempted > 0;
        allPolled += interval.PortPolls > 0;
    }
    for (const auto& interval : intervals) {
        if (interval.WireMs <= SlowIntervalMs) continue;
        ++slowCount;
        size_t worst = 0;
        for (size_t s = 0; s < SegmentCount; ++s)
            if (interval.Segment[s] - medians[s] > interval.Segment[worst] - medians[worst]) worst = s;
        ++worstOf[worst];
        preempted += interval.Preempted > 0;
        // Its excess went waiting for a core: the machine's, not the station's.
        heldOff += interval.WireMs - interval.ReadyUs / 1000.0 <= SlowIntervalMs;
        faulted += interval.MinorFaults + interval.MajorFaults > 0;
        polled += interval.PortPolls > 0;
        // The station wrote at its usual pace: the line took the bytes late.
        lineLate += interval.StationMs <= SlowIntervalMs - 1;
        if (shown++ >= 12) continue;
        std::printf("    wire %6.3f station %6.3f echo written %6.3f late:", interval.WireMs, interval.StationMs,
                    interval.EchoLateMs);
        for (size_t s = 0; s < SegmentCount; ++s) std::printf(" %6.3f", interval.Segment[s]);
        std::printf("  preempted %u waited %u ready %.3f faults %u/%u port polls %d\n", interval.Preempted,
                    interval.Waited, interval.ReadyUs / 1000.0, interval.MinorFaults, interval.MajorFaults,
                    interval.PortPolls);
    }
    std::printf("  stamps: %d slow intervals; the step that took the most over its median:\n", slowCount);
    for (size_t s = 0; s < SegmentCount; ++s)
        if (worstOf[s] > 0) std::printf("    %-40s %d\n", Segments[s].Name, worstOf[s]);
    std::printf("  stamps: of the slow, %d with the main thread preempted, %d with a page fault, %d with a port poll\n",
                preempted, faulted, polled);
    std::printf(
        "  stamps: of all %zu, %d preempted, %d with a port poll; of the slow, %d written in time (line late)\n",
        intervals.size(), allPreempted, allPolled, lineLate);
    std::printf("  stamps: of the slow, %d under %.1f ms but for the main thread's wait for a core\n", heldOff,
                SlowIntervalMs);
}
#endif

bool RunStation(int Run, const std::string& Self) {
    const auto folder = std::filesystem::temp_directory_path() / ("kv-wire-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "logs");
    const std::vector<TCue> cues = ShowCues();
    const std::string show = WriteShow(cues, folder);
    TServedLine line;
    TReferenceThread reference;
    ::setenv("KV_CONVERTERS", line.Terminal().c_str(), 1);
    const std::string where = folder.string() + "/";
    char* args[] = {const_cast<char*>(Self.c_str()), const_cast<char*>("--station-child"),
                    const_cast<char*>(where.c_str()), const_cast<char*>(show.c_str()), nullptr};
    pid_t child = -1;
    FILE* out = kvbench::SpawnReadingOutput(args, child);
    int devices = 0;
    long long zeroMs = 0;
    char text[256];
    while (out && std::fgets(text, sizeof text, out)) {
        std::sscanf(text, "devices %d", &devices);
        if (std::sscanf(text, "zero %lld", &zeroMs) == 1) break;
    }
    TShare dense, idle;
    if (zeroMs != 0) {
        const auto at = [zeroMs](int Ms) { return Steady::time_point(std::chrono::milliseconds(zeroMs + Ms)); };
        std::this_thread::sleep_until(at(DenseStartMs + 1000));
        const TCost denseFrom = ProcessCost(child);
        std::this_thread::sleep_until(at(ShowEndMs));
        dense = ShareBetween(denseFrom, ProcessCost(child), (ShowEndMs - DenseStartMs - 1000) / 1000.0);
        std::this_thread::sleep_until(at(IdleFromMs));
        const TCost idleFrom = ProcessCost(child);
        std::this_thread::sleep_until(at(IdleFromMs + IdleMs));
        idle = ShareBetween(idleFrom, ProcessCost(child), IdleMs / 1000.0);
    }
    if (out) std::fclose(out);
    if (child > 0) ::waitpid(child, nullptr, 0);
#ifdef KV_STEP_STAMPS
    const std::vector<TStamp> stamps = ReadStamps((folder / "stamps").string());
#endif
    std::filesystem::remove_all(folder);
    std::printf("run %d (a machine shared with other builds: read the reference beside the figures)\n", Run);
    if (zeroMs == 0 || devices != Consoles) {
        std::printf("  the station did not start its show (%d of %d consoles found)\n", devices, Consoles);
        return false;
    }

    // Each cue's fire packet, in order (NaN: it never reached the line).
    struct TFire {
        double Ms;
        int Console, Channel;
        double EchoLateMs;  // the simulator's lateness at its last byte
    };
    std::vector<TFire> fired;
    double startedMs = -1;
    for (const auto& stamp : line.Packets().Stamps()) {
        if (stamp.Sender != line.StationId()) continue;
        const double ms = static_cast<double>(line.SteadyOf(stamp.StartUs)) / 1000.0 - static_cast<double>(zeroMs);
        if (stamp.Code == 0x84)
            fired.push_back({ms, stamp.Bus, stamp.Channel, static_cast<double>(stamp.LateUs) / 1000});
        if (stamp.Code == 0x10 && stamp.Bus == 255 && startedMs < 0) startedMs = ms;
    }
    std::vector<double> fires, echoLate;
    int missing = 0;
    size_t next = 0;
    for (const TCue& cue : cues) {
        const bool there =
            next < fired.size() && fired[next].Console == cue.Console && fired[next].Channel == cue.Channel;
        echoLate.push_back(there ? fired[next].EchoLateMs : std::nan(""));
        fires.push_back(there ? fired[next++].Ms : std::nan(""));
        missing += !there;
    }
    const auto valid = [](std::vector<double> Values) {
        std::erase_if(Values, [](double V) { return std::isnan(V); });
        return Values;
    };
    std::vector<double> lone, burstFirst, burstLast, intervals;
    std::vector<double> echoLateBefore;  // per interval: the simulator's lateness at the echo that began it
    int early = 0;
    for (size_t i = 0; i < cues.size(); ++i) early += fires[i] < cues[i].TimeMs;
    for (int i = 0; i < LoneCues; ++i)
        lone.push_back(fires[static_cast<size_t>(i)] - cues[static_cast<size_t>(i)].TimeMs);
    for (int b = 0; b < Bursts; ++b) {
        const size_t first = static_cast<size_t>(LoneCues + b * BurstSize);
        burstFirst.push_back(fires[first] - cues[first].TimeMs);
        burstLast.push_back(fires[first + BurstSize - 1] - cues[first].TimeMs);
        for (size_t k = 1; k < BurstSize; ++k) {
            const double interval = fires[first + k] - fires[first + k - 1];
            if (std::isnan(interval)) continue;
            intervals.push_back(interval);
            echoLateBefore.push_back(echoLate[first + k - 1]);
        }
    }
    lone = valid(lone);
    burstFirst = valid(burstFirst);
    burstLast = valid(burstLast);
    PrintFigure("fires that never reached the line", missing, "", 0, 0);
    const double sendMs = PauseMs + WireMs;
    PrintFigure("lone cues, lateness p50 (ms)", kvbench::Percentile(lone, 0.5), "ms", PauseMs, -1);
    PrintFigure("lone cues, lateness p99", kvbench::Percentile(lone, 0.99), "ms", PauseMs, 6);
    PrintFigure("lone cues, lateness max", Max(lone), "ms", PauseMs, 12);
    PrintFigure("cues fired early (all phases)", early, "", 0, 0);
    const auto phase = [zeroMs](int FromMs, int ToMs) {
        return std::pair{(zeroMs + FromMs) * 1000, (zeroMs + ToMs) * 1000};
    };
    const auto [loneFrom, loneTo] = phase(LoneStartMs, BurstStartMs);
    const auto [burstFrom, burstTo] = phase(BurstStartMs, DenseStartMs);
    // The machine's own stalls in the bursts, which no station avoids: the
    // targets of the burst allow for them.
    const std::vector<double> burstReference = reference.Between(burstFrom, burstTo);
    const double referenceP99 = kvbench::Percentile(burstReference, 0.99), referenceMax = Max(burstReference);
    const double burstLimit = PauseMs + (BurstSize - 1) * sendMs;  // the last send starts after nine whole sends
    PrintFigure("burst of 10, last cue, median", kvbench::Percentile(burstLast, 0.5), "ms", burstLimit, 56);
    PrintFigure("burst of 10, last cue, max", Max(burstLast), "ms", burstLimit, burstLimit + referenceMax + 1);
    // The last cue's lateness is the first's plus the nine intervals.
    PrintFigure("  its first cue, lateness p99", kvbench::Percentile(burstFirst, 0.99), "ms", PauseMs, -1);
    PrintFigure("  its first cue, lateness max", Max(burstFirst), "ms", PauseMs, -1);
    PrintFigure("interval between fires in a burst, median", kvbench::Percentile(intervals, 0.5), "ms", sendMs, 5.9);
    PrintFigure("interval between fires in a burst, p99", kvbench::Percentile(intervals, 0.99), "ms", sendMs,
                sendMs + referenceP99 + 0.5);
    PrintFigure("  reference in the bursts, p99", referenceP99, "ms", 0, -1);
    PrintFigure("  reference in the bursts, max", referenceMax, "ms", 0, -1);
    const double slowMs = sendMs + referenceP99;
    const auto slow = std::count_if(intervals.begin(), intervals.end(), [slowMs](double V) { return V > slowMs; });
    char slowName[64];
    std::snprintf(slowName, sizeof slowName, "  intervals over the wire + ref p99 (%.3f ms)", slowMs);
    PrintFigure(slowName, static_cast<double>(slow), "", -1, -1);
    // Over the p99 target after an echo that the line's simulator, a thread
    // on the same machine, wrote late: the line's tail, not the station's.
    const double targetMs = sendMs + referenceP99 + 0.5;
    int overTarget = 0, afterLateEcho = 0;
    for (size_t i = 0; i < intervals.size(); ++i) {
        if (intervals[i] <= targetMs) continue;
        ++overTarget;
        afterLateEcho += echoLateBefore[i] > 0.5;
    }
    PrintFigure("  intervals over the p99 target", overTarget, "", -1, -1);
    PrintFigure("    after an echo the simulator wrote > 0.5 ms late", afterLateEcho, "", -1, -1);
    const std::vector<double> burstEchoLate =
        valid({echoLate.begin() + LoneCues, echoLate.begin() + LoneCues + Bursts * BurstSize});
    PrintFigure("  simulator late at a fire's echo, bursts, p99", kvbench::Percentile(burstEchoLate, 0.99), "ms", 0,
                -1);
    PrintFigure("  simulator late at a fire's echo, bursts, max", Max(burstEchoLate), "ms", 0, -1);
    PrintFigure("show-started message after the zero", startedMs, "ms", -1, 0);
    PrintFigure("station CPU, dense show (% of a core)", dense.Percent, "%", -1, 6);
    PrintFigure("  its wake-ups per second", dense.WakeupsPerS, "/s", -1, -1);
    PrintFigure("station CPU, idle, 16 consoles polled", idle.Percent, "%", -1, 1);
    PrintFigure("  its wake-ups per second", idle.WakeupsPerS, "/s", -1, -1);
    PrintReference("lone cues", reference.Between(loneFrom, loneTo));
    PrintReference("bursts", burstReference);
#ifdef KV_STEP_STAMPS
    PrintStamps(stamps, {fires.begin() + LoneCues, fires.begin() + LoneCues + Bursts * BurstSize},
                {echoLate.begin() + LoneCues, echoLate.begin() + LoneCues + Bursts * BurstSize});
#endif
    return true;
}

// ------------------------------------------------------------------- --echo

// The simulator's echo: 7 bytes written to its terminal as the station's
// converter writes them, until the last of them is back.
void RunEcho() {
    TServedLine line;
    const int fd = ::open(line.Terminal().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::printf("cannot open %s\n", line.Terminal().c_str());
        return;
    }
    TReferenceThread reference;
    // Junk to the consoles (its CRC is wrong): nothing answers it.
    const uint8_t bytes[7] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    for (const int gapMs : {10, 100}) {
        std::vector<double> echo;
        const int64_t from = SteadyUs();
        for (int i = 0; i < (gapMs == 10 ? 1000 : 200); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            const int64_t written = SteadyUs();
            if (::write(fd, bytes, sizeof bytes) != sizeof bytes) continue;
            size_t have = 0;
            uint8_t back[64];
            while (have < sizeof bytes) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) break;
                const ssize_t n = ::read(fd, back, sizeof back);
                if (n > 0) have += static_cast<size_t>(n);
            }
            if (have == sizeof bytes) echo.push_back(static_cast<double>(SteadyUs() - written) / 1000.0);
        }
        std::printf("echo of 7 bytes, a write every %d ms (%zu echoes; a machine shared with other builds)\n", gapMs,
                    echo.size());
        PrintFigure("echo ends after the write, p50", kvbench::Percentile(echo, 0.5), "ms", WireMs, WireMs + 0.1);
        PrintFigure("echo ends after the write, p99", kvbench::Percentile(echo, 0.99), "ms", WireMs, WireMs + 1);
        PrintFigure("echo ends after the write, max", Max(echo), "ms", WireMs, -1);
        PrintReference("echoes", reference.Between(from, SteadyUs()));
    }
    ::close(fd);
}

// ------------------------------------------------------------------ --waits

// The wait before the change: naps of 50 µs while the end is further off than
// a nap can overshoot, then yields.
void NapWait(std::chrono::microseconds Length) {
    const auto until = Steady::now() + Length;
    while (Steady::now() < until) {
        if (until - Steady::now() > std::chrono::microseconds(200))
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        else
            ::sched_yield();
    }
}

double ThreadCpuUs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void RunWaits() {
    constexpr int waits = 2000;
    TReferenceThread reference;
    const auto measure = [](const char* Name, auto Wait) {
        std::vector<double> late;
        const double cpuFrom = ThreadCpuUs();
        for (int i = 0; i < waits; ++i) {
            const int64_t from = SteadyUs();
            Wait();
            late.push_back(static_cast<double>(SteadyUs() - from - 2000) / 1000.0);
            std::this_thread::sleep_for(std::chrono::microseconds(300));  // apart, as sends are
        }
        const double cpuPerWaitUs = (ThreadCpuUs() - cpuFrom) / waits;  // the gaps' one sleep each costs little
        std::printf("%s (%d waits of 2 ms; a machine shared with other builds)\n", Name, waits);
        PrintFigure("late p50", kvbench::Percentile(late, 0.5), "ms", 0, -1);
        PrintFigure("late p99", kvbench::Percentile(late, 0.99), "ms", 0, -1);
        PrintFigure("late max", Max(late), "ms", 0, -1);
        PrintFigure("processor time per wait", cpuPerWaitUs, "us", 0, -1);
    };
    const int64_t from = SteadyUs();
    measure("naps of 50 us", [] { NapWait(std::chrono::microseconds(2000)); });
    measure("the clock's SleepAwake", [] { kv::SleepAwake(2); });
    PrintReference("waits", reference.Between(from, SteadyUs()));
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (argc == 4 && std::strcmp(argv[1], "--station-child") == 0) return StationChild(argc, argv, argv[2], argv[3]);
    if (argc == 2 && std::strcmp(argv[1], "--echo") == 0) {
        RunEcho();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--waits") == 0) {
        RunWaits();
        return 0;
    }
    const int runs = argc == 2 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int good = 0;
    for (int run = 1; run <= runs; ++run) good += RunStation(run, self);
    std::printf("%d of %d runs measured%s\n", good, runs, anyMissed ? "; targets missed" : "");
    return good == runs ? 0 : 1;
}
