// Four converters, one console on each segment, in virtual time: a converter
// keeps its number through unplugs, replugs and refusals, the others are read
// and reached as ever, a send to a missing one fails and its cue is logged as
// not sent, and the station's own late echo is never a stop from the line.
// The port thread's steps run on the test's thread: its poll (which finds a
// converter gone), its retry of the missing ones and its hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "platform/AudioOutput.h"
#include "sim/SimDevices.h"
#include "sim/SimLateEcho.h"
#include "tests/VirtualRig.h"
#include "utils/Logs.h"

namespace {

constexpr int Converters = 4;
constexpr uint8_t TimeCode = 0x90;

class TFourSegments : public kv_test::TVirtualRig {
public:
    TFourSegments() {
        for (int i = 0; i < Converters; ++i) Driver.AddConverter();
        OpenPort(16);
        Controls = std::make_unique<TControls>(*Port);
        Port->OnPacket = [this](const TPacket& Packet, int From) {
            Controls->HandlePacket(Packet, From);
            Player->HandlePacket(Packet);
        };
        LogDisabled = true;
        kv::SetDebugOutputSink([this](const std::string& Line) { LogLines.push_back(Line); });
        kv::SetAudioOutputFactory(kv::MakeNullAudioOutput);
        Player = std::make_unique<TExtPlayer>(*Port, *Controls);
        Player->Scenario = &Scenario;
        Player->OnRemoteStop = [this] { ++RemoteStops; };
        // Console i + 1 on converter i's segment, found there as by a search.
        for (int i = 0; i < Converters; ++i) {
            Consoles.push_back(std::make_unique<kv::TSimConsole>(Line, Driver.Segment(i), i + 1,
                                                                 kv::TSimConsoleKind::Ordinary, 0x268, 64));
            Controls->AddDevice(i + 1, i);
        }
        Player->WorkState = WorkArmed;
    }
    ~TFourSegments() {
        Player.reset();
        kv::SetAudioOutputFactory(nullptr);
        kv::SetDebugOutputSink(nullptr);
    }

    // Virtual time in steps of a millisecond, with the port thread's work:
    // its poll and hand-over at every step, a retry every 100 ms.
    void Advance(uint32_t Ms) {
        for (uint32_t i = 0; i < Ms; ++i) {
            Timers.AdvanceBy(1);
            Line.Run(0);
            HandOver();
            if (Clock.TickCount() - lastRetry_ >= 100) {
                Port->RetryMissing();
                lastRetry_ = Clock.TickCount();
            }
        }
    }

    // A stop time code from a remote control on converter i's segment.
    void StopFromTheLine(int i, int Time = 777) {
        TPacket stop;
        BytesToPacket({TimeCode, static_cast<uint8_t>(Time >> 16), static_cast<uint8_t>(Time >> 8), 0,
                       static_cast<uint8_t>(Time), 0},
                      stop);
        Line.TransmitNow(Remote(i), kv::SimFrame(stop));
    }

    // The fire packets that reached each console, and those on a segment
    // whose console they do not address.
    int FiresOn(int i) const { return static_cast<int>(Consoles[static_cast<size_t>(i)]->Fires.size()); }
    int MisdirectedFires() {
        int wrong = 0;
        for (const kv::TSimFrame& frame : Line.Frames())
            if (frame.Bytes.size() == 7 && frame.Bytes[0] == 0x84 && frame.Bytes[5] != frame.Segment + 1) ++wrong;
        return wrong;
    }
    int LogCount(const std::string& Prefix) const {
        return static_cast<int>(std::count_if(LogLines.begin(), LogLines.end(),
                                              [&](const std::string& l) { return l.rfind(Prefix, 0) == 0; }));
    }

