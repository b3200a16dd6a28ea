/*
 * Hides the outgoing panels before showing the incoming ones, so a window that fills its screen
 * keeps its size.
 */
#include "ui/Panels.h"

#include <QWidget>

namespace kv {

void SwapPanels(std::initializer_list<QWidget*> Going, std::initializer_list<QWidget*> Coming) {
    for (QWidget* panel : Going)
        if (panel) panel->hide();
    for (QWidget* panel : Coming)
        if (panel) panel->show();
}

}  // namespace kv
