// One press of "Далее >": prompts, checks, write and verify against simulated
// devices, each run ending on page 0.
#include <sys/stat.h>

#include <algorithm>

#include "tests/UnreadableFile.h"
#include "tests/prepare/WriterFixture.h"
#include "utils/Logs.h"

namespace {
// Each constant is written the way `TRecordingUi` records a box: "caption|text". The tests compare
// the whole `Shown` sequence, so any change to a caption or wording must be made here too.
const std::string M1 = "Ошибка|Не выбран файл сценария для записи.";
const std::string M2 = "Сообщение|Подключите ПДУ(Р) к компьютеру и включите его.";
const std::string M3 = "Сообщение|Подключите пульты к компьютеру и включите их.";
const std::string M4 = "Ошибка|Преобразователь RS485 не подключен к ПК.";
const std::string M5 = "Ошибка|ПДУ(Р) не подключен к ПК.";
const std::string M6 = "Ошибка|Обнаружены подключенные пульты.";
const std::string M7 = "Ошибка|Пульты не подключены к ПК.";
const std::string M8 = "Ошибка|Обнаружен подключенный ПДУ(Р).";
const std::string M9 = "Предупреждение|Сценарий может некорректно воспроизводиться в автономном режиме, продолжить?";
const std::string M10 = "Подтверждение|Переведите ПДУР в режим записи и нажмите <ОК>.";
const std::string M11 = "Подтверждение|Переведите ПДУР из режима записи и нажмите <ОК>.";
const std::string M12 = "Предупреждение|В сценарии задействованы не подключенные пульты, продолжить?";
const std::string M13 = "Ошибка|Ошибка записи сценария.";
const std::string M14 = "Сообщение|Сценарий успешно записан";
const std::string M15 = "Ошибка|Ошибка при проверке записанного сценария.";
// These match the "page N" entries that `ShowStep` records. Every run in these tests ends on
// `Page0`.
const std::string Page0 = "page 0", Page1 = "page 1";
using Shown = std::vector<std::string>;
// The writer erases no console: it names the station's erase.
const std::string EraseAndWriteAgain =
    "Удалите сценарий в пультах в программе управления запуском (там: Ctrl+F8) и запишите его снова.";
// Failures on a default 0x165 console end with `EraseAndWriteAgain`. Failures on remote controls
// and on the 0x150 and 0x147 consoles end with `WriteAgain`.
const std::string WriteAgain = "Запишите сценарий снова.";
}  // namespace

class WriterRunTest : public WriterFixture {
protected:
    // Frames and shown boxes are cleared so each expectation covers only this press. `ui.Bars` is
    // not cleared, so bar histories build up across presses within one test.
    void Run(TWriterMode Mode, const std::string& File) {
        line.ClearFrames();
        ui.Shown.clear();
        run.Run(Mode, File);
    }
    // Counts only frames whose sender is the converter's endpoint and whose first byte is `Code`.
    // Device replies have another sender and are never counted. An empty frame is skipped before
    // its first byte is read.
    int SentWithCode(uint8_t Code) {
        const auto frames = line.Frames();
        return static_cast<int>(std::count_if(frames.begin(), frames.end(), [&](const kv::TSimFrame& f) {
            return f.Sender == driver.EndpointId(converter) && !f.Bytes.empty() && f.Bytes[0] == Code;
        }));
    }

    // Members are built in declaration order, so `ui`, `list` and `scenario` must stay above
    // `run`, which takes references to all three. `*port` is already open because the
    // `WriterFixture` base constructor runs first.
    TRecordingUi ui;
    TControls list{*port};
    TProjectList scenario;
    TWriterRun run{ui, list, *port, scenario};
};

// The three names are an empty string, a file that does not exist, and the test folder itself (a
// directory). None of them gets past the first check: no connect prompt, no page change, and not
// one 0x80 version query.
TEST_F(WriterRunTest, NoFileGivesOnlyTheErrorAndSearchesNothing) {
    AddConsole(5);
    for (const std::string& name : {std::string(), (folder / "none.txt").string(), folder.string()}) {
        // Recreated on each pass so the third name is a real directory.
        std::filesystem::create_directories(folder);
        Run(TWriterMode::Consoles, name);
        EXPECT_EQ(ui.Shown, Shown{M1}) << name;
        EXPECT_EQ(SentWithCode(0x80), 0);
    }
}

