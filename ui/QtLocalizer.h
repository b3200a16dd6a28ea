#pragma once
// The localizer on Qt windows. A window's objectName is its class name
// ("TMainForm"); its components are the objects under it that carry a
// `vclKind` property naming their language-file section ("labels",
// "buttons", ...) and their name as objectName. Components of another window
// parented to this one (a dialog) belong to that window, not to this one.
//
// Kinds map onto widgets: captions go to QAction/QMenu/QAbstractButton/QLabel
// text, QGroupBox titles and, for tab sheets, the tab of the page in its
// QTabWidget; hints become tool tips; tab sets are QTabBars; header controls
// QHeaderViews; list views the header labels of a QTreeWidget or
// QTableWidget; combo boxes QComboBoxes; a dialog's file filter goes to the
// object's FileFilterProperty. Every text is shown as plain text.
#include <string>

#include "utils/Localizer.h"

class QObject;
class QWidget;

// The property naming a component's kind, and the property in which an open
// or save dialog's stand-in object keeps its filter ("text|mask|text|mask",
// as the language file writes it) for the program's file dialogs.
inline constexpr char VclKindProperty[] = "vclKind";
inline constexpr char FileFilterProperty[] = "filter";

// Names a component and tags it with its kind.
void TagComponent(QObject& Component, const char* Name, TComponentKind Kind);

// A Qt window as the localizer sees it.
class TQtLocalizableForm final : public TLocalizableForm {
public:
    explicit TQtLocalizableForm(QWidget& Window) : window_(Window) {}

    std::string ClassName() const override;
    void SetCaption(const std::string& Caption) override;
    void ForEachComponent(const std::function<void(TLocalizableComponent&)>& Visit) override;

private:
    QWidget& window_;
};

// What a Qt window carries as its `Localizer`: registers the window for
// localization while it lives and gives it the numbered texts.
class TQtLocalizer {
public:
    explicit TQtLocalizer(QWidget& Window) : form_(Window), localizer_(&form_) {}

    std::string GetString(int Index, const std::string& Default) const { return localizer_.GetString(Index, Default); }
    TLocalizableForm& Form() { return form_; }

private:
    TQtLocalizableForm form_;
    TLocalizer localizer_;
};
