// The wizard window on the offscreen platform: its texts, the file check, the
// file dialog, and a run that finds no converter, answered by scripted prompts.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "core/kv_controls.h"
#include "core/kv_ports.h"
#include "prepare/Main.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimLine.h"
#include "tests/ui/QtTestApp.h"
#include "ui/Prompts.h"

class WizardWindowTest : public ::testing::Test {
protected:
    ~WizardWindowTest() override {
        form.reset();
        // The port thread stops before the line it reads goes.
        delete ControlList;
        ControlList = nullptr;
        delete PortProto;
        PortProto = nullptr;
        std::filesystem::remove(file);
    }
    template <class T>
    T* Child(const char* Name) {
        T* widget = form->findChild<T*>(Name);
        EXPECT_NE(widget, nullptr) << Name;
        return widget;
    }

    QApplication& app = kv_test::QtTestApp();  // before any widget
    kv::TSimLine line;
    kv::TSimConverterDriver driver{line};  // no converter plugged
    kv::TScopedConverterDriver installedDriver{driver};
    kv::TScriptedPrompts prompts;
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>();
    std::string file = (std::filesystem::temp_directory_path() / "kvprepare-window.txt").string();
};

TEST_F(WizardWindowTest, ChecksTheFileThenFindsNoConverter) {
    form->show();
    EXPECT_EQ(form->windowTitle().toStdString(), "Запись сценария в пульты и ПДУ(Р)");
    EXPECT_EQ(form->size(), QSize(428, 284));
    auto* next = Child<QPushButton>("Button1");
    auto* exit = Child<QPushButton>("Button2");
    ASSERT_TRUE(next && exit);
    EXPECT_EQ(next->text().toStdString(), "Далее >");
    EXPECT_EQ(exit->text().toStdString(), "Выход");
    EXPECT_TRUE(Child<QRadioButton>("ControlsButton")->isChecked());
    EXPECT_TRUE(Child<QWidget>("Page0")->isVisible());
    EXPECT_FALSE(Child<QWidget>("Page1")->isVisible());

    next->click();
    ASSERT_EQ(prompts.Asked.size(), 1u);
    EXPECT_EQ(prompts.Asked[0].Text, "Не выбран файл сценария для записи.");
    EXPECT_EQ(prompts.Asked[0].Caption, "Ошибка");
    EXPECT_TRUE(next->isEnabled());

    std::ofstream(file) << "1 5 1\n";
    prompts.FileAnswers.push_back(file);
    Child<QPushButton>("Button3")->click();
    EXPECT_EQ(Child<QLineEdit>("FileNameEdit")->text().toStdString(), file);

    Child<QRadioButton>("PDURButton")->setChecked(true);
    prompts.Asked.clear();
    next->click();
    ASSERT_EQ(prompts.Asked.size(), 2u);
    EXPECT_EQ(prompts.Asked[0].Text, "Подключите ПДУ(Р) к компьютеру и включите его.");
    EXPECT_EQ(prompts.Asked[1].Text, "Преобразователь RS485 не подключен к ПК.");
    EXPECT_TRUE(Child<QWidget>("Page0")->isVisible());
    EXPECT_FALSE(Child<QWidget>("Page1")->isVisible());
    EXPECT_TRUE(next->isEnabled());
    EXPECT_TRUE(exit->isEnabled());
    EXPECT_EQ(Child<QProgressBar>("SearchProgress")->value(), 0);
}
