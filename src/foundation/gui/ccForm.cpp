#include "foundation/gui/ccForm.h"

#include "foundation/Globals.h"
#include "platform/gui/MainForm.h"
#include "platform/gui/SystemColors.h"
#include "platform/gui/WindowManagerHints.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>

namespace cvl {

namespace {

const char* const kTagProperty = "Tag";
const char* const kLoadedProperty = "cvlLoaded";
constexpr int kPlacedTag = 5;
constexpr int kNoLocation = 99999;
const QString kLayoutSection = QStringLiteral("layout");

// Layouts are drawn at 96 pixels per inch; a font in points keeps the pixel height it had there.
void FixFontToDesignPixels(QWidget* w)
{
    QFont f = w->font();
    if (f.pixelSize() > 0 || f.pointSizeF() <= 0)
        return;
    f.setPixelSize(qRound(f.pointSizeF() * 96.0 / 72.0));
    w->setFont(f);
}

// The owner walk: the first window above the form's owner.
QWidget* FindParentForm(QWidget* form)
{
    QWidget* owner = form->parentWidget();
    return owner ? owner->window() : nullptr;
}

QRect PrimaryScreenRect()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

void CenterOver(QWidget* form, const QWidget* reference)
{
    int left = 0;
    int top = 0;
    if (reference) {
        left = FormLeft(reference) + (FormWidth(reference) - FormWidth(form)) / 2;
        top = FormTop(reference) + (FormHeight(reference) - FormHeight(form)) / 2;
    } else {
        const QRect screen = PrimaryScreenRect();
        left = (screen.width() - FormWidth(form)) / 2;
        top = (screen.height() - FormHeight(form)) / 2;
    }
    SetFormBounds(form, left, top, FormWidth(form), FormHeight(form));
}

void ApplyCaptionRule(TCVForm* form)
{
    if (form->ShowsNoCaption()) {
        // A blank, not an empty title: X11 would show the program's file name in an empty one.
        form->setWindowTitle(QStringLiteral(" "));
    } else if (form->windowTitle().isEmpty()) {
        os::ShowApplicationTitle(form);
    }
}

} // namespace

TCVForm::TCVForm(QWidget* AOwner) : QDialog(AOwner) {}

QColor TCVForm::Color() const
{
    return os::PaletteColor(*this, QPalette::Window);
}

void TCVForm::SetColor(const QColor& value)
{
    os::SetPaletteColor(*this, QPalette::Window, value);
    setAutoFillBackground(true);
}

bool TCVForm::event(QEvent* e)
{
    if (e->type() == QEvent::Polish) {
        ApplyCaptionRule(this);
        FixFontToDesignPixels(this);
        for (QWidget* child : findChildren<QWidget*>()) {
            if (child->testAttribute(Qt::WA_SetFont))
                FixFontToDesignPixels(child);
        }
    }
    if (e->type() == QEvent::ChildPolished) {
        // A pop-up menu of the form is a window of its own, which takes no font from the form:
        // it gets the form's font (not the desktop's) just before it is first shown.
        if (auto* menu = qobject_cast<QMenu*>(static_cast<QChildEvent*>(e)->child()))
            menu->setFont(font());
    }
    return QDialog::event(e);
}

void TCVForm::closeEvent(QCloseEvent* e)
{
    // A busy form does not even ask its own close query.
    if (FFormBusy || !FormCloseQuery()) {
        e->ignore();
        return;
    }
    FInCloseEvent = true;
    QDialog::closeEvent(e);
    FInCloseEvent = false;
}

void TCVForm::done(int r)
{
    if (FFormBusy)
        return;
    if (!FInCloseEvent && isVisible() && !FormCloseQuery())
        return;
    QDialog::done(r);
}

void TCVForm::showEvent(QShowEvent* e)
{
    if (!e->spontaneous()) {
        switch (FPosition) {
        case TPosition::poDesigned:
            break;
        case TPosition::poScreenCenter:
            CenterOver(this, nullptr);
            break;
        case TPosition::poMainFormCenter: {
            QWidget* main = os::ApplicationMainForm();
            CenterOver(this, main && main != this ? main : nullptr);
            break;
        }
        case TPosition::poOwnerFormCenter: {
            QWidget* owner = FindParentForm(this);
            if (!owner) {
                QWidget* main = os::ApplicationMainForm();
                owner = main != this ? main : nullptr;
            }
            CenterOver(this, owner);
            break;
        }
        }
    }
    QDialog::showEvent(e);
    // The native window exists now and is not mapped yet: the window manager learns which of
    // its buttons this window has (none but those its flags ask for).
    if (!e->spontaneous())
        os::ApplyWindowManagerFunctions(this);
}

void TCVForm::keyPressEvent(QKeyEvent* e)
{
    // Escape closes a suite window only through a cancel button of its own (which takes the key
    // as a shortcut before it gets here); a window without one stays open.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->ignore();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool TakeLoadedStep(QWidget* control)
{
    if (control->property(kLoadedProperty).toBool())
        return false;
    return qobject_cast<const TCVForm*>(control->window()) != nullptr;
}

void MarkLoaded(QWidget* control)
{
    control->setProperty(kLoadedProperty, true);
}

int FormLeft(const QWidget* form)
{
    return form->frameGeometry().left();
}

int FormTop(const QWidget* form)
{
    return form->frameGeometry().top();
}

int FormWidth(const QWidget* form)
{
    return form->frameGeometry().width();
}

int FormHeight(const QWidget* form)
{
    return form->frameGeometry().height();
}

void SetFormBounds(QWidget* form, int left, int top, int width, int height)
{
    const QRect frame = form->frameGeometry();
    const QRect client = form->geometry();
    form->move(left, top);
    form->resize(width - (frame.width() - client.width()),
                 height - (frame.height() - client.height()));
}

int FormTag(const QWidget* form)
{
    return form->property(kTagProperty).toInt();
}

void SetFormTag(QWidget* form, int tag)
{
    form->setProperty(kTagProperty, tag);
}

void CenterForm(QWidget* Form)
{
    if (!Form)
        return;
    try {
        QWidget* reference = QApplication::activeWindow();
        if (!reference || reference == Form)
            reference = FindParentForm(Form);
        if (!reference)
            reference = os::ApplicationMainForm();
        CenterOver(Form, reference);
        SetFormTag(Form, kPlacedTag);
    } catch (...) {
        // Placing is a nicety: a window that cannot be placed stays where it is.
    }
}

void CenterSuiteForm(TCVForm* Form)
{
    CenterForm(Form);
}

bool LoadFormLocation(QWidget* frm, const QString& sName)
{
    // No window, nothing to place (and no mark to set on it).
    if (!frm)
        return false;
    int top = kNoLocation;
    int left = kNoLocation;
    int width = kNoLocation;
    int height = kNoLocation;
    if (LocalIni) {
        top = LocalIni->ReadInteger(kLayoutSection, sName + QStringLiteral("formtop"), kNoLocation);
        left =
            LocalIni->ReadInteger(kLayoutSection, sName + QStringLiteral("formleft"), kNoLocation);
        width =
            LocalIni->ReadInteger(kLayoutSection, sName + QStringLiteral("formwidth"), kNoLocation);
        height = LocalIni->ReadInteger(kLayoutSection, sName + QStringLiteral("formheight"),
                                       kNoLocation);
    }
    bool applied = false;
    if (top < kNoLocation && left < kNoLocation && width < kNoLocation && height < kNoLocation) {
        // Applied as stored: a window saved on a screen that is gone may come back off-screen.
        SetFormBounds(frm, FormLeft(frm), top, FormWidth(frm), FormHeight(frm));
        SetFormBounds(frm, left, top, FormWidth(frm), FormHeight(frm));
        SetFormBounds(frm, left, top, width, FormHeight(frm));
        SetFormBounds(frm, left, top, width, height);
        applied = true;
    } else {
        CenterForm(frm);
    }
    SetFormTag(frm, kPlacedTag);
    return applied;
}

void SaveFormLocation(QWidget* frm, const QString& sName)
{
    if (!LocalIni || !frm)
        return;
    try {
        LocalIni->WriteInteger(kLayoutSection, sName + QStringLiteral("formtop"), FormTop(frm));
        LocalIni->WriteInteger(kLayoutSection, sName + QStringLiteral("formleft"), FormLeft(frm));
        LocalIni->WriteInteger(kLayoutSection, sName + QStringLiteral("formwidth"), FormWidth(frm));
        LocalIni->WriteInteger(kLayoutSection, sName + QStringLiteral("formheight"),
                               FormHeight(frm));
        const QList<QScreen*> screens = QGuiApplication::screens();
        LocalIni->WriteInteger(kLayoutSection, sName + QStringLiteral("formmonitor"),
                               static_cast<int>(screens.indexOf(frm->screen())));
    } catch (...) {
        // Positions are a convenience; a settings file that refuses them costs nothing else.
    }
}

} // namespace cvl
