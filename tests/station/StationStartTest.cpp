// Start-up, settings and shutdown of the control station, run as the program
// runs them: the program block, the main window's creation and first showing,
// the port thread on a simulated line, closing.
#include <fcntl.h>
#include <unistd.h>
#include <QAction>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "StationFixture.h"
#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_encodings.h"
#include "core/kv_players.h"
#include "sim/ScriptedEndpoint.h"
#include "sim/SimDevices.h"
#include "sim/SimPtyServer.h"
#include "tests/PtyPair.h"
#include "tests/UnreadableFile.h"
#include "tests/ui/QtLanguageCheck.h"
#include "ui/Prompts.h"
#include "ui/Shape.h"
#include "utils/FormatSettings.h"
#include "utils/Localizer.h"
#include "utils/VtMisc.h"

namespace station_test {
namespace {

// The station's status request to every station, among what Listener heard.
bool AskedForTheShows(kv::TScriptedEndpoint& Listener) {
    for (const auto& heard : Listener.Requests())
        if (heard == kv::SimPacket({0x03, 0, 0, OwnStationId, 0, 0xFF})) return true;
    return false;
}

std::string TodayStem() {
    const auto today = kv::NowLocal();
    return kv::DateToStr(today.Year, today.Month, today.Day) + "_";
}

TEST_F(StationTest, StartsInOrderWithItsLogBannerAndDefaults) {
    WriteFile("logs/" + TodayStem() + "0.log", "");
    WriteFile("logs/" + TodayStem() + "1.log", "");
    AddConverters(1);
    Start();

    std::vector<std::string> names;
    for (QWidget* form : StationForms()) names.push_back(form->objectName().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"TMainForm", "TWarningForm", "TMemoryForm", "TExternalWarningForm",
                                               "TPresentWarningForm", "TExtStartForm", "TTimerForm", "TDebugForm"}));
    EXPECT_EQ(QApplication::applicationName(), "Kolvane");
    EXPECT_EQ(LanguageFileName, Folder() + "kvcontrolext.lng");

    EXPECT_EQ(LogFileName, Folder() + "logs/" + TodayStem() + "2.log");
    EXPECT_EQ(LogLevel.load(), 1);
    const auto messages = LogMessages();
    ASSERT_GE(messages.size(), 3u);
    const std::vector<std::string> banner(messages.begin(), messages.begin() + 3);
    EXPECT_EQ(banner,
              (std::vector<std::string>{std::string(45, '-'), " " + GetProgramVersionStr(), std::string(45, '-')}));

    EXPECT_EQ(MainForm->StartKey, 116);
    EXPECT_DOUBLE_EQ(ConnectResistLo, 1.0);
    EXPECT_DOUBLE_EQ(ConnectResist, 20.0);
    EXPECT_DOUBLE_EQ(ConnectResistHi, 200.0);
    EXPECT_EQ(PortProto->Timeout, 70);
    EXPECT_TRUE(PortProto->Running());
    EXPECT_EQ(MainForm->Player->WorkState, WorkWaiting);
    EXPECT_EQ(MainForm->ManualIndex, -1);
    ASSERT_EQ(MainForm->Projects->Count(), 8);
    EXPECT_EQ(MainForm->Player->Scenario, &MainForm->Projects->GetProject(0));
    EXPECT_EQ(MainForm->RS485Label->text(), "RS485: 1");
    // The converter is open from the start: its lamp is lit without waiting
    // for a connect event.
    EXPECT_EQ(MainForm->RS485->BrushColor(), kv::colors::Lime());
    EXPECT_EQ(MainForm->RS485Label->palette().color(QPalette::WindowText), kv::colors::Black());
    // Tempo, offset and distance read as they stand, before any key.
    EXPECT_EQ(MainForm->Label55->text().toStdString(), "100%");
    EXPECT_EQ(MainForm->Label42->text().toStdString(), "0 мс");
    EXPECT_EQ(MainForm->Label49->text().toStdString(), "~0 м");
    EXPECT_TRUE(MainForm->ErrFlashTimer->Enabled());
    EXPECT_FALSE(MainForm->IdleTimer->Enabled());