// A FIFO or a device is a file, but no regular one: the station's file error,
// before anything is searched.
TEST_F(WriterRunTest, AFileThatIsNoRegularFileGivesTheStationsFileError) {
    AddConsole(5);
    std::filesystem::create_directories(folder);
    const std::string fifo = (folder / "show.txt").string();
    // The FIFO takes the name `show.txt` inside the test folder. `/dev/null` covers the device
    // case.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name : {fifo, std::string("/dev/null")}) {
        ui.Shown.clear();
        Run(TWriterMode::Consoles, name);
        // Unlike an unreadable file (see below), this error comes before the connect prompt and
        // page 1, so it is the only entry.
        EXPECT_EQ(ui.Shown, Shown{"Ошибка|Ошибка чтения файла \"" + name + "\": это не обычный файл"});
        EXPECT_EQ(SentWithCode(0x80), 0);
    }
}

TEST_F(WriterRunTest, NoConverterAfterTheConnectPrompt) {
    AddConsole(5);
    // The converter is unplugged and the port reconnected, so the port finds no converter once the
    // operator has confirmed the prompt.
    driver.Unplug(converter);
    port->Reconnect();
    // `RadioRemote` mode, so the prompt is `M2`. The missing converter turns it into `M4`, and the
    // run returns to page 0 with `Step` reset.
    Run(TWriterMode::RadioRemote, ScenarioFile("1 5 1\n"));
    EXPECT_EQ(ui.Shown, (Shown{M2, Page1, M4, Page0}));
    EXPECT_EQ(run.Step, 0);
}

TEST_F(WriterRunTest, ConsolesAreWrittenAndVerified) {
    kv::TSimConsole& sim = AddConsole(5);
    // The radio module sits on bus 240 and is neither a console nor a remote control, so the run
    // still counts one console.
    kv::TSimRadioModule radio(line, segment, 240, 0x100);  // radio modules change nothing
    Run(TWriterMode::Consoles, ScenarioFile("2 5 2\n1 5 1\n"));
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1, M14, Page0}));
    // The console's whole cue memory is written and read back, then the two cues verified.
    EXPECT_EQ(sim.Records.size(), 16u);
    // Sixteen write frames match the 16 records the sim console holds after the run. The two extra
    // 0x92 reads on the next line are the two scenario cues.
    EXPECT_EQ(SentWithCode(0x91), 16);
    EXPECT_EQ(SentWithCode(0x92), 16 + 2);
    for (TWriterBar bar : {TWriterBar::Search, TWriterBar::Save, TWriterBar::Verify}) {
        ASSERT_FALSE(ui.Bars[bar].empty());
        EXPECT_EQ(ui.Bars[bar].front(), 0);  // the reset at the start of the run
        EXPECT_EQ(ui.Bars[bar].back(), 100);
    }

    // A second press searches again and writes again.
    Run(TWriterMode::Consoles, ScenarioFile("3 5 3\n"));
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1, M14, Page0}));
    // A fresh search sends at least 255 version queries, so a press that reused the earlier search
    // would fail here.
    EXPECT_GE(SentWithCode(0x80), 255);
    EXPECT_EQ(SentWithCode(0x91), 16);
}

// `Name` becomes the test's name. `Remote` and `Console` choose which sim devices exist, and
// `Expected` is the error box the run must show.
struct PresenceCase {
    const char* Name;
    TWriterMode Mode;
    bool Remote, Console;
    std::string Expected;
};

class WriterPresenceTest : public WriterRunTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(WriterPresenceTest, OnlyTheChosenKindMayBeConnected) {
    const PresenceCase& c = GetParam();
    std::unique_ptr<kv::TSimRemoteControl> remote;
    if (c.Remote) remote = std::make_unique<kv::TSimRemoteControl>(line, segment, 0x146);
    if (c.Console) AddConsole(5);
    // The radio module on bus 241 is present in every case and never counts as either kind.
    kv::TSimRadioModule radio(line, segment, 241, 0x100);
    Run(c.Mode, ScenarioFile("1 5 1\n"));
    const std::string& prompt = c.Mode == TWriterMode::Consoles ? M3 : M2;
    EXPECT_EQ(ui.Shown, (Shown{prompt, Page1, c.Expected, Page0}));
    // A refused presence check must neither write console records (0x91) nor send the remote's
    // 0x8A erase.
    EXPECT_EQ(SentWithCode(0x91), 0);
    EXPECT_EQ(SentWithCode(0x8A), 0);
}

