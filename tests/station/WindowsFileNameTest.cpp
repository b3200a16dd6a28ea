// A scenario prepared on Windows and copied over keeps its name in
// Windows-1251 bytes: the station's open dialog lists it and the slot loads
// it, its name shown as the operator wrote it.
#include <QLabel>
#include <fstream>

#include "StationFixture.h"
#include "core/CommonFiles.h"
#include "tests/ui/OpenDialogDriver.h"

namespace station_test {
namespace {

class WindowsFileNameTest : public StationTest {
protected:
    ~WindowsFileNameTest() override { kv::SetModalRunner(nullptr); }
};

TEST_F(WindowsFileNameTest, AScenarioNamedInWindows1251IsListedAndLoads) {
    std::ofstream(folder / "\xD1\xE0\xEB\xFE\xF2.txt", std::ios::binary) << "0:00:05\t1\t1\r\n0:00:06\t1\t2\r\n";
    std::ofstream(folder / "Салют-utf8.txt", std::ios::binary) << "0:00:05\t1\t1\r\n";
    Start();
    MainForm->show();

    QStringList listed;
    kv_test::PickInOpenDialog(Folder(), "Салют.txt", &listed);
    MainForm->ProjectBtnClick();
    EXPECT_TRUE(listed.contains("Салют.txt")) << listed.join(", ").toStdString();
    EXPECT_TRUE(listed.contains("Салют-utf8.txt"));
    EXPECT_EQ(MainForm->Projects->GetProject(0).Count(), 2);
    EXPECT_EQ(MainForm->Projects->GetProject(0).Name, "Салют.txt");
    EXPECT_EQ(MainForm->ProjectName->text().toStdString(), "Салют.txt");
}

}  // namespace
}  // namespace station_test