    MainForm->show();
    const std::string version = GetProgramVersionStr();
    EXPECT_EQ(MainForm->windowTitle().toStdString(), "Управление запуском (версия: " + version + ")");
    EXPECT_EQ(MainForm->VersionLabel->text().toStdString(), "версия: " + version + " (расширенная специальная)");
    EXPECT_EQ(MainForm->StartBtn->text().toStdString(), "<F5> Старт");
    EXPECT_TRUE(MainForm->IdleTimer->Enabled());
    EXPECT_TRUE(MainForm->PCPowerTimer->Enabled());
}

struct TIniCase {
    const char* Ini;
    int StartKey;
    double ConnectResist;
    const char* StartCaption;
};

class StationIniTest : public StationTest, public ::testing::WithParamInterface<TIniCase> {};

TEST_P(StationIniTest, ReadsTheSettingsFile) {
    const TIniCase& c = GetParam();
    if (*c.Ini) WriteFile("kvcontrolext.ini", c.Ini);
    Start();
    MainForm->show();
    EXPECT_EQ(MainForm->StartKey, c.StartKey);
    EXPECT_DOUBLE_EQ(ConnectResist, c.ConnectResist);
    EXPECT_EQ(MainForm->StartBtn->text().toStdString(), c.StartCaption);
}

INSTANTIATE_TEST_SUITE_P(Cases, StationIniTest,
                         ::testing::Values(TIniCase{"", 116, 20.0, "<F5> Старт"},
                                           TIniCase{"[keys]\nStartBtn=32\n", 32, 20.0, "<SPACE> Старт"},
                                           TIniCase{"[KEYS]\nstartbtn=$20\n", 32, 20.0, "<SPACE> Старт"},
                                           TIniCase{"[keys]\nStartBtn=0x20\n", 32, 20.0, "<SPACE> Старт"},
                                           TIniCase{"[keys]\nStartBtn=пробел\n", 116, 20.0, "<F5> Старт"},
                                           TIniCase{"[keys]\nStartBtn=\n", 116, 20.0, "<F5> Старт"},
                                           TIniCase{"[keys]\nStartBtn=117\n", 117, 20.0, "<F5> Старт"},
                                           TIniCase{"[keys]\nStartBtn=0\n", 0, 20.0, "<F5> Старт"},
                                           TIniCase{"[settings]\nConnectResist=22,5\n", 116, 22.5, "<F5> Старт"},
                                           TIniCase{"[settings]\nConnectResist=22.5\n", 116, 22.5, "<F5> Старт"},
                                           TIniCase{"[settings]\nConnectResist=abc\n", 116, 0.0, "<F5> Старт"}));

TEST_F(StationTest, TheLanguageFileComesInAtTheFirstShowing) {
    WriteFile("kvcontrolext.lng",
              "[forms]\nTMainForm=Окно\n"
              "[speedbuttons]\nTMainForm.SearchBtn=Поиск устройств|<F10> Найти\n"
              "[strings]\n"
              "s0=#\ns1=нет звука\ns2=2\ns3=3\ns4=4\ns5=5\ns6=6\ns7=Пульт (v:\ns8=v:\ns9=(спец)\n");
    WriteFile("kvcontrolext.ini", "[keys]\nStartBtn=32\n");
    kv::SetAudioOutputFactory([] { return std::make_unique<TMissingAudioOutput>(); });
    Start();
    // Texts asked for during the creation are the built-in ones.
    const auto messages = LogMessages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[1], " " + GetProgramVersionStr());
    EXPECT_EQ(messages[3], "Ошибка инициализации аудио-устройства");
    EXPECT_EQ(MainForm->SearchBtn->text().toStdString(), "<F10> Поиск");

    MainForm->show();
    const std::string version = GetProgramVersionStr();
    EXPECT_EQ(MainForm->windowTitle().toStdString(), "Пульт (v: " + version + ")");
    EXPECT_EQ(MainForm->VersionLabel->text().toStdString(), "v: " + version + " (спец)");
    EXPECT_EQ(MainForm->SearchBtn->text().toStdString(), "<F10> Найти");
    EXPECT_EQ(MainForm->SearchBtn->toolTip().toStdString(), "Поиск устройств");
    EXPECT_EQ(MainForm->StartBtn->text().toStdString(), "<SPACE> Старт");
}

