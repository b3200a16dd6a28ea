// The English sample language file of the viewer: it gives every numbered
// text the viewer asks for and every Russian component text of its window,
// and with it installed no Russian is left on the window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <algorithm>

#include "blackbox/BlackBoxDecode.h"
#include "blackbox/Main.h"
#include "tests/ui/LanguageSampleCheck.h"
#include "tests/ui/QtTestApp.h"

#include "ui/FileDialog.h"
#include "ui/Modal.h"
#include "ui/Prompts.h"
#include "utils/Localizer.h"

namespace {

const std::string Sample = std::string(KV_SAMPLES) + "/kvblackbox.en.lng";

class ViewerLanguageSample : public ::testing::Test {
protected:
    ViewerLanguageSample() {
        kv_test::QtTestApp();
        ResetLocalizerForTests();
    }
    ~ViewerLanguageSample() override { ResetLocalizerForTests(); }
    kv::TScriptedPrompts Prompts;  // the open dialog at start is cancelled
};

TEST_F(ViewerLanguageSample, GivesEveryTextTheViewerAsksFor) {
    const TIniFile Ini = TIniFile::Load(Sample);
    const std::vector<TIniEntry>& Strings = Ini.SectionEntries("strings");
    std::set<int> Asked = kv_test::RequestedTextNumbers({std::string(KV_SOURCE_DIR) + "/blackbox"}, {"GetString"});
    for (int Number = 0; !BlackBoxDefaultText(Number).empty(); ++Number) Asked.insert(Number);
    ASSERT_TRUE(Asked.count(17) && Asked.count(22)) << "the sources were not read";
    for (int Number : Asked) {
        ASSERT_LT(static_cast<size_t>(Number), Strings.size()) << "text " << Number << " is missing";
        const TIniEntry& Entry = Strings[static_cast<size_t>(Number)];
        EXPECT_FALSE(Entry.Value.empty()) << "text " << Number << " is empty";
        EXPECT_FALSE(kv_test::HasCyrillic(QString::fromStdString(Entry.Value)))
            << "text " << Number << " (" << Entry.Key << ") is Russian: " << Entry.Value;
    }
}

TEST_F(ViewerLanguageSample, NamesEveryRussianComponentAndLeavesNoRussianOnTheWindow) {
    const TIniFile Ini = TIniFile::Load(Sample);
    LanguageFileName = Sample;
    TMainForm Form;
    for (const std::string& Missing : kv_test::ComponentsWithoutEntry(Form, Ini)) ADD_FAILURE() << Missing;
    Form.show();  // its first showing localizes the window
    EXPECT_TRUE(Ini.ValueExists("forms", "TMainForm"));
    for (const std::string& Left : kv_test::RussianLeft(Form)) ADD_FAILURE() << Left;
}

// The open dialog the viewer shows at start, with the sample installed.
TEST_F(ViewerLanguageSample, TheOpenDialogSpeaksTheSample) {
    LanguageFileName = Sample;
    std::vector<std::string> Left;
    std::string Title;
    kv::SetPrompts(nullptr);  // the programs' own dialog
    kv::SetModalRunner([&Left, &Title](QDialog& Dialog) {
        if (auto* FileDialog = qobject_cast<kv::TFileDialog*>(&Dialog)) {
            Title = FileDialog->windowTitle().toStdString();
            Left = kv_test::RussianLeft(*FileDialog);
            if (kv_test::HasCyrillic(FileDialog->FileTypes->itemText(0)))
                Left.push_back(FileDialog->FileTypes->itemText(0).toStdString());
        }
        return static_cast<int>(QDialog::Rejected);
    });
    {
        TMainForm Form;
        Form.show();
    }
    kv::SetModalRunner(nullptr);
    kv::SetPrompts(&Prompts);
    EXPECT_EQ(Title, "Open");
    EXPECT_EQ(Left, std::vector<std::string>{});
}

// The sample's grid headings and mode words fit their columns as the
// built-in texts do: a heading within its column or no wider than the
// built-in one, a mode word no wider than the built-in words the narrow
// column was laid out for, whatever the desktop's font size (a cut word
// shows as "LAUN...").
TEST_F(ViewerLanguageSample, TheHeadingsAndModeWordsFitTheirColumns) {
    const TIniFile Ini = TIniFile::Load(Sample);
    const std::vector<TIniEntry>& Strings = Ini.SectionEntries("strings");
    TMainForm Form;
    // An item view keeps this much on each side of a cell's text.
    const int Margin = 2 * (Form.Grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Form.Grid) + 1);
    const QFontMetrics Heading(Form.Grid->horizontalHeader()->font()), Cell(Form.Grid->font());
    const auto width = [](const QFontMetrics& Metrics, const std::string& Text) {
        return Metrics.horizontalAdvance(QString::fromStdString(Text));
    };
    const auto sample = [&](int Number) { return Strings[static_cast<size_t>(Number)].Value; };
    for (int Number = 0; Number <= 4; ++Number)
        EXPECT_LE(width(Heading, sample(Number)),
                  std::max(width(Heading, BlackBoxDefaultText(Number)), Form.Grid->columnWidth(Number) - Margin))
            << "text " << Number << ": " << sample(Number);
    const int ModeWords = std::max(width(Cell, BlackBoxDefaultText(8)), width(Cell, BlackBoxDefaultText(9)));
    for (int Number : {8, 9})
        EXPECT_LE(width(Cell, sample(Number)), ModeWords) << "text " << Number << ": " << sample(Number);
}

}  // namespace