    std::unique_ptr<TControls> Controls;
    std::vector<std::unique_ptr<kv::TSimConsole>> Consoles;
    TProjectList Scenario;
    std::unique_ptr<TExtPlayer> Player;
    std::vector<std::string> LogLines;
    int RemoteStops = 0;

private:
    struct TSilent final : kv::ISimEndpoint {
        void OnByte(kv::TSimLine&, uint8_t, uint64_t, int) override {}
    };
    int Remote(int i) {
        if (remotes_[static_cast<size_t>(i)] == 0)
            remotes_[static_cast<size_t>(i)] = Line.Attach(Driver.Segment(i), silent_, "remote");
        return remotes_[static_cast<size_t>(i)];
    }
    TSilent silent_;
    std::array<int, Converters> remotes_{};
    uint32_t lastRetry_ = 0;
};

TEST(ConverterSlots, AnUnpluggedConverterKeepsItsNumberAndTheOthersKeepTheirSegments) {
    for (int gone = 0; gone < Converters; ++gone) {
        TFourSegments rig;
        rig.Driver.Unplug(gone);
        rig.Advance(5);  // the poll finds it gone
        EXPECT_FALSE(rig.Port->CommPort->IsOpen(gone));
        EXPECT_EQ(rig.Port->OpenConverterCount(), Converters - 1);
        EXPECT_EQ(rig.Port->ConverterCount(), Converters);
        rig.Advance(300);  // retries of the missing one: the listing shrank meanwhile
        for (int i = 0; i < Converters; ++i) {
            const TFireOutcome outcome = rig.Player->FireChannel(i + 1, 3, TFireAction::Send, TFireSource::Scenario);
            rig.Advance(5);
            EXPECT_EQ(outcome, i == gone ? TFireOutcome::NotSent : TFireOutcome::Confirmed) << "console " << i + 1;
            EXPECT_EQ(rig.FiresOn(i), i == gone ? 0 : 1) << "console " << i + 1;
        }
        EXPECT_EQ(rig.MisdirectedFires(), 0);
        EXPECT_EQ(rig.LogCount("Запуск, пульт: "), Converters - 1);
        const std::string notSent = "Запуск не отправлен, пульт: " + std::to_string(gone + 1) +
                                    ", канал: 4, преобразователь: " + std::to_string(gone + 1) + " (converter " +
                                    std::to_string(gone) + ")";
        EXPECT_EQ(std::count(rig.LogLines.begin(), rig.LogLines.end(), notSent), 1) << notSent;
        // A stop says which segment it did not reach, and only that one.
        rig.Player->Stop(TSoundOnStop::KeepPlaying);
        const std::string converter =
            ", преобразователь: " + std::to_string(gone + 1) + " (converter " + std::to_string(gone) + ")";
        for (const std::string what :
             {"Команда остановки не отправлена", "Сообщение об остановке показа не отправлено"})
            EXPECT_EQ(std::count(rig.LogLines.begin(), rig.LogLines.end(), what + converter), 1) << what;
        EXPECT_EQ(rig.LogCount("Команда остановки не отправлена"), 1);
        // A command to it fails too, with the exchange's code.
        double value = 0;
        EXPECT_EQ(rig.Port->MeasureChannel(gone + 1, 0, value, gone, -1), PortNotOpen);

        // Back within a retry, in its old slot, and reached.
        rig.Driver.Replug(gone);
        rig.Advance(110);
        EXPECT_TRUE(rig.Port->CommPort->IsOpen(gone));
        EXPECT_EQ(rig.Player->FireChannel(gone + 1, 5, TFireAction::Send, TFireSource::Scenario),
                  TFireOutcome::Confirmed);
        rig.Advance(5);
        EXPECT_EQ(rig.FiresOn(gone), 1);
        EXPECT_EQ(rig.MisdirectedFires(), 0);
    }
}

// A hub that resets: all four lost, back one by one in every order. Each
// comes back into its own slot, without a search.
TEST(ConverterSlots, AfterAHubResetEveryConverterComesBackIntoItsSlot) {
    std::array<int, Converters> order{0, 1, 2, 3};
    do {
        TFourSegments rig;
        for (int i = 0; i < Converters; ++i) rig.Driver.Unplug(i);
        rig.Advance(5);
        EXPECT_FALSE(rig.Port->Connected());
        for (int i : order) {
            rig.Driver.Replug(i);
            rig.Advance(150);
            EXPECT_TRUE(rig.Port->CommPort->IsOpen(i));
        }
        for (int i = 0; i < Converters; ++i)
            EXPECT_EQ(rig.Player->FireChannel(i + 1, 0, TFireAction::Send, TFireSource::Scenario),
                      TFireOutcome::Confirmed);
        rig.Advance(5);
        for (int i = 0; i < Converters; ++i) EXPECT_EQ(rig.FiresOn(i), 1) << "console " << i + 1;
        EXPECT_EQ(rig.MisdirectedFires(), 0);
    } while (std::next_permutation(order.begin(), order.end()));
}

// A converter listed but busy (another program holds it): it keeps its slot
// without a handle, the others are neither reopened nor purged, and a stop
// from the line on another converter is acted on at once.
TEST(ConverterSlots, ABusyConverterCostsTheOthersNothing) {
    TFourSegments rig;
    rig.Driver.Unplug(1);
    rig.Driver.SetFaults(1, {.WontOpen = true});
    rig.Advance(5);
    rig.Driver.Replug(1);
    const int opens = rig.Driver.Calls("Open"), purges = rig.Driver.Calls("Purge");
    rig.Advance(1000);
    EXPECT_FALSE(rig.Port->CommPort->IsOpen(1));
    EXPECT_EQ(rig.Driver.Calls("Open") - opens, 10);  // only the busy one, every 100 ms
    EXPECT_EQ(rig.Driver.Calls("Purge"), purges);
    for (int stop = 0; stop < 10; ++stop) {
        rig.Player->Play(0);
        ASSERT_TRUE(rig.Player->IsRunning());
        const uint32_t sent = rig.Clock.TickCount();
        rig.StopFromTheLine(0, stop);
        while (rig.Player->IsRunning() && rig.Clock.TickCount() - sent < 200) rig.Advance(1);
        EXPECT_FALSE(rig.Player->IsRunning());
        EXPECT_LE(rig.Clock.TickCount() - sent, 50u) << "stop " << stop;
    }
    EXPECT_EQ(rig.RemoteStops, 10);
}

// A fire whose echo does not come back may be stuck in its converter, where
// the next write's purge drops it: it stays fired (it may have gone out), but
// is logged as not confirmed, never as fired; the other converters' are fired.
TEST(ConverterSlots, AFireWithoutItsEchoIsLoggedAsNotConfirmed) {
    TFourSegments rig;
    rig.Driver.SetFaults(1, {.NoEcho = true});
    for (int i = 0; i < Converters; ++i) {
        EXPECT_EQ(rig.Player->FireChannel(i + 1, 3, TFireAction::Send, TFireSource::Scenario),
                  i == 1 ? TFireOutcome::Unconfirmed : TFireOutcome::Confirmed);
        rig.Advance(5);
    }
    EXPECT_EQ(rig.LogCount("Запуск, пульт: "), Converters - 1);
    EXPECT_EQ(std::count(rig.LogLines.begin(), rig.LogLines.end(), "Запуск не подтверждён, пульт: 2, канал: 4"), 1);
    EXPECT_EQ(rig.Player->JournalCount, Converters);
}

// Equal cues go out back to back: what follows a fire (its log line, the
// window's notice) waits until the burst's last send. Then every fire is
// logged, in the order they fired, with its outcome: fired, not confirmed (no
// echo) or not sent (its converter missing). A stop heard between two cues
// stops the burst there, and the fires before it are logged before the stop.
TEST(ConverterSlots, ABurstIsLoggedAfterItsLastSendWithEveryOutcomeInOrder) {
    const std::vector<std::string> fireLines = {
        "Запуск, пульт: 1, канал: 1", "Запуск не подтверждён, пульт: 2, канал: 2",
        "Запуск не отправлен, пульт: 3, канал: 3, преобразователь: 3 (converter 2)", "Запуск, пульт: 4, канал: 4",
        "Запуск, пульт: 1, канал: 5"};
    for (const bool stopInside : {false, true}) {
        TFourSegments rig;
        rig.Driver.SetFaults(1, {.NoEcho = true});
        rig.Driver.Unplug(2);
        rig.Advance(5);  // the poll finds it gone
        int channel = 0;
        for (const int console : {1, 2, 3, 4, 1}) {
            TProjectItem cue;
            cue.Time = 300;
            cue.Console = console;
            cue.Channel = channel++;
            rig.Scenario.Add(cue);
        }
        rig.Player->OnRemoteStop = [&] { Log("stop heard"); };
        std::vector<size_t> linesAtSend;
        rig.Port->OnSend = [&](const TPacket& Packet) {
            if (Packet[0] != 0x84) return;
            linesAtSend.push_back(rig.LogLines.size());
            // Heard while the second cue waits for its echo, which never comes.
            if (stopInside && linesAtSend.size() == 1) rig.StopFromTheLine(1);
        };
        std::vector<int> notices;  // console of each fire the window was told of, with the lines then
        rig.Player->OnChannelFired = [&](int32_t Console, int32_t) {
            notices.push_back(Console);
            EXPECT_EQ(rig.LogCount("Запуск"), stopInside ? 2 : 5);
        };
        const size_t before = rig.LogLines.size();
        rig.Player->Play(0);
        rig.Advance(1000);
        ASSERT_FALSE(rig.Player->IsRunning());

        const size_t sent = stopInside ? 2 : 5;
        EXPECT_EQ(linesAtSend, std::vector<size_t>(sent, before)) << "a log line between two sends";
        std::vector<std::string> logged;
        for (size_t i = before; i < rig.LogLines.size(); ++i)
            if (rig.LogLines[i].rfind("Запуск", 0) == 0 || rig.LogLines[i] == "stop heard")
                logged.push_back(rig.LogLines[i]);
        std::vector<std::string> expected(fireLines.begin(), fireLines.begin() + static_cast<ptrdiff_t>(sent));
        if (stopInside) expected.emplace_back("stop heard");
        EXPECT_EQ(logged, expected) << (stopInside ? "stop inside the burst" : "whole burst");
        EXPECT_EQ(notices, (stopInside ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 4, 1}));
        EXPECT_EQ(rig.Player->JournalCount, stopInside ? 2 : 4);
    }
}