TEST_F(StationTest, TheCoresLoadErrorsShowInAMessageBox) {
    AddConverters(1);
    Start();
    kv::TScriptedPrompts prompts;
    EXPECT_FALSE(MainForm->Player->LoadSound(Folder() + "missing.wav"));
    ASSERT_EQ(prompts.Asked.size(), 1u);
    EXPECT_EQ(prompts.Asked[0].Text, "Ошибка загрузки фонограммы");
    EXPECT_EQ(prompts.Asked[0].Caption, "Ошибка");
    EXPECT_EQ(prompts.Asked[0].Buttons, kv::PromptOk);
}

TEST_F(StationTest, ReadsAllThreeBounds) {
    WriteFile("kvcontrolext.ini", "[settings]\nConnectResistLo=0.5\nConnectResist=15\nConnectResistHi=150,25\n");
    Start();
    EXPECT_DOUBLE_EQ(ConnectResistLo, 0.5);
    EXPECT_DOUBLE_EQ(ConnectResist, 15.0);
    EXPECT_DOUBLE_EQ(ConnectResistHi, 150.25);
}

// A settings or language file that is a folder, fails with an I/O error or
// is empty: the station starts on its defaults and the log names the file.
struct TUnreadableCase {
    const char* File;
    std::optional<kv_test::TUnreadable> Kind;  // nothing: an empty file
};

class StationUnreadableFileTest : public StationTest, public ::testing::WithParamInterface<TUnreadableCase> {};

