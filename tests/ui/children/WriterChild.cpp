// The scenario writer as kvprepare's main runs it, with "Далее >" pressed on
// a scenario file once its window is up, for the tests that end it by a
// signal:
//   writer_signal_child <prompt|write> <scenario file>
// on the converter of KV_CONVERTERS. Each message box that opens is printed
// on its own line of the standard output; with "write" the connect prompt is
// answered OK, as the operator would, and the run goes on to the write.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>

#include "core/kv_controls.h"
#include "core/kv_ports.h"
#include "prepare/Main.h"
#include "ui/EndSignals.h"
#include "ui/QtMainThread.h"
#include "ui/QtTimers.h"

namespace {

// Prints each box that opens and, when Confirm, presses its OK.
void WatchBoxes(QTimer& Watch, bool Confirm) {
    QObject::connect(&Watch, &QTimer::timeout, [Confirm] {
        static QWidget* seen = nullptr;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == seen) return;
        seen = box;
        std::printf("box: %s\n", box->text().toStdString().c_str());
        std::fflush(stdout);
        if (Confirm && box->button(QMessageBox::Ok)) box->button(QMessageBox::Ok)->click();
    });
    Watch.start(20);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const bool confirm = std::string(argv[1]) == "write";
    const QString file = QString::fromStdString(argv[2]);
    int result = 0;
    int endSignal = 0;
    {
        QApplication application(argc, argv);
        kv::TQtMainThread mainThread;
        kv::SetMainThread(&mainThread);
        kv::InstallQtTimers();
        {
            TMainForm form;
            kv::TEndSignals endSignals([](int) { kv::EndEventLoops(); });
            form.show();
            QTimer watch;
            WatchBoxes(watch, confirm);
            // "Далее >" once the port thread has opened the converter, as an
            // operator who has plugged it in would press it.
            QTimer press;
            QObject::connect(&press, &QTimer::timeout, [&form, &press, file] {
                if (!PortProto || PortProto->OpenConverterCount() == 0) return;
                press.stop();
                form.findChild<QLineEdit*>("FileNameEdit")->setText(file);
                form.findChild<QPushButton*>("Button1")->click();
            });
            press.start(20);
            result = endSignals.Exec();
            endSignal = endSignals.Taken();
        }
        delete ControlList;
        ControlList = nullptr;
        delete PortProto;
        PortProto = nullptr;
        kv::SetMainThread(nullptr);
    }
    kv::EndBySignal(endSignal);
    return result;
}
