#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

class QWidget;

namespace cvl {

// Where a form places itself each time it is shown.
enum class TPosition
{
    poDesigned,
    poScreenCenter,
    poMainFormCenter,
    poOwnerFormCenter,
};

// The base of every suite window. A window keeps the pixel sizes of its layout whatever the
// screen's density: fonts given in points are fixed to the pixel height they have at 96 pixels
// per inch, which is what the layouts were designed at. While FormBusy is set the window refuses
// to close, whichever way closing is asked for. A window whose layout gives it no caption shows the
// application's title (the title bar and the task list are where this platform shows it), unless
// it is one that shows no caption at all.
class TCVForm : public QDialog
{
    Q_OBJECT

public:
    explicit TCVForm(QWidget* AOwner = nullptr);

    bool FormBusy() const { return FFormBusy; }
    void SetFormBusy(bool value) { FFormBusy = value; }

    // The window's colour. Kept in the palette: a style sheet on a window would cascade into the
    // windows it owns, whose controls then lose the fonts of their layouts.
    QColor Color() const;
    void SetColor(const QColor& value);

    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition value) { FPosition = value; }

    // The window keeps an empty title bar instead of taking the application's title.
    bool ShowsNoCaption() const { return FShowsNoCaption; }
    void SetShowsNoCaption(bool value) { FShowsNoCaption = value; }

    // Always false: no window of the suite is scaled for the screen.
    bool Scaled() const { return false; }

    void done(int r) override;

protected:
    // The form's own say on closing; called only while the form is not busy.
    virtual bool FormCloseQuery() { return true; }

    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool FFormBusy = false;
    TPosition FPosition = TPosition::poDesigned;
    bool FInCloseEvent = false;
    bool FShowsNoCaption = false;
};

// The loaded step of the standard controls (their Loaded): each takes it itself, once, when it is
// polished inside a suite window, that is when its layout has been read and the form's own
// settings made, just before it first shows; so no form can forget it. A control made in code
// for a window of the toolkit's own keeps the toolkit's look (as the password prompt's do).
// True when `control` is to take the step now; a step taken by hand (Loaded, LoadControls)
// counts.
bool TakeLoadedStep(QWidget* control);
void MarkLoaded(QWidget* control);

// The outer bounds of a window as the suite counts them (frame included).
int FormLeft(const QWidget* form);
int FormTop(const QWidget* form);
int FormWidth(const QWidget* form);
int FormHeight(const QWidget* form);
void SetFormBounds(QWidget* form, int left, int top, int width, int height);

// The placing mark: 5 once a window has been placed by CenterForm or LoadFormLocation.
int FormTag(const QWidget* form);
void SetFormTag(QWidget* form, int tag);

// Centres the form over the active window, else over its owner form, else over the main form,
// else on the primary screen. Never fails: a window that cannot be placed stays where it is.
void CenterForm(QWidget* Form);
void CenterSuiteForm(TCVForm* Form);

// The window's bounds kept in section "layout" of "carevale.ini" under sName + "formtop",
// "formleft", "formwidth", "formheight" (and "formmonitor", written only). Loading applies the
// saved bounds and returns true, or centres the window and returns false when any is missing.
bool LoadFormLocation(QWidget* frm, const QString& sName);
void SaveFormLocation(QWidget* frm, const QString& sName);

} // namespace cvl
