#pragma once
// Qt's own texts under a desktop language. The system's locale is read once
// per process, so each check runs in a child of the test program started with
// that language in LANG (LC_ALL, LC_MESSAGES and LANGUAGE cleared); the child
// shows the program's real dialogs, records the texts of their buttons and
// labels without waiting in them, and ends with 0 when every text it expects
// is there and none that should have been translated is left.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/Modal.h"

namespace kv_test {

// The texts of a dialog's buttons and labels, without their '&' marks.
inline std::set<std::string> DialogTexts(QDialog& Dialog) {
    std::set<std::string> texts;
    const auto add = [&texts](QString Text) {
        Text.remove(QLatin1Char('&'));
        if (!Text.isEmpty()) texts.insert(Text.toStdString());
    };
    for (auto* button : Dialog.findChildren<QAbstractButton*>()) add(button->text());
    for (auto* label : Dialog.findChildren<QLabel*>()) add(label->text());
    return texts;
}

// One dialog the child opens, with the texts it must show and those it must not.
struct TDialogCheck {
    std::string Name;
    std::function<void()> Open;
    std::set<std::string> Expected;
    std::set<std::string> Untranslated;
};

// In the child: opens each dialog, answers it at once with Rejected, and
// reports what is wrong on standard error; true when nothing is.
inline bool DialogsShowTheirTexts(const std::vector<TDialogCheck>& Checks) {
    bool good = true;
    for (const TDialogCheck& check : Checks) {
        std::optional<std::set<std::string>> shown;
        kv::SetModalRunner([&shown](QDialog& Dialog) {
            // Shown, as the operator sees it: some dialogs make their buttons then.
            Dialog.show();
            if (!shown) shown = DialogTexts(Dialog);
            Dialog.hide();
            return static_cast<int>(QDialog::Rejected);
        });
        check.Open();
        kv::SetModalRunner(nullptr);
        if (!shown) {
            std::fprintf(stderr, "%s: no dialog came up\n", check.Name.c_str());
            good = false;
            continue;
        }
        for (const std::string& text : check.Expected)
            if (!shown->count(text)) {
                std::fprintf(stderr, "%s: \"%s\" missing\n", check.Name.c_str(), text.c_str());
                good = false;
            }
        for (const std::string& text : check.Untranslated)
            if (shown->count(text)) {
                std::fprintf(stderr, "%s: \"%s\" not translated\n", check.Name.c_str(), text.c_str());
                good = false;
            }
        if (!good) {
            std::fprintf(stderr, "%s showed:", check.Name.c_str());
            for (const std::string& text : *shown) std::fprintf(stderr, " [%s]", text.c_str());
            std::fprintf(stderr, "\n");
        }
    }
    return good;
}

// Runs Child in a child process of this test program under the language
// Lang and expects it to return true. Child runs after the test's own set-up,
// in a fresh process, before which nothing of Qt has read the locale.
// ChildCleanup, when given, runs in the child after Child: the child leaves
// past the test's tear-down, so it removes there what its set-up made.
inline void ExpectInLanguage(const char* Lang, const std::function<bool()>& Child,
                             const std::function<void()>& ChildCleanup = {}) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const names[] = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("LANG", Lang, 1);
    // _Exit: the child leaves at once, whatever threads the program runs.
    EXPECT_EXIT(
        {
            const bool good = Child();
            if (ChildCleanup) ChildCleanup();
            std::fflush(stderr);
            std::_Exit(good ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "under LANG=" << Lang;
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
}

// Qt's texts of the dialogs the programs show, in English as Qt has them.
inline const std::set<std::string> EnglishTexts = {"Open", "Save",     "Cancel",     "Yes",
                                                   "No",   "Look in:", "File name:", "Files of type:"};

}  // namespace kv_test