// In `Remote` and `RadioRemote` modes, a console alone still reads as "no remote" (`M5`), and a
// remote plus a console gives `M6`. In `Consoles` mode, no device or only a remote gives `M7`, and
// both kinds give `M8`.
INSTANTIATE_TEST_SUITE_P(Kinds, WriterPresenceTest,
                         ::testing::Values(PresenceCase{"RemoteNone", TWriterMode::RadioRemote, false, false, M5},
                                           PresenceCase{"RemoteOnlyConsole", TWriterMode::Remote, false, true, M5},
                                           PresenceCase{"RemoteAndConsole", TWriterMode::RadioRemote, true, true, M6},
                                           PresenceCase{"ConsolesNone", TWriterMode::Consoles, false, false, M7},
                                           PresenceCase{"ConsolesOnlyRemote", TWriterMode::Consoles, true, false, M7},
                                           PresenceCase{"ConsolesAndRemote", TWriterMode::Consoles, true, true, M8}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(WriterRunTest, ACueAtTimeZeroOnAFoundConsoleAsksFirst) {
    kv::TSimConsole& sim = AddConsole(5);
    // Declining the warning about the time-0 cue ends the run before any write frame.
    ui.Answer = false;
    Run(TWriterMode::Consoles, ScenarioFile("0 5 1\n1 5 2\n"));
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1, M9, Page0}));
    EXPECT_EQ(SentWithCode(0x91), 0);

    // Time 0 on a console that is not there does not ask.
    Run(TWriterMode::Consoles, ScenarioFile("0 6 1\n1 5 2\n"));
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1, M12, Page0}));
    // Empty records show that neither declined run wrote anything to console 5.
    EXPECT_TRUE(sim.Records.empty());
}

TEST_F(WriterRunTest, AConsoleNotFoundAsksBeforeWriting) {
    kv::TSimConsole& sim = AddConsole(5);
    ui.Answer = false;
    // Console 9 is in the scenario but not on the line. Declining `M12` stops the run before
    // writing; accepting it writes console 5 and ends with `M14`.
    Run(TWriterMode::Consoles, ScenarioFile("1 5 1\n2 9 1\n"));
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1, M12, Page0}));
    EXPECT_EQ(SentWithCode(0x91), 0);

    ui.Answer = true;
    Run(TWriterMode::Consoles, ScenarioFile("1 5 1\n2 9 1\n"));
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1, M12, M14, Page0}));
    EXPECT_FALSE(sim.Records.empty());
}

TEST_F(WriterRunTest, AFailedWriteIsNotVerified) {
    kv::TSimConsole& sim = AddConsole(5);
    // Console 5 stays silent on write frames. The first record fails with "no answer", and the
    // verify with 0x92 reads never starts.
    sim.Faults.MuteCode = 0x91;
    Run(TWriterMode::Consoles, ScenarioFile("1 5 1\n"));
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1, M13 + "\nПульт 5, запись 1: нет ответа. " + EraseAndWriteAgain, Page0}));
    EXPECT_EQ(SentWithCode(0x92), 0);
}

TEST_F(WriterRunTest, AVerifyMismatchOrSilenceIsAFailure) {
    kv::TSimConsole& sim = AddConsole(5);
    ui.OnProgress = [&](TWriterBar Bar, int Percent) {
        // Flipping one bit once the write is complete, before the verify reads it back, makes the
        // stored cue read as channel 257 instead of the scenario's channel 1.
        if (Bar == TWriterBar::Save && Percent == 100) sim.Records[0][3] ^= 1;  // the memory changed behind us
    };
    Run(TWriterMode::Consoles, ScenarioFile("1 5 1\n"));
    EXPECT_EQ(ui.Shown,
              (Shown{M3, Page1,
                     M15 + "\nПульт 5, запись 1: хранится время 1 с, канал 257; по сценарию время 1 с, канал 1. " +
                         EraseAndWriteAgain,
                     Page0}));

    // This handler replaces the first one. The console now stays silent on 0x92 reads after the
    // write, so the verify reports no answer for record 1.
    ui.OnProgress = [&](TWriterBar Bar, int Percent) {
        if (Bar == TWriterBar::Save && Percent == 100) sim.Faults.MuteCode = 0x92;
    };
    Run(TWriterMode::Consoles, ScenarioFile("1 5 1\n"));
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1, M15 + "\nПульт 5, запись 1: нет ответа. " + EraseAndWriteAgain, Page0}));
}