TEST_P(StationUnreadableFileTest, StartsOnTheDefaultsAndLogsTheFile) {
    const TUnreadableCase& c = GetParam();
    if (c.Kind)
        kv_test::MakeUnreadable(folder / c.File, *c.Kind);
    else
        WriteFile(c.File, "");
    AddConverters(1);
    Start();
    MainForm->show();

    EXPECT_EQ(MainForm->StartKey, 116);
    EXPECT_DOUBLE_EQ(ConnectResist, 20.0);
    EXPECT_EQ(MainForm->StartBtn->text().toStdString(), "<F5> Старт");
    EXPECT_EQ(MainForm->windowTitle().toStdString(), "Управление запуском (версия: " + GetProgramVersionStr() + ")");
    EXPECT_TRUE(PortProto->Running());
    const auto messages = LogMessages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[1], " " + GetProgramVersionStr());
    const std::string named = "Ошибка чтения файла \"" + Folder() + c.File + "\": ";
    const auto count = std::count_if(messages.begin(), messages.end(),
                                     [&named](const std::string& Line) { return Line.rfind(named, 0) == 0; });
    if (c.Kind) {
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(Logged(named + kv_test::UnreadableReason(*c.Kind)));
    } else {
        EXPECT_EQ(count, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StationUnreadableFileTest,
                         ::testing::Values(TUnreadableCase{"kvcontrolext.ini", kv_test::TUnreadable::Folder},
                                           TUnreadableCase{"kvcontrolext.ini", kv_test::TUnreadable::IoError},
                                           TUnreadableCase{"kvcontrolext.ini", std::nullopt},
                                           TUnreadableCase{"kvcontrolext.lng", kv_test::TUnreadable::Folder},
                                           TUnreadableCase{"kvcontrolext.lng", kv_test::TUnreadable::IoError},
                                           TUnreadableCase{"kvcontrolext.lng", std::nullopt}),
                         [](const auto& Info) {
                             std::string name = Info.param.File;
                             name[name.find('.')] = '_';
                             return name + "_" +
                                    (Info.param.Kind ? kv_test::UnreadableName(*Info.param.Kind) : "Empty");
                         });

TEST_F(StationTest, WithoutAConverterShowsZeroAndKeepsRunning) {
    Start();
    EXPECT_EQ(MainForm->RS485Label->text(), "RS485: 0");
    ASSERT_TRUE(PumpUntil([] { return MainForm->PortFailed; }));
    EXPECT_EQ(MainForm->RS485Label->text(), "RS485: 0");
    EXPECT_TRUE(Logged("Ошибка преобразователя"));
    EXPECT_TRUE(PortProto->Running());

    // A converter plugged in later is found by the reconnect loop.
    AddConverters(1);
    ASSERT_TRUE(PumpUntil([] { return !MainForm->PortFailed; }));
    EXPECT_EQ(MainForm->RS485Label->text(), "RS485: 1");
    EXPECT_TRUE(Logged("Преобразователь подключен 1 (converter 0)"));
}

// A pseudo-terminal named in KV_CONVERTERS, as kvlinesim serves one, through
// the tty driver the program uses.
TEST_F(StationTest, OnAPseudoTerminalShowsItsConverterCount) {
    const kv_test::TPtyPair pty(O_RDWR | O_NOCTTY);
    ::setenv("KV_CONVERTERS", pty.Slave.c_str(), 1);
    kv::SetConverterDriver(nullptr);  // the tty driver; the fixture puts its own back after
    Start();
    EXPECT_EQ(MainForm->RS485Label->text(), "RS485: 1");
    StopStation();
    started = false;
    ::unsetenv("KV_CONVERTERS");
}

// A converter named in KV_CONVERTERS that is not there at start keeps its
// slot: the lamp blinks red, the reconnect loop retries it, and once it
// appears it is taken and the consoles behind it answer through it.
TEST_F(StationTest, ANamedConverterMissingAtStartIsTakenWhenItAppears) {
    kv::TSimLine ptyLine;
    const int first = ptyLine.AddSegment(), second = ptyLine.AddSegment();
    kv::TSimConsole console(ptyLine, second, 7, kv::TSimConsoleKind::Ordinary, 0x268, 32);
    kv::TScriptedEndpoint otherStation(ptyLine, second, "other station");
    kv::TSimPtyEndpoint present(ptyLine, first), later(ptyLine, second);
    ASSERT_TRUE(present.Ok() && later.Ok());
    std::atomic<bool> stop{false};
    std::thread server([&] { kv::ServePtys(ptyLine, {&present, &later}, stop); });
    const std::string missing = Folder() + "converter2";
    ::setenv("KV_CONVERTERS", (present.Path() + ":" + missing).c_str(), 1);
    kv::SetConverterDriver(nullptr);  // the tty driver; the fixture puts its own back after
    Start();
    TMainForm& f = *MainForm;
    EXPECT_TRUE(f.PortFailed);
    EXPECT_EQ(f.RS485Label->text(), "RS485: 1");
    EXPECT_TRUE(Logged("Преобразователь " + missing + " из KV_CONVERTERS не найден"));
    EXPECT_TRUE(Logged("Ошибка преобразователя 2 (" + missing + ")"));
    f.ErrFlashTimerTimer();
    EXPECT_EQ(f.RS485->BrushColor(), kv::colors::Red());

    std::filesystem::create_symlink(later.Path(), missing);
    EXPECT_TRUE(PumpUntil([&] { return !f.PortFailed; }));
    EXPECT_EQ(f.RS485Label->text(), "RS485: 2");
    EXPECT_EQ(f.RS485->BrushColor(), kv::colors::Lime());
    EXPECT_TRUE(Logged("Преобразователь подключен 2 (" + missing + ")"));
    // The segment that came asks whether a station's show runs on it.
    EXPECT_TRUE(PumpUntil([&] { return AskedForTheShows(otherStation); }));
    int version = 0;
    EXPECT_EQ(PortProto->ReadVersion(7, version, 1, -1), PortOk);
    EXPECT_EQ(version, 0x268);
    EXPECT_EQ(PortProto->ReadVersion(7, version, 0, -1), PortNoReply);  // it is behind the second only

    StopStation();
    started = false;
    stop = true;
    server.join();
    ::unsetenv("KV_CONVERTERS");
}

// KV_CONVERTERS set but empty is told as such, not as a bare converter error.
TEST_F(StationTest, AnEmptyConverterListIsToldInTheLog) {
    ::setenv("KV_CONVERTERS", "", 1);
    kv::SetConverterDriver(nullptr);
    Start();
    EXPECT_EQ(MainForm->RS485Label->text(), "RS485: 0");
    EXPECT_TRUE(Logged("KV_CONVERTERS задана, но не называет ни одного преобразователя"));
    StopStation();
    started = false;
    ::unsetenv("KV_CONVERTERS");
}

TEST_F(StationTest, WithoutAudioOutputLogsAndLeavesTheSoundtrackTimerOff) {
    kv::SetAudioOutputFactory([] { return std::make_unique<TMissingAudioOutput>(); });
    AddConverters(1);
    Start();
    EXPECT_FALSE(BassReady);
    EXPECT_FALSE(MainForm->SoundTimer->Enabled());
    const auto messages = LogMessages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[3], "Ошибка инициализации аудио-устройства");
    EXPECT_EQ(MainForm->RS485Label->text(), "RS485: 1");  // the rest goes on
}

