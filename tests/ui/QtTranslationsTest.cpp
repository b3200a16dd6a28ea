// Qt's own dialogs in the desktop's language: the helper every program calls
// at start, with the boxes and the input query of the prompts. (The file
// dialog is the programs' own, in their own texts: FileDialogTest.)
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/ui/QtLanguageCheck.h"
#include "ui/Prompts.h"
#include "ui/QtTranslations.h"

namespace {

struct TLanguageCase {
    const char* Lang;
    bool Translated;
    std::set<std::string> YesNo, Input;
    friend void PrintTo(const TLanguageCase& Case, std::ostream* Out) { *Out << Case.Lang; }
};

class QtTranslations : public ::testing::TestWithParam<TLanguageCase> {};

TEST_P(QtTranslations, TheStandardDialogsFollowTheDesktopLanguage) {
    const TLanguageCase& c = GetParam();
    kv_test::ExpectInLanguage(c.Lang, [&c] {
        if (kv::LoadQtTranslations(*qApp) != c.Translated) {
            std::fprintf(stderr, "translations %s\n", c.Translated ? "not loaded" : "loaded");
            return false;
        }
        kv::TQtPrompts prompts;
        const std::set<std::string> untranslated = c.Translated ? kv_test::EnglishTexts : std::set<std::string>{};
        return kv_test::DialogsShowTheirTexts({
            {"yes/no",
             [&] { prompts.MessageBox(nullptr, "?", "", kv::TPromptIcon::None, kv::PromptYes | kv::PromptNo); },
             c.YesNo, untranslated},
            {"input", [&] { prompts.InputQuery(nullptr, "", "", ""); }, c.Input, untranslated},
        });
    });
}

INSTANTIATE_TEST_SUITE_P(Languages, QtTranslations,
                         ::testing::Values(TLanguageCase{"ru_RU.UTF-8", true, {"Да", "Нет"}, {"Отмена"}},
                                           TLanguageCase{"de_DE.UTF-8", true, {"Ja", "Nein"}, {"Abbrechen"}},
                                           TLanguageCase{"C", false, {"Yes", "No"}, {"Cancel"}}),
                         [](const auto& Info) {
                             return std::string(Info.index == 0 ? "Russian" : Info.index == 1 ? "German" : "C");
                         });

}  // namespace
