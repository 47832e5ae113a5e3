#pragma once

#include "foundation/SmartStrToDate.h"
#include "foundation/gui/ccTypes.h"
#include "platform/gui/EditStyle.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>

class QShortcut;

namespace cvl {

// The suite's standard controls. A control of a suite window gets the suite's look from Loaded(),
// which it runs itself when it is polished before first showing (see TakeLoadedStep); one created
// in code for another window keeps the toolkit's look until its owner calls SetupProperties or
// LoadControls. A control the suite switches off (SetEnabled(false)) stays
// enabled for the toolkit: it turns read-only, leaves the tab order and takes the button-face
// colour, so it can still be clicked into and copied from.

// ---------------------------------------------------------------------------------------------
// Single-line text. Enter moves on to the next field; characters outside printable ASCII can be
// neither typed nor pasted; leaving the field proper-cases its text unless ProperCase is off.
class TccEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(bool UpperCaseOverride READ UpperCaseOverride WRITE SetUpperCaseOverride)
    Q_PROPERTY(bool ProperCase READ ProperCase WRITE SetProperCase)
    Q_PROPERTY(cvl::TBorderType BorderType READ BorderType WRITE SetBorderType)
    Q_PROPERTY(bool JumpField READ JumpField WRITE SetJumpField)
    Q_PROPERTY(QString ReportOption READ ReportOption WRITE SetReportOption)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)

public:
    explicit TccEdit(QWidget* AOwner = nullptr);

    void Loaded();
    void SetupProperties();

    bool UpperCaseOverride() const { return FUpperCaseOverride; }
    void SetUpperCaseOverride(bool value) { FUpperCaseOverride = value; }
    bool ProperCase() const { return FProperCase; }
    void SetProperCase(bool value) { FProperCase = value; }
    TBorderType BorderType() const { return FBorderType; }
    void SetBorderType(TBorderType value);
    bool JumpField() const { return FJumpField; }
    void SetJumpField(bool value) { FJumpField = value; }
    QString ReportOption() const { return FReportOption; }
    void SetReportOption(const QString& value) { FReportOption = value; }
    // The editor's read-only switch alone: no colours, no border.
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool value) { setReadOnly(value); }
    bool Enabled() const { return FOurEnabled; }
    void SetEnabled(bool value);
    bool TabStop() const { return (focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

    os::TcxEditStyles& Styles() { return FStyles; }
    const os::TcxEditStyles& Styles() const { return FStyles; }

    // Pastes the clipboard, then keeps only the printable ASCII characters when that changes
    // more than blanks at the ends or the case of letters.
    void PasteFromClipboard(QClipboard::Mode mode = QClipboard::Clipboard);

signals:
    // Enter was pressed in the field (before the focus moves on).
    void OnEnterPressed(QObject* Sender);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void ApplyBorderRule();
    void ShowStyle();
    void KeyDown(QKeyEvent* e);
    void DoExit();

    bool FOurEnabled = true;
    bool FProperCase = true;
    bool FUpperCaseOverride = false;
    TBorderType FBorderType = TBorderType::btNormal;
    QString FReportOption;
    bool FJumpField = false;
    Qt::FocusPolicy FTabPolicy = Qt::StrongFocus;
    os::TcxEditStyles FStyles;
};

// Drop-down list with a value for every item (ItemValues) and the value of the current item
// (CurrentValue).
class TccComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(bool ProperCase READ ProperCase WRITE SetProperCase)
    Q_PROPERTY(bool JumpField READ JumpField WRITE SetJumpField)
    Q_PROPERTY(cvl::TBorderType BorderType READ BorderType WRITE SetBorderType)
    Q_PROPERTY(QString ReportOption READ ReportOption WRITE SetReportOption)
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
    Q_PROPERTY(QStringList ItemValues READ ItemValues WRITE SetItemValues)
    Q_PROPERTY(QString CurrentValue READ CurrentValue WRITE SetCurrentValue)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)

