#include "ui/Session.h"

#include <cstdlib>
#include <string_view>

namespace kv {

namespace {

bool IsSet(const char* Name) {
    const char* value = std::getenv(Name);
    return value && *value;
}

}  // namespace

std::optional<std::string> MissingSessionMessage(const std::string& Program) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string_view chosen = platform ? platform : "";
    const bool x11 = chosen.empty() || chosen.starts_with("xcb");
    const bool wayland = chosen.empty() || chosen.starts_with("wayland");
    if (!x11 && !wayland) return std::nullopt;  // a platform of its own: offscreen, vnc, ...
    if ((x11 && IsSet("DISPLAY")) || (wayland && IsSet("WAYLAND_DISPLAY"))) return std::nullopt;
    const std::string variable = x11 ? "DISPLAY" : "WAYLAND_DISPLAY";
    return Program + ": нет графического сеанса: переменная " + variable +
           " не задана. Запустите программу в графическом сеансе (на рабочем столе) или укажите дисплей, например " +
           variable + "=" + (x11 ? ":0" : "wayland-0") + " " + Program + ".";
}

}  // namespace kv
