// The writer's converter opening, its one-pass search and its loader.
#include <algorithm>
#include <system_error>
#include <vector>

#include "core/kv_encodings.h"

#include "prepare/WriterScenario.h"
#include "prepare/WriterSearch.h"
#include "tests/prepare/WriterFixture.h"

using WriterPortTest = WriterFixture;

// Opening must leave the converter at 19200 baud with a 20 ms read timeout, purged at least twice,
// and must not touch DTR or RTS.
TEST_F(WriterPortTest, OpensAndPurgesWithoutTouchingDtrOrRts) {
    EXPECT_TRUE(port->Connected());
    EXPECT_EQ(port->ConverterCount(), 1);
    EXPECT_TRUE(driver.IsOpen(converter));
    EXPECT_EQ(driver.Baud(converter), 19200u);
    EXPECT_EQ(driver.ReadTimeoutMs(converter), 20u);
    EXPECT_GE(driver.Calls("Purge"), 2);
    EXPECT_EQ(driver.Calls("SetDtr"), 0);
    EXPECT_EQ(driver.Calls("ClrRts"), 0);
}

TEST_F(WriterPortTest, NoConverterLeavesThePortClosed) {
    // With the converter unplugged, Reconnect must fail and open nothing.
    driver.Unplug(converter);
    EXPECT_FALSE(port->Reconnect());
    EXPECT_EQ(port->OpenConverterCount(), 0);
    EXPECT_EQ(port->ConverterCount(), 1);  // it keeps its number for when it comes back
}

// The writer's port opens its converter its own way but keeps what the
// converter received ahead of a send for the parser, as the station's port
// does: a stop that came in unread is not lost to the send.
TEST_F(WriterPortTest, WhatArrivedAheadOfASendIsKeptForTheParser) {
    struct TSilent final : kv::ISimEndpoint {
        void OnByte(kv::TSimLine&, uint8_t, uint64_t, int) override {}
    } stranger;
    // The endpoint ignores every byte, so its only part is to put a stop frame on the segment,
    // which the line delivers before the writer sends anything.
    line.TransmitNow(line.Attach(segment, stranger, "stranger"), kv::SimFrame(req::StopTimeCode(12300)));
    line.Run(5000);
    std::vector<TPacket> heard;
    port->OnPacket = [&](const TPacket& Packet, int) { heard.push_back(Packet); };
    // The send goes out first and HandOver delivers only afterwards, yet the stop must still reach
    // OnPacket exactly once.
    ASSERT_EQ(port->SendPacket(req::ReadVersion(99), 0), PortOk);
    HandOver();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], req::StopTimeCode(12300));
}

using WriterSearchTest = WriterFixture;

TEST_F(WriterSearchTest, OnePassOverZeroTo254FindsWhatTheListTakes) {
    kv::TSimRemoteControl remote(line, segment, 0x146);
    AddConsole(5);
    AddConsole(199, 0x140);
    AddConsole(210);  // no device kind has this number
    AddConsole(255);  // never asked
    kv::TSimRadioModule radio(line, segment, 254, 0x100);
    TControls list(*port);
    std::vector<std::pair<int, int>> progress;
    list.OnSearchProgress = [&](int Percent, int Number) { progress.emplace_back(Percent, Number); };

    // Four are found: the remote at 0, consoles 5 and 199, and the radio module at 254. Number 210
    // answers to no kind, and 255 lies past the pass.
    EXPECT_EQ(SearchAll(list, *port), 4);
    ASSERT_NE(list.FindByNumber(0), nullptr);
    EXPECT_NE(dynamic_cast<TRemoteControl*>(list.FindByNumber(0)), nullptr);
    EXPECT_NE(list.FindByNumber(5), nullptr);
    EXPECT_NE(list.FindByNumber(199), nullptr);
    EXPECT_NE(dynamic_cast<TRadioModule*>(list.FindByNumber(254)), nullptr);
    EXPECT_EQ(list.FindByNumber(210), nullptr);
    EXPECT_EQ(list.FindByNumber(255), nullptr);
    // consoles[3], the one at 255, must have received no request.
    EXPECT_TRUE(consoles[3]->Requests.empty());

    // One pass over the numbers in order (a device found is asked again by
    // its refresh right after).
    std::vector<int> expected(255);
    for (int n = 0; n < 255; ++n) expected[n] = n;
    std::vector<int> asked = QueriedNumbers();
    // std::unique folds only neighbouring repeats. The refresh that re-asks a found number right
    // away therefore vanishes, while a number asked out of order would survive and break the
    // match.
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    EXPECT_EQ(asked, expected);

    ASSERT_EQ(progress.size(), 255u);
    EXPECT_EQ(progress[0], std::make_pair(0, 0));
    EXPECT_EQ(progress[1], std::make_pair(0, 1));
    EXPECT_EQ(progress[128], std::make_pair(50, 128));  // 50.196
    EXPECT_EQ(progress[254], std::make_pair(100, 254));
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);
}

