#include "platform/gui/MainForm.h"

#include <QPointer>
#include <QWidget>

namespace cvl::gui {

namespace {
// Guarded, so a destroyed main form reads as none.
QPointer<QWidget>& MainFormSlot()
{
    static QPointer<QWidget> form;
    return form;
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

} // namespace cvl::gui
