#pragma once
// What a station hears of the others on a shared line, and the rules by
// which it answers running time codes and takes stop time codes. On the line
// with it are a remote control, which starts the stations with a running
// code and stops them with a stop code; other stations, idle, armed or
// running a show of their own, each on one or several of the same segments;
// and this station's own packets, whose echoes may come back late.
//
// The rules, each with the case it is for:
// 1. A running code is answered at once with its stop form (an armed station
//    answers before it starts), so that whoever sent it hears it was heard;
//    but never a code from a station's show known to run (its show-started
//    seen and no show-stopped or stop since, or its status answer
//    "running"), nor one after which such a message has already come in (a
//    show-started: that station started on it; a status answer "running":
//    the answer to this station's question as it came onto the line), nor
//    while this station's own show runs: the consoles follow the time code,
//    and the answer would stop that show. A station coming onto the line
//    asks every station for its status (TExtPlayer::AskStationShows), so
//    that a show which started before it is known.
// 2. A stop code with the time and bus of a running code heard less than
//    AnswerWindowMs before, which came from no show known to run (a remote
//    control's, or a station's not yet known), is a station's answer to that
//    code (rule 1): it stops no show, warns nobody and is not relayed. So the
//    answers of the stations to one remote start leave the shows that
//    started on it running. A stop after a known show's code (a station
//    stopping its show just after its periodic code), with another time, or
//    later, is a stop.
// 3. A stop code that comes less than StopAnswerWindowMs after this station
//    sent its own, with no show running here, is acted on like every stop,
//    but this station does not send its stop code again: it is another
//    station relaying that stop, and answering in turn would keep two
//    stations answering each other for ever.
// 4. A station that is not armed logs a run of running codes (codes less
//    than RunCodeGapMs apart: one show) once as not started.
//
// And in the port (core/kv_ports.h): a packet heard on several converters
// within TPort::RepeatWindowMs (a broadcast through segments shared with
// another station) is handed over once, so it draws one answer, one log line,
// one stop; a late echo of this station's own write is known by the writes
// it still owes, oldest first, however many came after it; and once this
// station's show has started it takes no stop code for an echo it owes
// (TPort::ForgetOwedStopCodes): it has sent none since, and a stop is never
// lost to the guess that it might be one.
#include <bitset>
#include <cstdint>
#include <deque>

#include "core/kv_ports.h"

class TStationLine {
public:
    // Rule 2. A station answers a code as soon as it is handed over: from
    // the code's last byte to the answer's first, through the tty driver,
    // p99 9 ms during a dense show and p99 16 ms, max 37 ms during a
    // scenario write (an exchange under way), then 3.6 ms on the line and
    // the hearer's own hand-over. 100 ms holds that with room, and stays
    // well under the 150 ms after which a remote control's stop must stop
    // every show, whatever time it carries.
    static constexpr uint32_t AnswerWindowMs = 100;
    // Rule 3.
    static constexpr uint32_t StopAnswerWindowMs = 2000;
    // Rule 4: a show's periodic codes come every second.
    static constexpr uint32_t RunCodeGapMs = 5000;

    // What a running code from the line calls for.
    struct TRunningCode {
        bool Answer = false;      // rule 1: send its stop form now
        bool FirstOfRun = false;  // rule 4: the first code of a run
    };
    // Rules 1 and 4: a running code heard now. OwnShowRuns: this station's
    // show runs; ShowToldAfter: a packet that tells of another station's show
    // has already come in after it.
    TRunningCode HearRunningCode(const TPacket& Code, bool OwnShowRuns, bool ShowToldAfter);
    // A packet telling that another station's show runs: its show-started,
    // or its status answer "running".
    static bool TellsOfAShow(const TPacket& Packet);
    // Rule 2: a stop code that answers a running code, and is no stop.
    bool IsAnswer(const TPacket& StopCode);
    // Rule 2 for a running code this station sent outside a show (the clock
    // test's): the other stations' answers to it are answers too.
    void NoteOwnRunningCode(const TPacket& Code);
    // Rule 3: this station has sent its stop code; and whether a stop heard
    // now relays it.
    void NoteOwnStopCode();
    bool RelaysOwnStop(bool OwnShowRuns) const;
    // The other stations' shows: every packet from the line that is not an
    // answer, after it was acted on.
    void NoteShows(const TPacket& Packet);
    bool OtherShowRuns() const { return shows_.any(); }

private:
    struct THeardCode {
        TPacket Code{};
        uint32_t Tick = 0;
        bool FromKnownShow = false;
    };

    std::bitset<256> shows_;        // stations whose show started and has not stopped
    std::deque<THeardCode> heard_;  // running codes of the last AnswerWindowMs
    uint32_t lastRunCodeTick_ = 0;
    bool runSeen_ = false;  // a run of codes is under way
    bool sentStopCode_ = false;
    uint32_t lastStopCodeTick_ = 0;
};