TEST_F(StationTest, WithAudioOutputRunsTheSoundtrackTimer) {
    AddConverters(1);
    Start();
    EXPECT_TRUE(BassReady);
    EXPECT_TRUE(MainForm->SoundTimer->Enabled());
    EXPECT_FALSE(Logged("Ошибка инициализации аудио-устройства"));
}

// Ctrl+Alt+X as the keyboard gives it: X by its place on the keyboard (a
// Russian layout reports the letter "Ч" there).
void PressExitKeys(QWidget& Window) {
    constexpr quint32 scanCodeX = 53;
    QKeyEvent press(QEvent::KeyPress, 0x427 /* Ч */, Qt::ControlModifier | Qt::AltModifier, scanCodeX, 0, 0, "ч");
    QApplication::sendEvent(&Window, &press);
}

// The station on one converter, shown, playing a show whose one cue is ten
// minutes away.
class StationShowTest : public StationTest {
protected:
    void StartStationWithAShowRunning() {
        AddConverters(1);
        Start();
        MainForm->show();
        TProjectItem cue;
        cue.Time = 600000;
        cue.Console = 1;
        MainForm->Projects->GetProject(0).Add(cue);
        MainForm->Player->Play(0);
    }
};

TEST_F(StationShowTest, CloseIsRefusedWhileTheShowRunsAndWritesTheExitLinesAfter) {
    StartStationWithAShowRunning();
    ASSERT_TRUE(MainForm->Player->IsRunning());

    const auto before = LogMessages();
    EXPECT_FALSE(MainForm->close());
    PressExitKeys(*MainForm);
    EXPECT_TRUE(MainForm->isVisible());
    EXPECT_EQ(LogMessages(), before);

    // A stopped show leaves the station armed; the exit is open once disarmed.
    MainForm->Player->Stop(TSoundOnStop::Stop);
    ASSERT_FALSE(MainForm->Player->IsRunning());
    MainForm->Player->WorkState = WorkWaiting;
    MainForm->UpdateButtons();
    PressExitKeys(*MainForm);
    EXPECT_FALSE(MainForm->isVisible());
    const auto after = LogMessages();
    ASSERT_GE(after.size(), 3u);
    const std::vector<std::string> tail(after.end() - 3, after.end());
    EXPECT_EQ(tail, (std::vector<std::string>{std::string(44, '-'), "Выход из программы", std::string(44, '-')}));
}

// Ctrl+C, kill or a closed terminal end the station as its window's close
// does; a show that runs is stopped first as by the stop key, since nobody may
// be left at the keys to stop it. The window closes once the work under way
// has unwound (the started program's tests see its exit lines come last).
TEST_F(StationShowTest, AnEndingSignalStopsTheShowFirst) {
    StartStationWithAShowRunning();
    ASSERT_TRUE(MainForm->Player->IsRunning());
    const TPacketBytes stop = req::StopTimeCode(0);
    const auto stopsSent = [&] {
        const std::vector<kv::TSimFrame> frames = line.Frames();
        return std::count_if(frames.begin(), frames.end(), [&](const kv::TSimFrame& Frame) {
            return Frame.Sender == driver.EndpointId(0) && Frame.Bytes.size() == 7 && Frame.Bytes[0] == stop[0] &&
                   Frame.Bytes[3] == stop[3] && Frame.Bytes[5] == stop[5];
        });
    };
    const auto before = stopsSent();
    const size_t logged = LogMessages().size();

    EndStationOnSignal(SIGTERM);
    EXPECT_FALSE(MainForm->Player->IsRunning());
    EXPECT_GT(stopsSent(), before);
    const auto after = LogMessages();
    ASSERT_GE(after.size(), logged);
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<long>(logged), after.end()),
              (std::vector<std::string>{"Программа завершается по сигналу SIGTERM", "Остановка проекта"}));
}

