#pragma once
// Plays the operator's part in the programs' file dialog: picks the entry
// shown under a name, as a double click would.
#include <QListWidget>
#include <string>

#include "ui/FileDialog.h"
#include "ui/Modal.h"

namespace kv_test {

// Answers the next file dialogs: goes to Folder (bytes) and picks the entry
// shown as Name; a dialog that does not list it is cancelled. Listed, when
// given, receives the texts of the entries.
inline void PickInOpenDialog(const std::string& Folder, const QString& Name, QStringList* Listed = nullptr) {
    kv::SetModalRunner([Folder, Name, Listed](QDialog& Dialog) {
        auto* dialog = qobject_cast<kv::TFileDialog*>(&Dialog);
        if (!dialog || !dialog->ShowFolder(Folder)) return static_cast<int>(QDialog::Rejected);
        if (Listed) {
            Listed->clear();
            for (int row = 0; row < dialog->Entries->count(); ++row) *Listed << dialog->Entries->item(row)->text();
        }
        const QList<QListWidgetItem*> found = dialog->Entries->findItems(Name, Qt::MatchExactly);
        if (found.isEmpty()) return static_cast<int>(QDialog::Rejected);
        emit dialog->Entries->itemActivated(found.front());
        return dialog->result();
    });
}

}  // namespace kv_test
