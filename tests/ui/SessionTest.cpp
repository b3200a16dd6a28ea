// The check for a graphical session before a program builds its application:
// what is missing is named, and a platform that needs no display passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "ui/Session.h"

namespace {

// Sets the three variables for one case and puts them back afterwards.
class TSessionEnvironment {
public:
    // Saves the three variables, then sets them: nullptr unsets a variable, while "" sets it to an
    // empty value.
    TSessionEnvironment(const char* Platform, const char* Display, const char* Wayland) {
        for (size_t i = 0; i < 3; ++i) {
            const char* was = std::getenv(Names[i]);
            saved_[i] = was ? std::optional<std::string>(was) : std::nullopt;
        }
        Set(0, Platform);
        Set(1, Display);
        Set(2, Wayland);
    }
    // Puts back each saved value and unsets the variables that were absent before.
    ~TSessionEnvironment() {
        for (size_t i = 0; i < 3; ++i) Set(i, saved_[i] ? saved_[i]->c_str() : nullptr);
    }

private:
    // The order matches the constructor's parameters and saved_.
    static constexpr const char* Names[3] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    static void Set(size_t Index, const char* Value) {
        if (Value)
            ::setenv(Names[Index], Value, 1);
        else
            ::unsetenv(Names[Index]);
    }
    std::optional<std::string> saved_[3];
};

// One environment and the variable the message should name for it.
struct TSessionCase {
    const char* Platform;
    const char* Display;
    const char* Wayland;
    const char* Named;  // the variable the message names; nullptr: no message
};

class SessionCheck : public ::testing::TestWithParam<TSessionCase> {};

// The environment lasts only for this test body, so the variables are restored even when an
// assertion returns early.
TEST_P(SessionCheck, NamesTheMissingDisplayOrLetsTheProgramGoOn) {
    const TSessionCase& c = GetParam();
    const TSessionEnvironment environment(c.Platform, c.Display, c.Wayland);
    const std::optional<std::string> message = kv::MissingSessionMessage("kvcontrolext");
    if (!c.Named) {
        EXPECT_EQ(message, std::nullopt);
        return;
    }
    ASSERT_TRUE(message);
    // rfind at position 0 checks that the message starts with the program's name and a colon.
    EXPECT_EQ(message->rfind("kvcontrolext: ", 0), 0u) << *message;
    EXPECT_NE(message->find(std::string(c.Named) + " не задана"), std::string::npos) << *message;
}

// An unset or empty DISPLAY is reported. The xcb platform needs DISPLAY even when WAYLAND_DISPLAY
// is set, and wayland needs WAYLAND_DISPLAY even when DISPLAY is set. With no platform, either
// display alone is enough, and offscreen needs neither.
INSTANTIATE_TEST_SUITE_P(Cases, SessionCheck,
                         ::testing::Values(TSessionCase{nullptr, nullptr, nullptr, "DISPLAY"},
                                           TSessionCase{nullptr, "", nullptr, "DISPLAY"},
                                           TSessionCase{"xcb", nullptr, "wayland-0", "DISPLAY"},
                                           TSessionCase{"wayland", ":0", nullptr, "WAYLAND_DISPLAY"},
                                           TSessionCase{nullptr, ":0", nullptr, nullptr},
                                           TSessionCase{nullptr, nullptr, "wayland-0", nullptr},
                                           TSessionCase{"offscreen", nullptr, nullptr, nullptr}));

}  // namespace
