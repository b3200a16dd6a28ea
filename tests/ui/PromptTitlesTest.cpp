// The boxes of the prompts are wide enough for their caption: a short text
// under a longer caption had the title bar cut it ("Соо…ние").
#include <gtest/gtest.h>

#include <QDialog>
#include <QFontMetrics>

#include "tests/ui/QtTestApp.h"
#include "ui/Modal.h"
#include "ui/Prompts.h"

namespace {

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
    ~PromptTitles() override { kv::SetModalRunner(nullptr); }
    int shownWidth = 0;
    int titleWidth = 0;
};

TEST_F(PromptTitles, AMessageBoxAndAnInputQueryShowTheirWholeCaption) {
    kv::TQtPrompts prompts;
    prompts.MessageBox(nullptr, "Успешно", "Сообщение о завершении операции", kv::TPromptIcon::None, kv::PromptOk);
    EXPECT_GT(titleWidth, 0);
    EXPECT_GE(shownWidth, titleWidth + 100) << "caption width " << titleWidth;
    prompts.InputQuery(nullptr, "Изменение номера пульта на линии", "№:", "5");
    EXPECT_GE(shownWidth, titleWidth + 100) << "caption width " << titleWidth;
}

}  // namespace
