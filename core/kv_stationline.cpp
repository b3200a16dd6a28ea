// The rules of a shared line: which running codes are answered, which stop
// codes are answers, relays or stops.
#include "core/kv_stationline.h"

#include <algorithm>

#include "core/kv_encodings.h"
#include "platform/Clock.h"

namespace {

// The launch state a station's status answer carries while its show runs.
constexpr uint8_t StatusShowRuns = 2;

}  // namespace

TStationLine::TRunningCode TStationLine::HearRunningCode(const TPacket& Code, bool OwnShowRuns, bool ShowToldAfter) {
    const uint32_t now = kv::GetTickCount();
    TRunningCode result;
    result.FirstOfRun = !runSeen_ || now - lastRunCodeTick_ >= RunCodeGapMs;
    runSeen_ = true;
    lastRunCodeTick_ = now;
    // Whether it came from a show known to run is judged on what was known
    // before it: a show-started that follows it is a station that started
    // on it, and that station's answer is still an answer.
    const bool fromKnownShow = OtherShowRuns();
    while (!heard_.empty() && now - heard_.front().Tick >= AnswerWindowMs) heard_.pop_front();
    heard_.push_back({Code, now, fromKnownShow});
    result.Answer = !fromKnownShow && !ShowToldAfter && !OwnShowRuns;
    return result;
}

bool TStationLine::IsAnswer(const TPacket& StopCode) {
    const uint32_t now = kv::GetTickCount();
    return std::any_of(heard_.begin(), heard_.end(), [&](const THeardCode& Heard) {
        return !Heard.FromKnownShow && now - Heard.Tick < AnswerWindowMs && enc::SameTimeAndBus(Heard.Code, StopCode);
    });
}

void TStationLine::NoteOwnRunningCode(const TPacket& Code) { heard_.push_back({Code, kv::GetTickCount(), false}); }

void TStationLine::NoteOwnStopCode() {
    runSeen_ = false;  // the codes this station heard were a show it has stopped
    sentStopCode_ = true;
    lastStopCodeTick_ = kv::GetTickCount();
}

bool TStationLine::RelaysOwnStop(bool OwnShowRuns) const {
    return !OwnShowRuns && sentStopCode_ && kv::GetTickCount() - lastStopCodeTick_ < StopAnswerWindowMs;
}

void TStationLine::NoteShows(const TPacket& Packet) {
    if (enc::IsStopTimeCode(Packet)) {
        // Every station that hears a stop stops its show; one that went off
        // the line without its show-stopped message is forgotten here. The
        // run of codes it sent has ended too.
        shows_.reset();
        runSeen_ = false;
        return;
    }
    const auto message = enc::StationMessageOf(Packet);
    if (!message || message->From == OwnStationId) return;
    if (TellsOfAShow(Packet))
        shows_.set(message->From);
    else if (message->Code == enc::CodeShowStopped)
        shows_.reset(message->From);
}

bool TStationLine::TellsOfAShow(const TPacket& Packet) {
    const auto message = enc::StationMessageOf(Packet);
    if (!message || message->From == OwnStationId) return false;
    // A station whose show-started was missed is found by its status.
    return message->Code == enc::CodeShowStarted ||
           (message->Code == enc::CodeStatusAnswer && enc::StationStatusOf(Packet).WorkState == StatusShowRuns);
}