public:
    explicit TccComboBox(QWidget* AOwner = nullptr);

    void Loaded();
    void SetupProperties();

    bool ProperCase() const { return FProperCase; }
    void SetProperCase(bool value) { FProperCase = value; }
    bool JumpField() const { return FJumpField; }
    void SetJumpField(bool value) { FJumpField = value; }
    TBorderType BorderType() const { return FBorderType; }
    void SetBorderType(TBorderType value);
    QString ReportOption() const { return FReportOption; }
    void SetReportOption(const QString& value) { FReportOption = value; }

    QStringList Items() const;
    // Replaces the items; the current item stays when it still exists.
    void SetItems(const QStringList& value);
    const QStringList& ItemValues() const { return FItemValues; }
    void SetItemValues(const QStringList& value) { FItemValues = value; }
    QString CurrentValue() const;
    void SetCurrentValue(const QString& value);

    TcxEditDropDownListStyle DropDownListStyle() const { return FDropDownListStyle; }
    void SetDropDownListStyle(TcxEditDropDownListStyle value);
    bool ImmediateUpdateText() const { return FImmediateUpdateText; }
    void SetImmediateUpdateText(bool value) { FImmediateUpdateText = value; }

    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    bool Enabled() const { return FOurEnabled; }
    void SetEnabled(bool value);
    bool TabStop() const { return (focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }
    // The drop-down button; off while the control is switched off.
    bool DropDownButtonEnabled() const { return FDropDownButtonEnabled; }
    // The list may open only when it has items and the control is switched on.
    bool CanDropDown() const;

    os::TcxEditStyles& Styles() { return FStyles; }
    const os::TcxEditStyles& Styles() const { return FStyles; }

    void showPopup() override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void ApplyBorderRule();
    void ShowStyle();
    bool HasFocusInside() const;
    void LeaveCheck(QFocusEvent* e);
    void DoExit();
    void WatchLineEdit();

    bool FOurEnabled = true;
    bool FProperCase = true;
    TBorderType FBorderType = TBorderType::btNormal;
    bool FJumpField = false;
    QString FReportOption;
    QStringList FItemValues;
    bool FReadOnly = false;
    bool FImmediateUpdateText = false;
    bool FDropDownButtonEnabled = true;
    Qt::FocusPolicy FTabPolicy = Qt::WheelFocus;
    TcxEditDropDownListStyle FDropDownListStyle = TcxEditDropDownListStyle::lsEditList;
    os::TcxEditStyles FStyles;
};

// Check box. OnClick is not run again while a click of it is still being handled.
class TccCheckBox : public QCheckBox
{
    Q_OBJECT
    Q_PROPERTY(QString ReportOption READ ReportOption WRITE SetReportOption)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)

public:
    explicit TccCheckBox(QWidget* AOwner = nullptr);

    void Loaded();
    void SetupProperties();

    QString ReportOption() const { return FReportOption; }
    void SetReportOption(const QString& value) { FReportOption = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool Enabled() const { return FOurEnabled; }
    void SetEnabled(bool value);
    bool TabStop() const { return (focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }
    TcxCheckBoxNullValueShowingStyle NullStyle() const { return FNullStyle; }
    void SetNullStyle(TcxCheckBoxNullValueShowingStyle value);
    // The colour of the frame drawn over the border.
    QColor FrameColor() const;

    os::TcxEditStyles& Styles() { return FStyles; }
    const os::TcxEditStyles& Styles() const { return FStyles; }

signals:
    void OnClick();

protected:
    bool event(QEvent* e) override;
    void nextCheckState() override;
    void paintEvent(QPaintEvent* e) override;

private:
    void Click();
    void ShowStyle();

    QString FReportOption;
    bool FOurEnabled = true;
    bool bOnlyOnce = false;
    bool FReadOnly = false;
    Qt::FocusPolicy FTabPolicy = Qt::StrongFocus;
    TcxCheckBoxNullValueShowingStyle FNullStyle =
        TcxCheckBoxNullValueShowingStyle::nssGrayedChecked;
    os::TcxEditStyles FStyles;
};

// The caption writing ButtonType gives; none for btUser, which keeps the caption.
std::optional<QString> ButtonTypeCaption(TccButtonType type, bool alternateHotKeys);

// Push button with a standard caption by kind and a click guard: a click within the double-click
// time of the last accepted one, a click while its handler still runs, and any click while a
// remote call is pending are dropped. Enter on the focused button moves on instead of clicking;
// its accelerator acts only with Alt. Connect to OnClick (not clicked) for guarded clicks. A
// focused button shows a dotted frame inside its border, whatever colours its style sheet gives.
class TccButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(cvl::TccButtonType ButtonType READ ButtonType WRITE SetButtonType)
    Q_PROPERTY(bool AlternateHotKeys READ AlternateHotKeys WRITE SetAlternateHotKeys)
    Q_PROPERTY(int ModalResult READ ModalResult WRITE SetModalResult)
    Q_PROPERTY(bool Cancel READ Cancel WRITE SetCancel)

public:
    explicit TccButton(QWidget* AOwner = nullptr);

    void Loaded();

    QColor Color() const;
    void SetColor(const QColor& value);
    TccButtonType ButtonType() const { return FButtonType; }
    void SetButtonType(TccButtonType value);
    bool AlternateHotKeys() const { return FAltKeys; }
    void SetAlternateHotKeys(bool value);
    // A non-zero result ends the dialog that holds the button after an accepted click.
    int ModalResult() const { return FModalResult; }
    void SetModalResult(int value) { FModalResult = value; }
    // Escape in the window clicks the button.
    bool Cancel() const { return FCancel != nullptr; }
    void SetCancel(bool value);
    // The form's default button: Enter elsewhere in a dialog clicks it.
    bool Default() const { return isDefault(); }
    void SetDefault(bool value) { setDefault(value); }

    // The click guard, then OnClick: what a mouse click, Space, the accelerator, Escape on a
    // Cancel button or Enter on a default button run.
    void Click();

    std::uint32_t LastClick() const { return fLastClick; }

signals:
    void OnClick();

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void NotifyParentPanel();
    // Where the dotted frame of the keyboard focus is drawn.
    QRect FocusFrame() const;

    TccButtonType FButtonType = TccButtonType::btUser;
    bool FAltKeys = false;
    std::uint32_t fLastClick = 0;
    bool bOnlyOnce = false;
    int FModalResult = 0;
    QShortcut* FCancel = nullptr;
};