// A stop from a segment the burst does not fire on, sent on the line as the
// first fire's echo is back and so heard during the second send, stops the
// burst before its third cue: between two cues the burst reads every
// converter itself, and no poll of the port thread's (none runs inside the
// burst here) is needed for it. The converters stay the burst's from one
// fire to the next.
TEST(ConverterSlots, AStopFromAnotherSegmentStopsTheBurstBeforeItsNextCue) {
    TFourSegments rig;
    for (int channel = 0; channel < 3; ++channel) {
        TProjectItem cue;
        cue.Time = 300;
        cue.Console = 1;
        cue.Channel = channel;
        rig.Scenario.Add(cue);
    }
    std::vector<unsigned> releasesAtSend;  // how often the converters were let go of, at each fire
    rig.Port->OnSend = [&](const TPacket& Packet) {
        if (Packet[0] != 0x84) return;
        releasesAtSend.push_back(rig.Port->IOLock.Releases());
        if (releasesAtSend.size() == 1) rig.StopFromTheLine(3);
    };
    rig.Player->Play(0);
    rig.Advance(1000);
    EXPECT_FALSE(rig.Player->IsRunning());
    EXPECT_EQ(rig.RemoteStops, 1);
    EXPECT_EQ(rig.FiresOn(0), 2) << "a cue went out after the stop was heard";
    ASSERT_EQ(releasesAtSend.size(), 2u);
    EXPECT_EQ(releasesAtSend[1], releasesAtSend[0]) << "the converters were let go of between two fires";
}