TEST_F(WriterRunTest, AScenarioThatDoesNotLoadIsNotWritten) {
    kv::TSimConsole& sim = AddConsole(5);
    Run(TWriterMode::Consoles, ScenarioFile("1 5 1\nnonsense\n"));
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1, "Ошибка|Ошибка загрузки сценария (строка: 2).", Page0}));
    EXPECT_EQ(SentWithCode(0x91), 0);
    EXPECT_TRUE(sim.Records.empty());
    EXPECT_EQ(scenario.Count(), 0);
}

// A file whose reading fails is named with the system's reason, in the
// writer's own words, and nothing is written.
TEST_F(WriterRunTest, AScenarioFileThatCannotBeReadIsNamedAndNotWritten) {
    kv::TSimConsole& sim = AddConsole(5);
    std::filesystem::create_directories(folder);
    const auto file = folder / "broken.txt";
    // A file whose reading fails with an I/O error. The expected box joins its path with
    // `UnreadableReason` for the same kind.
    kv_test::MakeUnreadable(file, kv_test::TUnreadable::IoError);
    Run(TWriterMode::Consoles, file.string());
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1,
                               "Ошибка|Ошибка чтения файла \"" + file.string() +
                                   "\": " + kv_test::UnreadableReason(kv_test::TUnreadable::IoError),
                               Page0}));
    EXPECT_EQ(SentWithCode(0x91), 0);
    EXPECT_TRUE(sim.Records.empty());
}

// From version 0x146 in `RadioRemote` mode, the remote control is erased with exactly one 0x8A
// frame. There is no write-mode prompt, so `Shown` has only the connect prompt and `M14`.
TEST_F(WriterRunTest, ARadioRemoteControlFrom0x146IsErasedWithoutPrompts) {
    kv::TSimRemoteControl remote(line, segment, 0x146);
    remote.Cues.push_back({{1, 2, 3, 4}, 9});  // an old scenario
    Run(TWriterMode::RadioRemote, ScenarioFile("1 5 1\n2 7 3\n"));
    EXPECT_EQ(ui.Shown, (Shown{M2, Page1, M14, Page0}));
    EXPECT_EQ(SentWithCode(0x8A), 1);
    // The old cue is gone: only the two scenario cues remain, and the second belongs to console 7.
    ASSERT_EQ(remote.Cues.size(), 2u);
    EXPECT_EQ(remote.Cues[1].Console, 7);
    EXPECT_EQ(ui.Bars[TWriterBar::Save].back(), 100);
    EXPECT_EQ(ui.Bars[TWriterBar::Verify].back(), 100);
}

// An erase that emptied nothing: the old record after the new scenario's
// last is found by the verify, never a success.
TEST_F(WriterRunTest, ARadioRemoteControlWhoseEraseLeftOldCuesFailsTheVerify) {
    kv::TSimRemoteControl remote(line, segment, 0x146);
    // For k = 1..3, the record is {0, 10k, k, 0} with console 9. The k = 2 record {0, 20, 2, 0} is
    // what the failure text reports as time 2 s, Pult 9, channel 2.
    for (uint8_t k = 1; k <= 3; ++k) remote.Cues.push_back({{0x00, static_cast<uint8_t>(10 * k), k, 0x00}, 9});
    remote.EraseKeepsCues = true;
    Run(TWriterMode::RadioRemote, ScenarioFile("1 5 1\n"));
    EXPECT_EQ(ui.Shown, (Shown{M2, Page1,
                               M15 +
                                   "\nПДУ(Р), запись 2: хранится время 2 с, Пульт 9, канал 2; по сценарию пустая "
                                   "запись. " +
                                   WriteAgain,
                               Page0}));
}

struct HandModeCase {
    const char* Name;
    TWriterMode Mode;
    int Version;
};

class WriterHandModeTest : public WriterRunTest, public ::testing::WithParamInterface<HandModeCase> {};

