// The English sample language file of the station: it gives every numbered
// text the station asks for and every Russian component text of its windows,
// and with it installed no Russian is left on them.
#include <filesystem>

#include <QComboBox>
#include <QLineEdit>
#include "StationFixture.h"
#include "station/Station.h"
#include "tests/ui/LanguageSampleCheck.h"

#include "ui/FileDialog.h"
#include "ui/Modal.h"

namespace station_test {
namespace {

// The sample as shipped; the tests below install it by copying it into the station's folder as
// kvcontrolext.lng before the station starts.
const std::string Sample = std::string(KV_SAMPLES) + "/kvcontrolext.en.lng";

// True when a registered localizable form has a class name equal to the widget's object name,
// which picks out the windows the language file covers.
bool Registered(const QWidget& Form) {
    for (const TLocalizableForm* form : RegisteredForms)
        if (form->ClassName() == Form.objectName().toStdString()) return true;
    return false;
}

class LanguageSampleTest : public StationTest {};

TEST_F(LanguageSampleTest, GivesEveryTextTheStationAsksFor) {
    const TIniFile sample = TIniFile::Load(Sample);
    const std::vector<TIniEntry>& strings = sample.SectionEntries("strings");
    const std::string root = KV_SOURCE_DIR;
    // The text numbers passed to the listed calls anywhere in the station, core, utils and ui
    // sources.
    const std::set<int> asked =
        kv_test::RequestedTextNumbers({root + "/station", root + "/core", root + "/utils", root + "/ui"},
                                      {"GetString", "GetLocalizedString", "GetLocalizedPChar", "Text", "logCount"});
    // Without this guard, sources that were not found would give an empty set and the loop below
    // would pass with nothing checked.
    ASSERT_TRUE(asked.count(0) && asked.count(96) && asked.count(124)) << "the sources were not read";
    for (int number : asked) {
        // Texts are taken by position in the strings section, so a number at or past its size has
        // no entry; ASSERT stops here because the indexing below would otherwise run out of range.
        ASSERT_LT(static_cast<size_t>(number), strings.size()) << "text " << number << " is missing";
        const TIniEntry& entry = strings[static_cast<size_t>(number)];
        EXPECT_FALSE(kv_test::HasCyrillic(QString::fromStdString(entry.Value)))
            << "text " << number << " (" << entry.Key << ") is Russian: " << entry.Value;
        // Only text 0, a blank, may be empty.
        if (number != 0) {
            EXPECT_FALSE(entry.Value.empty()) << "text " << number << " is empty";
        }
    }
}

TEST_F(LanguageSampleTest, NamesEveryRussianComponentAndLeavesNoRussianOnTheWindows) {
    const TIniFile sample = TIniFile::Load(Sample);
    std::filesystem::copy_file(Sample, folder / "kvcontrolext.lng");
    Start();
    std::vector<QWidget*> forms;
    for (QWidget* form : StationForms())
        if (Registered(*form)) forms.push_back(form);
    // Exactly six station windows must be registered; any other count stops the test before the
    // per-window checks.
    ASSERT_EQ(forms.size(), 6u);
    for (QWidget* form : forms)
        for (const std::string& missing : kv_test::ComponentsWithoutEntry(*form, sample)) ADD_FAILURE() << missing;

    MainForm->show();  // its first showing localizes every registered window
    for (QWidget* form : forms) {
        EXPECT_TRUE(sample.ValueExists("forms", form->objectName().toStdString())) << form->objectName().toStdString();
        for (const std::string& left : kv_test::RussianLeft(*form)) ADD_FAILURE() << left;
    }
}

// The open and save dialogs with the sample installed: no Russian on them,
// their file types and proposed names included.
TEST_F(LanguageSampleTest, TheFileDialogsSpeakTheSample) {
    std::filesystem::copy_file(Sample, folder / "kvcontrolext.lng");
    Start();
    MainForm->show();
    std::vector<std::string> left;
    std::vector<std::string> titles;
    // Every dialog is rejected instead of shown, so each button below returns as if cancelled;
    // only file dialogs are checked for Russian.
    kv::SetModalRunner([&left, &titles](QDialog& Dialog) {
        auto* dialog = qobject_cast<kv::TFileDialog*>(&Dialog);
        if (!dialog) return static_cast<int>(QDialog::Rejected);
        titles.push_back(dialog->windowTitle().toStdString());
        // Reassigned for each dialog, so one dialog's leftovers are not reported again for the
        // next.
        left = kv_test::RussianLeft(*dialog);
        for (int type = 0; type < dialog->FileTypes->count(); ++type)
            if (kv_test::HasCyrillic(dialog->FileTypes->itemText(type)))
                left.push_back(dialog->FileTypes->itemText(type).toStdString());
        if (kv_test::HasCyrillic(dialog->FileNameEdit->text()))
            left.push_back(dialog->FileNameEdit->text().toStdString());
        for (const std::string& text : left) ADD_FAILURE() << dialog->windowTitle().toStdString() << ": " << text;
        return static_cast<int>(QDialog::Rejected);
    });
    MainForm->ProjectBtnClick();
    MainForm->SoundBtnClick();
    MainForm->SaveChannelsBtnClick();
    kv::SetModalRunner(nullptr);
    // The project and sound buttons each open an Open dialog and the channel save opens a Save
    // dialog, in the order clicked.
    EXPECT_EQ(titles, (std::vector<std::string>{"Open", "Open", "Save"}));
}

}  // namespace
}  // namespace station_test
