/*
 * Adapts Qt objects to the localizer's component and form interfaces. TagComponent writes a name
 * and a kind property onto an object; ForEachComponent walks the window's object tree depth first,
 * wraps each tagged object whose kind is known in a short-lived TQtComponent and hands it to the
 * visitor. Each setter finds out by qobject_cast which Qt class the object really is and does
 * nothing when it is none of those it handles. A child that is a window of its own is skipped
 * together with everything under it.
 */
#include "ui/QtLocalizer.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>

namespace {

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

// Qt shows a tool tip that looks like markup as rich text; such a text is
// escaped so that it shows as written.
QString PlainToolTip(const std::string& text) {
    const QString tip = ToQt(text);
    if (!Qt::mightBeRichText(tip)) return tip;
    // Escaping alone would still be taken for rich text; the <qt> wrapper makes it rich text on
    // purpose, so the escaped tags show literally, and white-space:pre keeps line breaks and runs
    // of spaces as typed.
    return "<qt style=\"white-space:pre\">" + tip.toHtmlEscaped() + "</qt>";
}

QStringList ToQtList(const std::vector<std::string>& texts) {
    QStringList list;
    for (const auto& text : texts) list << ToQt(text);
    return list;
}

// Holds only a reference to the object, so it must not be kept past the visitor's call.
class TQtComponent final : public TLocalizableComponent {
public:
    TQtComponent(QObject& object, TComponentKind kind) : object_(object), kind_(kind) {}

    std::string Name() const override { return object_.objectName().toStdString(); }
    bool IsKind(TComponentKind Kind) const override { return Kind == kind_; }

    void SetCaption(const std::string& Caption) override {
        const QString text = ToQt(Caption);
        // Tested by kind before the casts, since a tab sheet is a plain QWidget whose caption is
        // not on the widget itself.
        if (kind_ == TComponentKind::TabSheet) {
            SetTabText(text);
        } else if (auto* action = qobject_cast<QAction*>(&object_)) {
            action->setText(text);
        } else if (auto* menu = qobject_cast<QMenu*>(&object_)) {
            menu->setTitle(text);
        } else if (auto* label = qobject_cast<QLabel*>(&object_)) {
            // Set before the text, so that a caption such as "<b>" shows as written instead of
            // being taken as markup.
            label->setTextFormat(Qt::PlainText);
            label->setText(text);
        } else if (auto* button = qobject_cast<QAbstractButton*>(&object_)) {
            button->setText(text);
        } else if (auto* group = qobject_cast<QGroupBox*>(&object_)) {
            group->setTitle(text);
        }
    }

    void SetHint(const std::string& Hint) override {
        if (auto* action = qobject_cast<QAction*>(&object_)) {
            action->setToolTip(PlainToolTip(Hint));
        } else if (auto* widget = qobject_cast<QWidget*>(&object_)) {
            widget->setToolTip(PlainToolTip(Hint));
        }
    }

    void SetFilter(const std::string& Filter) override { object_.setProperty(FileFilterProperty, ToQt(Filter)); }

    void SetTabs(const std::vector<std::string>& Tabs) override {
        auto* bar = qobject_cast<QTabBar*>(&object_);
        if (!bar) return;
        while (bar->count() > 0) bar->removeTab(bar->count() - 1);
        for (const auto& tab : Tabs) bar->addTab(ToQt(tab));
    }

    int SectionCount() const override {
        auto* header = qobject_cast<QHeaderView*>(&object_);
        return header ? header->count() : 0;
    }
    void SetSectionText(int Index, const std::string& Text) override {
        auto* header = qobject_cast<QHeaderView*>(&object_);
        // The text goes through the model's header data, so a header without a model is left as it
        // is.
        if (header && header->model()) header->model()->setHeaderData(Index, header->orientation(), ToQt(Text));
    }