// Coming onto the line, the station asks every station whether its show
// runs: a show that started before it is then known, and its running codes
// are not answered (the answer would stop it).
TEST_F(StationTest, ComingOntoTheLineItAsksWhetherAStationsShowRuns) {
    AddConverters(1);
    Start();
    EXPECT_TRUE(PumpUntil([&] { return AskedForTheShows(*devices[0]); }));
}

TEST_F(StationTest, PacketsFromTheLineReachTheirListenersOnTheMainThread) {
    AddConverters(1);
    Start();
    const auto mainThread = std::this_thread::get_id();
    std::atomic<int> onMain{0}, elsewhere{0};
    PortProto->OnPacket = [&](const TPacket&, int) {
        (std::this_thread::get_id() == mainThread ? onMain : elsewhere)++;
    };

    // A station status request from another station: the player answers it,
    // which it can only do once the port has handed the packet on to it.
    TPacket request;
    BytesToPacket({0x03, 0, 0, 0x5A, 0, 255}, request);
    devices[0]->Send(kv::SimFrame(request));
    auto answered = [&] {
        for (const auto& heard : devices[0]->Requests())
            if (heard[0] == 0x04 && heard[3] == OwnStationId && heard[4] == 0x5A && heard[5] == 255) return true;
        return false;
    };
    ASSERT_TRUE(PumpUntil(answered));
    EXPECT_EQ(onMain.load(), 1);
    EXPECT_EQ(elsewhere.load(), 0);
}

TEST_F(StationTest, ScreenshotShowsTheRussianTexts) {
    AddConverters(1);
    Start();
    MainForm->resize(640, 200);
    MainForm->show();
    QCoreApplication::processEvents();  // the layout takes in the texts of the first showing
    const QFontMetrics metrics(MainForm->StartBtn->font());
    for (QChar c : QString::fromUtf8("СтартПоискверсия")) EXPECT_TRUE(metrics.inFont(c)) << int(c.unicode());
    const QImage shot = MainForm->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // Into the test's folder, which goes with the test: it only has to be writable as a picture.
    EXPECT_TRUE(shot.save(QString::fromStdString(Folder() + "station-main-window.png")));
}

// Qt's own boxes in the desktop's language, and the file dialogs in the
// station's own texts (without a language file, Russian) whatever the
// desktop's, under a Russian and a German desktop.
struct TStationLanguageCase {
    const char* Lang;
    std::set<std::string> YesNo;
    friend void PrintTo(const TStationLanguageCase& Case, std::ostream* Out) { *Out << Case.Lang; }
};

class StationLanguageTest : public StationTest, public ::testing::WithParamInterface<TStationLanguageCase> {};

TEST_P(StationLanguageTest, TheBoxesSpeakTheDesktopsLanguageAndTheFileDialogsTheStations) {
    const TStationLanguageCase& c = GetParam();
    kv_test::ExpectInLanguage(
        c.Lang,
        [this, &c] {
            AddConverters(1);
            Start();
            MainForm->show();
            return kv_test::DialogsShowTheirTexts({
                {"scenario",
                 [] { MainForm->ProjectBtnClick(); },
                 {"Открыть", "Отмена", "Имя файла:"},
                 kv_test::EnglishTexts},
                {"report",
                 [] { MainForm->SaveChannelsBtnClick(); },
                 {"Сохранить", "Отмена", "Имя файла:"},
                 kv_test::EnglishTexts},
                {"erase", [] { MainForm->ClearMemActionExecute(); }, c.YesNo, kv_test::EnglishTexts},
            });
        },
        [this] { std::filesystem::remove_all(folder); });
}

INSTANTIATE_TEST_SUITE_P(Languages, StationLanguageTest,
                         ::testing::Values(TStationLanguageCase{"ru_RU.UTF-8", {"Да", "Нет"}},
                                           TStationLanguageCase{"de_DE.UTF-8", {"Ja", "Nein"}}),
                         [](const auto& Info) { return std::string(Info.param.Lang).substr(0, 5); });

}  // namespace
}  // namespace station_test
