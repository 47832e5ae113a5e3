#include "platform/gui/FocusNext.h"

#include <QApplication>
#include <QWidget>

namespace cvl::os {

namespace {

bool TakesTabFocus(QWidget* w, QWidget* window)
{
    return w->window() == window && w->isEnabled() && w->isVisibleTo(window) &&
           (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->focusProxy() == nullptr;
}

} // namespace

void FocusNextControl(QWidget* from)
{
    if (from == nullptr)
        return;
    QWidget* window = from->window();
    // Start at the control that has the focus, or at `from` when the focus is elsewhere.
    QWidget* start = window->focusWidget() != nullptr ? window->focusWidget() : from;
    for (QWidget* w = start->nextInFocusChain(); w != nullptr && w != start;
         w = w->nextInFocusChain()) {
        if (TakesTabFocus(w, window)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

} // namespace cvl::os
