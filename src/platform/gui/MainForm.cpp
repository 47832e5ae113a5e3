#include "platform/gui/MainForm.h"

#include <QPointer>
#include <QString>
#include <QWidget>

namespace cvl::os {

namespace {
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
}

} // namespace cvl::os
