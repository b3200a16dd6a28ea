#include "ui/Session.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kv {

namespace {

bool IsSet(const char* Name) {
    const char* value = std::getenv(Name);
    return value && *value;
}

std::string_view Variable(const char* Name) {
    const char* value = std::getenv(Name);
    return value ? value : "";
}

// The platforms that need a display of a window system, and which.
struct TChosenPlatform {
    bool X11;
    bool Wayland;
};

TChosenPlatform ChosenPlatform() {
    const std::string_view chosen = Variable("QT_QPA_PLATFORM");
    return {chosen.empty() || chosen.starts_with("xcb"), chosen.empty() || chosen.starts_with("wayland")};
}

std::string TryAdvice(const std::string& Program, const std::string& Variable, bool X11) {
    return " Запустите программу в графическом сеансе (на рабочем столе) или укажите дисплей, например " + Variable +
           "=" + (X11 ? ":0" : "wayland-0") + " " + Program + ".";
}

// The program whose application start is watched; empty once it has started.
std::string& WatchedProgram() {
    static std::string program;
    return program;
}

QtMessageHandler previousHandler = nullptr;

// Qt ends a program whose platform does not start with a fatal message of its
// own and an abort; while the application is being made, that end is the
// program's message and status 1.
void WatchStart(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
    if (Type == QtFatalMsg && !WatchedProgram().empty()) {
        std::fprintf(stderr, "%s\n", UnreachableSessionMessage(WatchedProgram()).c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (previousHandler)
        previousHandler(Type, Context, Text);
    else
        std::fprintf(stderr, "%s\n", Text.toLocal8Bit().constData());
}

// Runs when the application object has started its platform: from then on a
// fatal message is Qt's own again.
void EndWatch() {
    if (WatchedProgram().empty()) return;
    WatchedProgram().clear();
    qInstallMessageHandler(previousHandler);
}

}  // namespace

std::optional<std::string> MissingSessionMessage(const std::string& Program) {
    const auto [x11, wayland] = ChosenPlatform();
    if (!x11 && !wayland) return std::nullopt;  // a platform of its own: offscreen, vnc, ...
    if ((x11 && IsSet("DISPLAY")) || (wayland && IsSet("WAYLAND_DISPLAY"))) return std::nullopt;
    const std::string variable = x11 ? "DISPLAY" : "WAYLAND_DISPLAY";
    return Program + ": нет графического сеанса: переменная " + variable + " не задана." +
           TryAdvice(Program, variable, x11);
}

std::optional<std::string> ArgumentsMessage(const std::string& Program, int Argc, const char* const* Argv) {
    if (Argc <= 1) return std::nullopt;
    return Program + ": программа не принимает параметров командной строки, а дано \"" + Argv[1] +
           "\". Запустите её без параметров; дисплей задаёт переменная DISPLAY.";
}

std::string UnreachableSessionMessage(const std::string& Program) {
    const auto [x11, wayland] = ChosenPlatform();
    if (!x11 && !wayland)
        return Program + ": графическая платформа QT_QPA_PLATFORM=" + std::string(Variable("QT_QPA_PLATFORM")) +
               " не запускается. Уберите эту переменную или укажите работающую платформу.";
    const bool viaX11 = x11 && IsSet("DISPLAY");
    const std::string variable = viaX11 ? "DISPLAY" : "WAYLAND_DISPLAY";
    return Program + ": нет связи с графическим сеансом: дисплей " + variable + "=" +
           std::string(Variable(variable.c_str())) + " недоступен." + TryAdvice(Program, variable, viaX11);
}

std::optional<std::string> StartRefusal(const std::string& Program, int Argc, const char* const* Argv) {
    if (auto refused = ArgumentsMessage(Program, Argc, Argv)) return refused;
    if (auto missing = MissingSessionMessage(Program)) return missing;
    if (!QCoreApplication::instance() && WatchedProgram().empty()) {
        WatchedProgram() = Program;
        previousHandler = qInstallMessageHandler(WatchStart);
        qAddPreRoutine(EndWatch);
    }
    return std::nullopt;
}

}  // namespace kv
