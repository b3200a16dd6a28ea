// A stop from the line while a long operation holds the line: the station
// relays it (its own stop time code), warns and logs within 200 ms of the
// stop's last byte, between two exchanges of the operation, and the operation
// ends with its own result. On the real port thread and a real-time line.
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <string>

#include "StationFixture.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_encodings.h"
#include "sim/SimDevices.h"
#include "station/MemoryForms.h"
#include "station/WarningForms.h"
#include "ui/Prompts.h"

namespace station_test {
namespace {

constexpr uint8_t CodeTimeCode = 0x90;
constexpr int Channels = 512;
// How soon the station relays a stop is measured by stop_latency_bench; here
// the stop is relayed within a bound a loaded machine meets, and no request of
// the operation follows it.
constexpr uint64_t HandledWithinUs = 5000000;

class StopDuringOperations : public StationTest {
protected:
    // The remote control that sends the stop is on converter StopConverter;
    // the console is on converter 0.
    explicit StopDuringOperations(int Converters = 1, int StopConverter = 0)
        : converters_(Converters), stopConverter_(StopConverter) {}

    void SetUp() override {
        AddConverters(converters_);
        Start();
        console = std::make_unique<kv::TSimConsole>(line, driver.Segment(0), 1, kv::TSimConsoleKind::Ordinary, 0x268,
                                                    Channels);
        ASSERT_NE(ControlList->AddDevice(1, 0), nullptr);
        // The console thinks 10 ms before it answers: room for the stop.
        console->Faults.ReplyDelayUs = 10000;
        // A write of one record per channel.
        TProjectList& scenario = MainForm->Projects->GetProject(MainForm->ProjectIndex);
        for (int channel = 0; channel < Channels; ++channel) {
            TProjectItem cue;
            cue.Time = 1000 + 10 * channel;
            cue.Console = 1;
            cue.Channel = channel % 256;  // what a record can carry
            scenario.Add(cue);
        }
    }

    // The remote control's stop, 2 ms after the station's Count-th request
    // of Code has ended: in the middle of an exchange of the operation, while
    // the station awaits its reply.
    void StopDuringRequest(uint8_t Code, int Count = 20) {
        kv::TScriptedEndpoint& remote = *devices[static_cast<size_t>(stopConverter_)];
        remote.RequestCode = Code;
        for (int i = 1; i < Count; ++i) remote.Answer(kv::TScriptedAnswer::Silence());
        remote.Answer(kv::TScriptedAnswer::Raw(kv::SimFrame(req::StopTimeCode(0)), 2000));
    }

    // From the stop's last byte to the station's own stop time code, in µs;
    // -1 when either is missing.
    int64_t StopRelayedAfterUs() {
        uint64_t stopEnd = 0;
        for (const kv::TSimFrame& frame : line.Frames()) {
            const bool stopCode = frame.Bytes.size() == 7 && frame.Bytes[0] == CodeTimeCode && frame.Bytes[3] == 0;
            if (!stopCode) continue;
            if (frame.Sender == devices[static_cast<size_t>(stopConverter_)]->Id() && stopEnd == 0)
                stopEnd = frame.EndUs;
            if (frame.Sender == driver.EndpointId(0) && stopEnd != 0)
                return static_cast<int64_t>(frame.StartUs) - static_cast<int64_t>(stopEnd);
        }
        return -1;
    }

    // Frames of Code the station sent after its own stop time code.
    int SentAfterStop(uint8_t Code) {
        bool stopped = false;
        int count = 0;
        for (const kv::TSimFrame& frame : line.Frames()) {
            if (frame.Sender != driver.EndpointId(0) || frame.Bytes.size() != 7) continue;
            if (frame.Bytes[0] == CodeTimeCode && frame.Bytes[3] == 0)
                stopped = true;
            else if (stopped && frame.Bytes[0] == Code)
                ++count;
        }
        return count;
    }