// Never erased, so the records of an earlier, longer scenario are emptied.
TEST_P(WriterHandModeTest, IsPromptedAroundTheWriteAndNeverErased) {
    // The same flow is checked for an old radio remote and for plain remotes both above and below
    // 0x146.
    kv::TSimRemoteControl remote(line, segment, GetParam().Version);
    for (uint8_t k = 1; k <= 3; ++k) remote.Cues.push_back({{0x00, static_cast<uint8_t>(10 * k), k, 0x00}, 9});
    // Stands in for the operator. `OnMessage` gets only the text, so it is matched by the end of
    // the "caption|text" constant. The remote enters write mode at `M10` and leaves it at `M11`.
    ui.OnMessage = [&](const std::string& Text) {
        if (M10.ends_with(Text)) remote.WriteMode = true;  // the operator's switch
        if (M11.ends_with(Text)) remote.WriteMode = false;
    };
    Run(GetParam().Mode, ScenarioFile("1 5 1\n"));
    EXPECT_EQ(ui.Shown, (Shown{M2, Page1, M10, M11, M14, Page0}));
    // No erase frame: records 2 and 3 of the earlier three-cue scenario are emptied one by one,
    // and the loop below checks that each now starts with 0xFF.
    EXPECT_EQ(SentWithCode(0x8A), 0);
    ASSERT_EQ(remote.Cues.size(), 3u);
    EXPECT_EQ(remote.Cues[0].Console, 5);
    for (size_t k = 1; k < remote.Cues.size(); ++k) EXPECT_EQ(remote.Cues[k].Record[0], 0xFF) << k;
}