// The station's own stop time code, echoed late by its converter while the
// station polls its console every 250 ms (each poll owing an echo too), is
// not a stop from the line: no external stop and no second stop code; a real
// one in the same moment is.
TEST(ConverterSlots, ALateEchoOfTheStationsOwnStopIsNoStopFromTheLine) {
    for (uint64_t lateMs : {60, 200, 2000, 2500}) {
        TFourSegments rig;
        rig.Driver.SetFaults(0, {.NoEcho = true});
        kv::TSimLateEcho late(rig.Line, rig.Driver.Segment(0), rig.Driver.EndpointId(0), lateMs * 1000);
        rig.Player->Play(0);
        rig.Line.ClearFrames();
        rig.Player->Stop(TSoundOnStop::KeepPlaying);  // the stop time code goes out on every converter
        for (uint32_t waited = 0; waited < lateMs + 100; waited += 250) {
            rig.Controls->GetItem(0)->ReadStatus();
            rig.Advance(250);
        }
        EXPECT_EQ(rig.RemoteStops, 0) << lateMs << " ms";
        EXPECT_EQ(rig.Port->OpenConverterCount(), Converters);
        size_t ownStops = 0;
        for (const kv::TSimFrame& frame : rig.Line.Frames())
            ownStops += frame.Sender == rig.Driver.EndpointId(0) && frame.Bytes[0] == TimeCode && frame.Bytes[3] == 0;
        EXPECT_EQ(ownStops, 1u) << lateMs << " ms";

        // Sent again, echoed late again, with a real stop arriving as the echo does.
        rig.Player->Play(0);
        rig.Player->Stop(TSoundOnStop::KeepPlaying);
        rig.Advance(static_cast<uint32_t>(lateMs) - 5);
        rig.StopFromTheLine(0, 4242);
        rig.Advance(100);
        EXPECT_EQ(rig.RemoteStops, 1) << lateMs << " ms";
    }
}

