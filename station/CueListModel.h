#pragma once
// The rows of the main window's cue list, read from the current slot's cue
// list when they are drawn: nothing is kept per cue, so a show of 100 000
// cues costs the list no memory and is shown at once.
#include <QAbstractTableModel>
#include <array>

class TProjectList;
class TQtLocalizer;

class TCueListModel final : public QAbstractTableModel {
public:
    static constexpr int Columns = 4;  // time, console, channel or motor command, comment

    explicit TCueListModel(QObject* Parent = nullptr) : QAbstractTableModel(Parent) {}

    // Shows the cues of Cues (nullptr: none), with the motor command texts
    // taken from Localizer now. The list must stay alive and unchanged while
    // it is shown; call again after a change.
    void Show(const TProjectList* Cues, const TQtLocalizer& Localizer);

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

private:
    const TProjectList* cues_ = nullptr;
    std::array<QString, 5> motorTexts_;  // motor kinds 50 to 54
};