// Version 0x145 is below the 0x146 that is erased, so it is switched by hand even in `RadioRemote`
// mode. In plain `Remote` mode even 0x146 is switched by hand.
INSTANTIATE_TEST_SUITE_P(Remotes, WriterHandModeTest,
                         ::testing::Values(HandModeCase{"OldRadio", TWriterMode::RadioRemote, 0x145},
                                           HandModeCase{"PlainNew", TWriterMode::Remote, 0x146},
                                           HandModeCase{"PlainOld", TWriterMode::Remote, 0x120}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(WriterRunTest, ARemoteControlLeftOutOfWriteModeFailsTheWrite) {
    kv::TSimRemoteControl remote(line, segment, 0x145);
    // No `OnMessage` is set, so the remote never enters write mode. The write of record 1 gets no
    // answer, and `M11` is never shown.
    Run(TWriterMode::RadioRemote, ScenarioFile("1 5 1\n"));
    EXPECT_EQ(ui.Shown, (Shown{M2, Page1, M10, M13 + "\nПДУ(Р), запись 1: нет ответа. " + WriteAgain, Page0}));
    // Only the record after the new scenario was read, before the prompt.
    EXPECT_EQ(SentWithCode(0x92), 1);
}

// Appended to every refusal: the scenario was rejected before any device was touched.
const std::string NothingWritten = ". Сценарий отклонен: в устройства ничего не записано.";

struct RemoteRefusalCase {
    const char* Name;
    TWriterMode Mode;
    int Version;
};

class WriterRemoteRefusalTest : public WriterRunTest, public ::testing::WithParamInterface<RemoteRefusalCase> {};

// The remote control keeps its previous scenario: no erase, no mode prompt,
// no record; the box says which cue and why.
TEST_P(WriterRemoteRefusalTest, ARefusedScenarioLeavesTheRemoteControlUntouched) {
    kv::TSimRemoteControl remote(line, segment, GetParam().Version);
    remote.Cues.push_back({{1, 2, 3, 4}, 9});
    // Console 230 is outside 1..199. The refusal comes before the erase in one case and before the
    // `M10` prompt in the other, so the old cue survives.
    Run(GetParam().Mode, ScenarioFile("1 5 1\n2 230 1\n"));
    EXPECT_EQ(
        ui.Shown,
        (Shown{M2, Page1, M13 + "\nПДУ(Р), команда 2 (время 2 с, канал 1): номер пульта вне 1..199" + NothingWritten,
               Page0}));
    EXPECT_EQ(SentWithCode(0x8A), 0);
    EXPECT_EQ(SentWithCode(0x91), 0);
    EXPECT_EQ(remote.Cues.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Remotes, WriterRemoteRefusalTest,
                         ::testing::Values(RemoteRefusalCase{"ErasedFirst", TWriterMode::RadioRemote, 0x146},
                                           RemoteRefusalCase{"SwitchedByHand", TWriterMode::Remote, 0x146}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(WriterRunTest, ARefusedConsoleScenarioNamesTheCueAndSendsNothing) {
    // A 16-channel console at version 0x150. Channel 17 is refused before any frame is sent.
    kv::TSimConsole& sim = AddConsole(5, 0x150);
    Run(TWriterMode::Consoles, ScenarioFile("1 5 17\n"));
    EXPECT_EQ(
        ui.Shown,
        (Shown{M3, Page1, M13 + "\nПульт 5, команда 1 (время 1 с, канал 17): каналов в пульте: 16" + NothingWritten,
               Page0}));
    EXPECT_EQ(SentWithCode(0x91), 0);
    EXPECT_TRUE(sim.Records.empty());
}

// Consoles below 0x165 never acknowledge a record: a console switched off
// after the search, or one that lost a record, fails the write itself.
TEST_F(WriterRunTest, AConsoleThatNeverAcknowledgesFailsTheWriteWhenItHoldsSomethingElse) {
    kv::TSimConsole& silent = AddConsole(5, 0x150);
    ui.OnProgress = [&](TWriterBar Bar, int Percent) {
        // The search has already found the console, and it goes silent only once the search bar
        // reaches 100. The write then fails with no record number, and not one 0x91 frame is
        // counted.
        if (Bar == TWriterBar::Search && Percent == 100) silent.Faults.Silent = true;
    };
    Run(TWriterMode::Consoles, ScenarioFile("1 5 1\n"));
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1, M13 + "\nПульт 5: нет ответа. " + WriteAgain, Page0}));
    EXPECT_EQ(SentWithCode(0x91), 0);

    // Console 5 answers again and the hook is removed, so only console 6 can fail this run.
    silent.Faults.Silent = false;
    ui.OnProgress = nullptr;
    kv::TSimConsole& losing = AddConsole(6, 0x147);
    // Index 2 holds channel 3's time, per the existing comment. The scenario uses only channel 2
    // on console 6, so channel 3 should become empty, but that record is lost and the old 5 s
    // remains.
    losing.ChannelTimes[2] = {0x00, 0x32, 0x03, 0x00};  // the previous show: channel 3 at 5000 ms
    losing.LoseRecord = 3;                              // and channel 3's empty time is lost
    Run(TWriterMode::Consoles, ScenarioFile("1 5 1\n2 6 2\n"));
    EXPECT_EQ(ui.Shown,
              (Shown{M3, Page1,
                     M13 + "\nПульт 6, канал 3: хранится время 5 с, канал 3; по сценарию пустая запись. " + WriteAgain,
                     Page0}));
}

// A write fires nothing, but whoever stands at the writer learns, once the
// write is over, that someone on the line called an emergency stop; the
// write's own result stays as it was.
TEST_F(WriterRunTest, AStopFromTheLineDuringTheWriteIsLoggedAndShownAfterIt) {
    std::vector<std::string> logged;
    // Debug output is captured so the test can count the stop notice. Both the sink and
    // `LogDisabled` are restored at the end of the test.
    kv::SetDebugOutputSink([&](const std::string& Message) { logged.push_back(Message); });
    LogDisabled = true;
    kv::TSimConsole& sim = AddConsole(5);
    // `sent` makes the stop frame go out only once, at the first `Save` progress above 0, not at
    // the reset to 0.
    bool sent = false;
    ui.OnProgress = [&](TWriterBar Bar, int Percent) {
        if (Bar != TWriterBar::Save || Percent == 0 || sent) return;  // a cue into the write
        sent = true;
        // On the line just ahead of the console's next reply.
        const auto frame = kv::SimFrame(req::StopTimeCode(12300));
        sim.Faults.JunkBeforeNext.assign(frame.begin(), frame.end());
    };
    const std::string stop =
        "Предупреждение|Во время записи с линии получена команда остановки: на линии объявлена экстренная остановка.";
    Run(TWriterMode::Consoles, ScenarioFile("1 5 1\n2 5 2\n"));
    // The stop warning comes after `M14`: the write's own success is kept, and the stop is
    // reported separately once the write is over.
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1, M14, stop, Page0}));
    EXPECT_EQ(
        std::count_if(logged.begin(), logged.end(),
                      [](const std::string& Line) { return Line.find("команда остановки") != std::string::npos; }),
        1);

    // Without a stop, nothing more is said; the port's handler is the one it had.
    EXPECT_FALSE(port->OnPacket);
    // A run without a stop gets no warning, so the stop from the previous run does not carry over.
    Run(TWriterMode::Consoles, ScenarioFile("1 5 1\n"));
    EXPECT_EQ(ui.Shown, (Shown{M3, Page1, M14, Page0}));
    // Restored so later tests neither send to a dead lambda nor run with logging off.
    kv::SetDebugOutputSink(nullptr);
    LogDisabled = false;
}