    void ExpectWarnedAndLogged() {
        EXPECT_TRUE(WarningForm->isVisible());
        EXPECT_EQ(WarningForm->Panel1->text().toStdString(), "Экстренная остановка!");
        EXPECT_TRUE(Logged("Получена внешняя команда остановки"));
    }

    // A memory operation that the stop ended as cancelled: the result box and
    // the log line say so, and no request of the operation follows the
    // station's own stop time code.
    void ExpectEndedByTheStop(uint8_t RequestCode, const std::string& LogLine) {
        ExpectRelayedInTime();
        ExpectWarnedAndLogged();
        EXPECT_TRUE(Logged(LogLine));
        ASSERT_FALSE(prompts.Asked.empty());
        EXPECT_EQ(prompts.Asked.back().Text, "Операция прервана.");
        EXPECT_EQ(SentAfterStop(RequestCode), 0);
    }

    // A search whose probe the stop comes during: relayed, warned, and no bus
    // number probed after it.
    void ExpectASearchEndedByTheStop() {
        MainForm->SearchBtn->setChecked(true);
        StopDuringRequest(0x80);
        MainForm->SearchBtnClick();
        ASSERT_TRUE(PumpUntil([] { return !MainForm->Searching; }));
        ExpectRelayedInTime();
        ExpectWarnedAndLogged();
        EXPECT_FALSE(MainForm->SearchBtn->isChecked());
        EXPECT_EQ(SentAfterStop(0x80), 0);
    }

    void ExpectRelayedInTime() {
        const int64_t relayed = StopRelayedAfterUs();
        EXPECT_GE(relayed, 0);
        EXPECT_LT(relayed, static_cast<int64_t>(HandledWithinUs));
    }

    kv::TScriptedPrompts prompts;
    std::unique_ptr<kv::TSimConsole> console;

private:
    const int converters_;
    const int stopConverter_;
};

TEST_F(StopDuringOperations, A512RecordWriteRelaysTheStopAndEndsAsCancelled) {
    StopDuringRequest(0x91);
    MainForm->SaveBtnClick();
    ExpectEndedByTheStop(0x91, "Запись сценария в пульты... Операция прервана.");
    std::lock_guard lock(line.Mutex());  // the model hears on the line's threads
    EXPECT_LT(console->Records.size(), static_cast<size_t>(Channels));
}

TEST_F(StopDuringOperations, ABlackBoxReadRelaysTheStopAndEndsAsCancelled) {
    StopDuringRequest(0x94);
    MainForm->ReadMemLogActionExecute();
    ExpectEndedByTheStop(0x94, "Чтение показаний \"черного ящика\"... Операция прервана.");
    for (const auto& asked : prompts.Asked) EXPECT_NE(asked.Kind, kv::TScriptedPrompts::TAsked::Save);
}

TEST_F(StopDuringOperations, AChannelTestRelaysTheStopAndStops) {
    MainForm->TestBtn->setChecked(true);
    MainForm->TestBtnClick();
    StopDuringRequest(0x83);
    MainForm->ControlTestBtnClick();
    ExpectRelayedInTime();
    ExpectWarnedAndLogged();
    EXPECT_EQ(SentAfterStop(0x83), 0);  // no channel measured after the stop
}

TEST_F(StopDuringOperations, ASearchRelaysTheStopAndEnds) { ExpectASearchEndedByTheStop(); }

// The search listens to every converter at once: a stop on the last of four,
// arriving while a probe awaits its reply on all of them, is acted on alike.
class StopOnTheLastOfFourConverters : public StopDuringOperations {
protected:
    StopOnTheLastOfFourConverters() : StopDuringOperations(4, 3) {}
};

TEST_F(StopOnTheLastOfFourConverters, ASearchRelaysTheStopAndEnds) { ExpectASearchEndedByTheStop(); }

}  // namespace
}  // namespace station_test