    int ColumnCount() const override {
        if (auto* tree = qobject_cast<QTreeWidget*>(&object_)) return tree->columnCount();
        if (auto* table = qobject_cast<QTableWidget*>(&object_)) return table->columnCount();
        return 0;
    }
    void SetColumnCaption(int Index, const std::string& Caption) override {
        if (auto* tree = qobject_cast<QTreeWidget*>(&object_)) {
            tree->headerItem()->setText(Index, ToQt(Caption));
        } else if (auto* table = qobject_cast<QTableWidget*>(&object_)) {
            // A table has no header item until one is set; a new one is made and handed to the
            // table.
            if (QTableWidgetItem* item = table->horizontalHeaderItem(Index)) {
                item->setText(ToQt(Caption));
            } else {
                table->setHorizontalHeaderItem(Index, new QTableWidgetItem(ToQt(Caption)));
            }
        }
    }

    int ItemIndex() const override {
        auto* combo = qobject_cast<QComboBox*>(&object_);
        return combo ? combo->currentIndex() : -1;
    }
    void SetItems(const std::vector<std::string>& Items) override {
        if (auto* combo = qobject_cast<QComboBox*>(&object_)) {
            // Clearing drops the current item, so ItemIndex has to be read before SetItems and
            // given back through SetItemIndex afterwards.
            combo->clear();
            combo->addItems(ToQtList(Items));
        }
    }
    void SetItemIndex(int Index) override {
        if (auto* combo = qobject_cast<QComboBox*>(&object_)) combo->setCurrentIndex(Index);
    }

private:
    // A tab sheet is a page of the nearest QTabWidget above it.
    void SetTabText(const QString& text) {
        auto* page = qobject_cast<QWidget*>(&object_);
        // The walk goes up past the direct parent because a QTabWidget keeps its pages under an
        // inner stacked widget; it stops at the first QTabWidget found, and does nothing if the
        // page is not one of its tabs.
        for (QWidget* above = page ? page->parentWidget() : nullptr; above; above = above->parentWidget()) {
            if (auto* tabs = qobject_cast<QTabWidget*>(above)) {
                const int index = tabs->indexOf(page);
                if (index >= 0) tabs->setTabText(index, text);
                return;
            }
        }
    }

    QObject& object_;
    TComponentKind kind_;
};

// A child widget that is a window of its own (a dialog, another form) owns
// its components; popups (menus) stay with the window that holds them.
bool IsOtherWindow(const QObject& object) {
    const auto* widget = qobject_cast<const QWidget*>(&object);
    // Menus are windows of their own in Qt too, so popups are exempted to stay with their form.
    return widget && widget->isWindow() && widget->windowType() != Qt::Popup;
}

void VisitComponents(QObject& parent, const std::function<void(TLocalizableComponent&)>& visit) {
    for (QObject* child : parent.children()) {
        if (IsOtherWindow(*child)) continue;
        const QVariant kindName = child->property(VclKindProperty);
        // Both the kind property and a non-empty name are needed; a kind section that
        // KindFromSection does not know is skipped silently.
        if (kindName.isValid() && !child->objectName().isEmpty()) {
            if (const auto kind = KindFromSection(kindName.toString().toStdString())) {
                TQtComponent component(*child, *kind);
                visit(component);
            }
        }
        // Untagged objects are still descended into, so components inside plain containers and
        // layouts are found.
        VisitComponents(*child, visit);
    }
}

}  // namespace

void TagComponent(QObject& Component, const char* Name, TComponentKind Kind) {
    Component.setObjectName(QString::fromUtf8(Name));
    Component.setProperty(VclKindProperty, QString::fromUtf8(KindSection(Kind)));
}

std::string TQtLocalizableForm::ClassName() const { return window_.objectName().toStdString(); }

void TQtLocalizableForm::SetCaption(const std::string& Caption) { window_.setWindowTitle(ToQt(Caption)); }

void TQtLocalizableForm::ForEachComponent(const std::function<void(TLocalizableComponent&)>& Visit) {
    VisitComponents(window_, Visit);
}