// A signal that ends the program, wherever the run is: it stops there as a
// cancel would, sends nothing more, shows nothing more, and a prompt closed
// by the ending is never taken for the operator's OK.
struct EndingCase {
    // `AtPrompt` is empty when the signal is tied to a bar. `AtBar` is then the bar whose first
    // move above 0 ends the run.
    const char* Name;
    TWriterMode Mode;
    // Where the signal comes: a prompt's text, or a bar that has moved.
    std::string AtPrompt;
    TWriterBar AtBar;
    Shown Expected;
};

class WriterEndingTest : public WriterRunTest, public ::testing::WithParamInterface<EndingCase> {
protected:
    // Counts every frame the converter sent. It is compared before and after the signal to prove
    // that nothing more went out.
    int SentByThePc() {
        const auto frames = line.Frames();
        return static_cast<int>(std::count_if(frames.begin(), frames.end(), [&](const kv::TSimFrame& f) {
            return f.Sender == driver.EndpointId(converter);
        }));
    }
};

TEST_P(WriterEndingTest, StopsWhereItIsAndSendsNothingMore) {
    const EndingCase& c = GetParam();
    // Sixty-four channels, because the 40 cues below use channels 1..40, beyond the default 16.
    AddConsole(5, 0x165, 64);
    std::unique_ptr<kv::TSimRemoteControl> remote;
    if (c.Mode != TWriterMode::Consoles) {
        // Remote cases drop the console and use a 0x145 remote, which is switched by hand, so the
        // `M10` and `M11` prompts come up.
        consoles.clear();
        remote = std::make_unique<kv::TSimRemoteControl>(line, segment, 0x145);
    }
    int sentAtEnding = -1;
    // `end` fires once. It raises `Ending` and snapshots the frame count so that later sends can
    // be detected.
    const auto end = [&] {
        if (ui.EndingNow) return;
        ui.EndingNow = true;
        sentAtEnding = SentByThePc();
    };
    ui.OnMessage = [&](const std::string& Text) {
        // Write mode is entered before the ending check. At `M10` the remote is then ready, so
        // only the ending can stop the run from writing.
        if (remote && M10.ends_with(Text)) remote->WriteMode = true;
        if (!c.AtPrompt.empty() && c.AtPrompt.ends_with(Text)) end();
    };
    ui.OnProgress = [&](TWriterBar Bar, int Percent) {
        // `Percent > 0` skips the reset to 0 that every bar gets at the start of the run.
        if (c.AtPrompt.empty() && Bar == c.AtBar && Percent > 0) end();
    };
    std::string show;
    // Forty cues keep each bar moving long enough for the signal to land mid-stage.
    for (int k = 1; k <= 40; ++k) show += std::to_string(k) + " 5 " + std::to_string(k) + "\n";
    Run(c.Mode, ScenarioFile(show));
    // Guards against a case whose trigger never fires, which would make the checks below pass
    // trivially.
    ASSERT_GE(sentAtEnding, 0) << "the run never came where the signal was to come";
    EXPECT_EQ(SentByThePc(), sentAtEnding);
    EXPECT_EQ(ui.Shown, c.Expected);
    EXPECT_EQ(run.Step, 0);
}

// After the signal, only the return to page 0 is recorded. At the connect prompt even page 1 is
// never shown.
INSTANTIATE_TEST_SUITE_P(
    Stages, WriterEndingTest,
    ::testing::Values(
        EndingCase{"AtTheConnectPrompt", TWriterMode::Consoles, M3, {}, {M3, Page0}},
        EndingCase{"DuringTheSearch", TWriterMode::Consoles, {}, TWriterBar::Search, {M3, Page1, Page0}},
        EndingCase{"DuringTheWrite", TWriterMode::Consoles, {}, TWriterBar::Save, {M3, Page1, Page0}},
        EndingCase{"DuringTheVerify", TWriterMode::Consoles, {}, TWriterBar::Verify, {M3, Page1, Page0}},
        EndingCase{"AtTheWriteModePrompt", TWriterMode::RadioRemote, M10, {}, {M2, Page1, M10, Page0}},
        EndingCase{"AtTheEndOfWriteModePrompt", TWriterMode::RadioRemote, M11, {}, {M2, Page1, M10, M11, Page0}}),
    [](const auto& Info) { return std::string(Info.param.Name); });