// Panel. A ptButton panel is a button bar: its TccButton children stand side by side, right-
// aligned, in tab order from left to right.
class TccPanel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(cvl::TccPanelType PanelType READ PanelType WRITE SetPanelType)
    Q_PROPERTY(cvl::TBevelCut BevelOuter READ BevelOuter WRITE SetBevelOuter)
    Q_PROPERTY(cvl::TBevelCut BevelInner READ BevelInner WRITE SetBevelInner)
    Q_PROPERTY(int BorderWidth READ BorderWidth WRITE SetBorderWidth)
    Q_PROPERTY(cvl::TAlign Align READ Align WRITE SetAlign)
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(bool ParentColor READ ParentColor WRITE SetParentColor)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)

public:
    explicit TccPanel(QWidget* AOwner = nullptr);

    void Loaded();

    TccPanelType PanelType() const { return FPanelType; }
    void SetPanelType(TccPanelType value);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut value);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut value);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int value);
    // Placement in a parent without a layout manager (a layout manager places the panel itself).
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign value);
    QColor Color() const;
    void SetColor(const QColor& value);
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool value);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& value);

    // The children are placed again (for a button bar: the button-bar layout).
    void AlignControls();
    // The button-bar layout.
    void Resize();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void ApplyAlign();
    void SetBarHeight();

    TccPanelType FPanelType = TccPanelType::ptUser;
    TBevelCut FBevelOuter = TBevelCut::bvRaised;
    TBevelCut FBevelInner = TBevelCut::bvNone;
    int FBorderWidth = 0;
    TAlign FAlign = TAlign::alNone;
    bool FParentColor = true;
    QString FCaption;
    QWidget* FWatchedParent = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Label: opaque whenever its colour is not the button-face colour. Its text is plain text.
class TccLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QColor Color READ Color WRITE SetColor)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)

public:
    explicit TccLabel(QWidget* AOwner = nullptr);

    void Loaded();

    QColor Color() const;
    void SetColor(const QColor& value);
    bool Transparent() const { return !autoFillBackground(); }
    void SetTransparent(bool value) { setAutoFillBackground(!value); }

protected:
    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void CMColorChanged();
};

// The message a TccButton posts to its parent after loading; a TccPanel answers it with its
// button-bar layout.
int ReLayoutEventType();

// Runs Loaded on every standard control in `root` and below, for controls that do not sit in a
// suite window (those take the step themselves).
void LoadControls(QWidget* root);

} // namespace cvl