// An echo that never comes is owed for a while only: later, a packet from
// the line with the very same bytes (another's stop with the same time) is
// acted on; within that while, one copy is taken for the echo.
TEST(ConverterSlots, AnEchoThatNeverCameHidesNothingForLong) {
    TFourSegments rig;
    rig.Driver.SetFaults(0, {.NoEcho = true});
    rig.Player->Play(0);
    rig.Line.ClearFrames();
    rig.Player->Stop(TSoundOnStop::KeepPlaying);
    std::vector<uint8_t> own;
    for (const kv::TSimFrame& frame : rig.Line.Frames())
        if (frame.Sender == rig.Driver.EndpointId(0) && frame.Bytes[0] == TimeCode) own = frame.Bytes;
    ASSERT_EQ(own.size(), 7u);
    struct TSilent final : kv::ISimEndpoint {
        void OnByte(kv::TSimLine&, uint8_t, uint64_t, int) override {}
    } remote;
    const int id = rig.Line.Attach(rig.Driver.Segment(0), remote, "remote");
    rig.Advance(1000);
    rig.Line.TransmitNow(id, own);  // as the late echo: taken for it
    rig.Advance(50);
    EXPECT_EQ(rig.RemoteStops, 0);
    rig.Player->Play(0);
    rig.Player->Stop(TSoundOnStop::KeepPlaying);
    rig.Advance(TPort::OwedEchoMs + 100);
    rig.Line.TransmitNow(id, own);  // long after: a stop from the line
    rig.Advance(50);
    EXPECT_EQ(rig.RemoteStops, 1);
    rig.Line.Detach(id);
}

// Random unplugs, replugs and refusals of the four converters while a show
// runs: no packet goes to a wrong segment, no stop from the line on an open
// converter is lost, and no cue is logged as fired that did not go out.
TEST(ConverterSlots, RandomFaultsDuringAShowNeverMisfireOrLoseAStop) {
    std::mt19937 random(2407);
    int stops = 0, notSent = 0, sentAll = 0;
    for (int run = 0; run < 1000; ++run) {
        TFourSegments rig;
        for (int cue = 0; cue < 12; ++cue) {
            TProjectItem item;
            item.Time = 50 + cue * 40;
            item.Console = cue % Converters + 1;
            item.Channel = cue;
            rig.Scenario.Add(item);
        }
        rig.Player->Play(0);
        const int stopAt = static_cast<int>(random() % 700);
        int stopOn = -1;
        uint32_t stopSent = 0;
        for (int ms = 0; ms < 700 && rig.Player->IsRunning(); ms += 10) {
            const int i = static_cast<int>(random() % Converters);
            switch (random() % 8) {
                case 0: rig.Driver.Unplug(i); break;
                case 1: rig.Driver.Replug(i); break;
                case 2: {
                    kv::TSimConverterFaults faults = rig.Driver.Faults(i);
                    faults.WontOpen = !faults.WontOpen;
                    rig.Driver.SetFaults(i, faults);
                    break;
                }
                default: break;
            }
            if (stopOn < 0 && ms >= stopAt) {
                rig.Advance(1);  // the poll has seen what changed
                for (int k = 0; k < Converters && stopOn < 0; ++k)
                    if (rig.Port->CommPort->IsOpen(k) && !rig.Driver.Faults(k).Unplugged) stopOn = k;
                if (stopOn >= 0) {
                    rig.StopFromTheLine(stopOn);
                    stopSent = rig.Clock.TickCount();
                }
            }
            rig.Advance(10);
        }
        rig.Advance(50);
        ASSERT_EQ(rig.MisdirectedFires(), 0) << "run " << run;
        if (stopOn >= 0) {
            ASSERT_FALSE(rig.Player->IsRunning()) << "run " << run;
            ASSERT_EQ(rig.RemoteStops, 1) << "run " << run << ", stop on converter " << stopOn << " at " << stopSent;
        }
        // Every cue logged as fired reached its console; every one logged as
        // not sent did not.
        int fired = 0;
        for (int i = 0; i < Converters; ++i) fired += rig.FiresOn(i);
        ASSERT_EQ(rig.LogCount("Запуск, пульт: "), fired) << "run " << run;
        ASSERT_EQ(rig.LogCount("Запуск, пульт: ") + rig.LogCount("Запуск не отправлен"),
                  static_cast<int>(rig.Player->NextIndex))
            << "run " << run;
        stops += stopOn >= 0;
        notSent += rig.LogCount("Запуск не отправлен");
        sentAll += fired;
    }
    // The runs did what they are for: stops on open converters, cues sent
    // and cues that found their converter missing.
    EXPECT_GT(stops, 500);
    EXPECT_GT(notSent, 1000);
    EXPECT_GT(sentAll, 1000);
}

}  // namespace
