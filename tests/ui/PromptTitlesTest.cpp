// The boxes of the prompts are wide enough for their caption: a short text
// under a longer caption had the title bar cut it ("Соо…ние"); the text runs
// beside the icon across the box, not in a narrow column beside an empty band.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>

#include "tests/ui/QtTestApp.h"
#include "ui/Modal.h"
#include "ui/Prompts.h"

namespace {

// Each prompt opened under this fixture is shown, measured and answered at once with Rejected, so
// the prompt call returns without waiting. The caption is measured in the dialog's font made bold,
// which gives the widest it can show.
class PromptTitles : public ::testing::Test {
protected:
    PromptTitles() {
        kv_test::QtTestApp();
        kv::SetModalRunner([this](QDialog& Dialog) {
            Dialog.show();
            shownWidth = Dialog.width();
            QFont font = Dialog.font();
            font.setBold(true);
            titleWidth = QFontMetrics(font).horizontalAdvance(Dialog.windowTitle());
            Dialog.hide();
            return static_cast<int>(QDialog::Rejected);
        });
    }
    // The runner captures this; clearing it keeps later tests from reaching a fixture that no
    // longer exists.
    ~PromptTitles() override { kv::SetModalRunner(nullptr); }
    // Overwritten by each dialog shown, so after a prompt call they describe that prompt.
    int shownWidth = 0;
    int titleWidth = 0;
};

// The box must be at least 100 px wider than its caption: a caption measured at 180 px needs a box
// of at least 280 px. The input query's caption is longer than its label text.
TEST_F(PromptTitles, AMessageBoxAndAnInputQueryShowTheirWholeCaption) {
    kv::TQtPrompts prompts;
    prompts.MessageBox(nullptr, "Успешно", "Сообщение о завершении операции", kv::TPromptIcon::None, kv::PromptOk);
    // A width of 0 would mean the runner never ran or the title was empty, and the checks below
    // would then test nothing.
    EXPECT_GT(titleWidth, 0);
    EXPECT_GE(shownWidth, titleWidth + 100) << "caption width " << titleWidth;
    prompts.InputQuery(nullptr, "Изменение номера пульта на линии", "№:", "5");
    EXPECT_GE(shownWidth, titleWidth + 100) << "caption width " << titleWidth;
}

// A message box case; MostLines is the greatest number of text lines the box may wrap the text
// into.
struct TBoxCase {
    const char* Text;
    const char* Caption;
    kv::TPromptIcon Icon;
    int MostLines;
};

// Measures the box, its text label and its icon label, found by the object names QMessageBox gives
// them. The line count is the label's height divided by its line spacing, rounded down: 54 px at
// 18 px spacing gives 3.
class PromptLayout : public ::testing::TestWithParam<TBoxCase> {
protected:
    PromptLayout() {
        kv_test::QtTestApp();
        kv::SetModalRunner([this](QDialog& Dialog) {
            Dialog.show();
            box = Dialog.rect();
            if (auto* label = Dialog.findChild<QLabel*>("qt_msgbox_label")) {
                text = QRect(label->mapTo(&Dialog, QPoint(0, 0)), label->size());
                lines = label->height() / QFontMetrics(label->font()).lineSpacing();
            }
            // A box with no icon hides the icon label; iconRight then stays 0, so the text is
            // measured from the box's left edge.
            if (auto* icon = Dialog.findChild<QLabel*>("qt_msgboxex_icon_label"); icon && icon->isVisible())
                iconRight = icon->mapTo(&Dialog, QPoint(icon->width(), 0)).x();
            Dialog.hide();
            return static_cast<int>(QDialog::Rejected);
        });
    }
    ~PromptLayout() override { kv::SetModalRunner(nullptr); }
    QRect box;
    QRect text;
    int lines = 0;
    int iconRight = 0;
};

// 40 px is the margin allowed on each side: between the icon and the text, and between the text
// and the box's right edge.
TEST_P(PromptLayout, TheTextRunsBesideTheIconAcrossTheBox) {
    const TBoxCase& c = GetParam();
    kv::TQtPrompts prompts;
    prompts.MessageBox(nullptr, c.Text, c.Caption, c.Icon, kv::PromptYes | kv::PromptNo);
    // An empty rect means the label was not found, and the checks below would then be meaningless.
    ASSERT_FALSE(text.isEmpty());
    // Beside the icon, and to the box's right margin.
    EXPECT_LE(text.left() - iconRight, 40) << "an empty band between the icon and the text";
    EXPECT_GE(text.right(), box.right() - 40) << "the text ends short of the box's right side";
    EXPECT_LE(lines, c.MostLines) << "the text is squeezed";
}

// A short error fitting on one line, a long confirmation allowed four lines, and a short box
// without an icon on one line.
INSTANTIATE_TEST_SUITE_P(
    Boxes, PromptLayout,
    ::testing::Values(TBoxCase{"Ошибка загрузки сценария (строка: 12).", "Ошибка", kv::TPromptIcon::Error, 1},
                      TBoxCase{"Тест запустит часы показа всех пультов с 0. Команда теста изменила бы записанный "
                               "сценарий пультов: 2, 3, 10, 20; в эти пульты она не записывается, их часы "
                               "проверяются. Начать тест?",
                               "Подтверждение", kv::TPromptIcon::Confirmation, 4},
                      TBoxCase{"Сценарий успешно записан", "Сообщение", kv::TPromptIcon::None, 1}));

}  // namespace