TEST_F(WriterSearchTest, AnEmptyLineEmptiesTheListAndCostsEveryWindow) {
    AddConsole(7);
    TControls list(*port);
    ASSERT_EQ(SearchAll(list, *port), 1);
    // Console 7 falls silent after the first search, so the second search must drop it rather than
    // keep the list it had.
    consoles[0]->Faults.Silent = true;
    const uint32_t start = clock.TickCount();
    EXPECT_EQ(SearchAll(list, *port), 0);
    EXPECT_EQ(list.Count(), 0);
    // With nothing answering, each number costs at least 70 ticks, 255 × 70 = 17850 in all.
    EXPECT_GE(clock.TickCount() - start, 255u * 70);
}

TEST_F(WriterSearchTest, ACorruptOrLateAnswerIsSkipped) {
    AddConsole(3).Faults.CorruptNext = 1;
    AddConsole(4).Faults.LateNext = 1;
    AddConsole(6);
    TControls list(*port);
    // Only console 6 counts: the corrupt answer from 3 and the late one from 4 are skipped.
    EXPECT_EQ(SearchAll(list, *port), 1);
    EXPECT_NE(list.FindByNumber(6), nullptr);
}

using WriterLoaderTest = WriterFixture;

TEST_F(WriterLoaderTest, LoadsSortedAndKeepsNoName) {
    TProjectList list;
    list.Name = "old.txt";
    // Times are seconds read into milliseconds, so 1.5 becomes 1500. The cues come back ordered by
    // time: the 1.5 s cue written second comes first, and of the two 5 s cues console 3 precedes
    // 4.
    ASSERT_EQ(LoadWriterScenario(ScenarioFile("5 3 2 Залп\n1.5 3 1\n5 4 1\n"), list), 0);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetItem(0).Time, 1500);
    EXPECT_EQ(list.GetItem(1).Console, 3);
    EXPECT_EQ(list.GetItem(1).Comment, "Залп");
    EXPECT_EQ(list.GetItem(2).Console, 4);
    EXPECT_TRUE(list.Name.empty());
}

TEST_F(WriterLoaderTest, ABadSeventhLineEmptiesTheList) {
    TProjectList list;
    ASSERT_EQ(LoadWriterScenario(ScenarioFile("1 1 1\n"), list), 0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(LoadWriterScenario(ScenarioFile("1 1 1\n2 1 2\n3 1 3\n\n4 1 4\n5 1 5\nxx 1\n8 1 8\n"), list), 7);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(ScenarioLoadErrorText(7), "Ошибка загрузки сценария (строка: 7).");
}

TEST_F(WriterLoaderTest, AFileThatDoesNotOpenThrowsWithTheListEmpty) {
    TProjectList list;
    list.Add(TProjectItem{});
    // A missing file throws std::system_error, and the item added above is already gone.
    EXPECT_THROW(LoadWriterScenario((folder / "missing.txt").string(), list), std::system_error);
    EXPECT_EQ(list.Count(), 0);
}
