/*
 * Holds the main form and the application title in function-local statics. Windows opt in to the
 * title through a dynamic property, and SetApplicationTitle pushes each new title to every
 * top-level window that carries it.
 */
#include "platform/gui/MainForm.h"

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace cvl::os {

namespace {
const char* const kFollowsTitle = "cvlShowsApplicationTitle";

// Guarded, so a destroyed main form reads as none.
QPointer<QWidget>& MainFormSlot()
{
    static QPointer<QWidget> form;
    return form;
}

QString& TitleSlot()
{
    static QString title;
    return title;
}
} // namespace

QWidget* ApplicationMainForm()
{
    return MainFormSlot().data();
}

void SetApplicationMainForm(QWidget* form)
{
    MainFormSlot() = form;
}

QString ApplicationTitle()
{
    return TitleSlot();
}

void SetApplicationTitle(const QString& title)
{
    TitleSlot() = title;
    // Without a QApplication there are no widgets to update, but the title is still stored for
    // windows that take it later.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (ShowsApplicationTitle(window))
            window->setWindowTitle(title);
    }
}

void ShowApplicationTitle(QWidget* window)
{
    window->setProperty(kFollowsTitle, true);
    window->setWindowTitle(TitleSlot());
}

bool ShowsApplicationTitle(const QWidget* window)
{
    // A window never marked has no such property, and the invalid QVariant converts to false.
    return window->property(kFollowsTitle).toBool();
}

} // namespace cvl::os
