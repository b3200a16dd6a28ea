/*
 * A table model that reads its rows on demand from a project list it does not own. Show resets the
 * model, stores the pointer and takes the five motor command texts from the localizer. rowCount
 * and data then read cues_ directly whenever a view asks, so a changed list needs another call to
 * Show.
 */
#include "station/CueListModel.h"

#include "core/CommonFiles.h"
#include "ui/QtLocalizer.h"

void TCueListModel::Show(const TProjectList* Cues, const TQtLocalizer& Localizer) {
    beginResetModel();
    cues_ = Cues;
    // These are the fallbacks for localizer strings 27 to 31, in the same order as motorTexts_.
    static constexpr const char* defaults[] = {"ЦЕНТР", "ВЛЕВО", "ВПРАВО", "Л. ВРАЩ.", "П. ВРАЩ."};
    for (size_t i = 0; i < motorTexts_.size(); ++i)
        motorTexts_[i] = QString::fromStdString(Localizer.GetString(27 + static_cast<int>(i), defaults[i]));
    endResetModel();
}

int TCueListModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() || !cues_ ? 0 : cues_->Count(); }

int TCueListModel::columnCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : Columns; }

QVariant TCueListModel::data(const QModelIndex& Index, int Role) const {
    // Any other role, a missing list or a row past the list's count yields an empty QVariant.
    if (Role != Qt::DisplayRole || !cues_ || !Index.isValid() || Index.row() >= cues_->Count()) return {};
    const TProjectItem& cue = cues_->GetItem(Index.row());
    switch (Index.column()) {
        case 0: return QString::fromStdString(cue.TimeText);
        case 1: return QString::number(cue.Console);
        case 2:
            // A motor kind indexes motorTexts_ by its offset from KindMotorCentre. Any other cue
            // shows its channel 1-based, so Channel 0 shows "1"; widening to int64_t keeps the +1
            // from overflowing.
            if (cue.Kind >= KindMotorCentre && cue.Kind <= KindRotateRight)
                return motorTexts_[static_cast<size_t>(cue.Kind - KindMotorCentre)];
            return QString::number(int64_t{cue.Channel} + 1);
        case 3: return QString::fromStdString(cue.Comment);
        default: return {};
    }
}
