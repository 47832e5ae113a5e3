/*
 * Provides the suite's editor, combo box, check box, button, panel and label widgets over their Qt
 * counterparts, each with the suite's colours, border and behaviour. Each control sets itself up
 * in Loaded, which runs from its Polish event when TakeLoadedStep allows or from LoadControls over
 * a whole tree. The editors share one colour scheme. They treat SetEnabled(false) as read-only
 * with click focus while staying enabled to Qt, and run proper-casing when the focus really leaves
 * them. Buttons filter repeated clicks and may close their dialog with a modal result. Button-bar
 * panels line up their visible buttons on the right in tab order, and aligned panels share their
 * parent's area among themselves.
 */
#include "foundation/gui/ccStandard.h"

#include "foundation/Globals.h"
#include "foundation/Utilities.h"
#include "foundation/gui/ccCustomizeControls.h"
#include "foundation/gui/ccForm.h"
#include "platform/gui/DoubleClickTime.h"
#include "platform/gui/FocusNext.h"
#include "platform/gui/SystemColors.h"
#include "platform/gui/UnhandledError.h"
#include "platform/os/GuardedConnect.h"
#include "platform/os/MillisecondClock.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QSet>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>
#include <limits>
#include <map>

namespace cvl {

namespace {

const QColor kBlack(0, 0, 0);
// Focused background of a proper-cased editor; other editors and the check boxes turn kMoneyGreen
// when focused.
const QColor kFocusYellow(255, 255, 204);
const QColor kMoneyGreen(192, 220, 192);
// Hover background of every editor that is not read-only; read-only ones take the button face
// instead.
const QColor kSkyBlue(166, 202, 240);

// Steps 1 to 6 of the colour scheme, shared by the three editors.
void SetupStyleColors(os::TcxEditStyles& s, const QColor& focusedColor, bool readOnly)
{
    for (os::TcxEditStyle* style : {&s.Style, &s.StyleFocused, &s.StyleHot, &s.StyleDisabled})
        style->NativeStyle = false;
    // The resting field is window-coloured and a disabled one button-face; the focused colour
    // comes from the caller.
    s.Style.Color = os::clWindow();
    s.StyleFocused.Color = focusedColor;
    s.StyleHot.Color = kSkyBlue;
    s.StyleDisabled.Color = os::clBtnFace();
    for (os::TcxEditStyle* style : {&s.StyleDisabled, &s.Style, &s.StyleHot, &s.StyleFocused})
        style->TextColor = kBlack;
    if (readOnly) {
        // A read-only field looks the same hovered or focused.
        for (os::TcxEditStyle* style : {&s.Style, &s.StyleHot, &s.StyleFocused}) {
            style->TextColor = kBlack;
            style->Color = os::clBtnFace();
        }
    }
}

// Only a required border type gets its own border and every other value draws the normal one;
// callers put read-only ahead of both.
std::uint8_t BorderKind(TBorderType type)
{
    return type == TBorderType::btRequired ? ebkRequired : ebkNormal;
}

// A focus change into another window or into a pop-up is not leaving the field.
bool LeavesField(const QFocusEvent* e)
{
    // For example, switching to another application and back, or opening a context menu over the
    // field, skips the leave handling.
    return e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason;
}

// A character that may not be typed into a text field: Enter, DEL and everything beyond ASCII.
bool IsRefusedChar(QChar c)
{
    // Example: 'é' (233) and DEL (127) are refused, while Tab (9) and the other control characters
    // below 32 besides CR pass this test.
    return c.unicode() == 13 || c.unicode() > 126;
}

// A key pressed with Alt or the Windows key held. AltGr, which types the third character of a
// key, is a modifier of its own.
bool IsShortcutChord(const QKeyEvent* e)
{
    return (e->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) != 0;
}

bool IsEnterKey(int key)
{
    // Return is the main keyboard's key and Enter the keypad's; both count.
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// =============================================================================================
// TccEdit

TccEdit::TccEdit(QWidget* AOwner) : QLineEdit(AOwner)
{
    // No limit of its own, as the suite's editors have none.
    setMaxLength(std::numeric_limits<int>::max());
    // Dropped text would bypass the paste rule.
    setAcceptDrops(false);
    // Kept so that SetEnabled(true) can give back the policy the field had before
    // SetEnabled(false) switched it to click focus.
    FTabPolicy = focusPolicy();
}

// Runs from the Polish event when TakeLoadedStep allows it, or directly from LoadControls. It
// reapplies colours and border from the current ProperCase, read-only state and border type.
void TccEdit::Loaded()
{
    MarkLoaded(this);
    SetupProperties();
}

void TccEdit::SetupProperties()
{
    // Proper-cased fields turn yellow when focused and others green; read-only ones take the
    // button face in every state.
    SetupStyleColors(FStyles, FProperCase ? kFocusYellow : kMoneyGreen, ReadOnly());
    ApplyBorderRule();
}

void TccEdit::SetBorderType(TBorderType value)
{
    FBorderType = value;
    ApplyBorderRule();
}

void TccEdit::ApplyBorderRule()
{
    // Read-only outranks the border type: a required field that is read-only shows the read-only
    // border, not the required one.
    ApplyEditBorder(FStyles.Style, ReadOnly() ? ebkReadOnly : BorderKind(FBorderType));
    ShowStyle();
}

void TccEdit::SetEnabled(bool value)
{
    // FOurEnabled holds the logical state. Qt's own enabled flag stays true, so the field keeps
    // its focus, selection and copy while refusing edits through read-only.
    FOurEnabled = value;
    QWidget::setEnabled(true);
    update();
    setReadOnly(!value);
    // A disabled field drops out of the Tab chain but can still be clicked into.
    setFocusPolicy(value ? FTabPolicy : Qt::ClickFocus);
    SetupProperties();
    ApplyBorderRule();
    // Selects the text when focused, up to 9999 characters: a 12-character text is selected from 0
    // to 12.
    if (hasFocus())
        setSelection(0, std::min<qsizetype>(9999, text().size()));
}

void TccEdit::ShowStyle()
{
    // Picks the focused or unfocused colours from FStyles. event and the focus handlers call this
    // on Enter, Leave, FocusIn and FocusOut, so the hover and focus colours follow.
    FStyles.ApplyPalette(*this, hasFocus());
    update();
}

void TccEdit::PasteFromClipboard(QClipboard::Mode mode)
{
    // A read-only field takes nothing from the clipboard, nor is its text reworked.
    if (isReadOnly())
        return;
    // The normal clipboard goes through QLineEdit::paste. Another mode, such as the X11 primary
    // selection from a middle click, is inserted as text at the cursor.
    if (mode == QClipboard::Clipboard)
        paste();
    else
        insert(QGuiApplication::clipboard()->text(mode));
    // The whole text is reduced after the insert, not only the pasted part.
    const QString reduced = StripControlChars(text(), true);
    // setText clears QLineEdit's undo history and moves the cursor, so the text is only replaced
    // when DiffersTrimmedText reports a change.
    if (DiffersTrimmedText(reduced, text())) {
        const int pos = cursorPosition();
        setText(reduced);
        // The cursor stays where the paste left it, but within the shorter text: at 10 with a
        // reduced length of 8, it goes to 8.
        setCursorPosition(std::min(pos, static_cast<int>(reduced.size())));
    }
}

bool TccEdit::event(QEvent* e)
{
    // The base handles the event first, so QLineEdit has processed the Polish before Loaded may
    // run.
    const bool result = QLineEdit::event(e);
    if (e->type() == QEvent::Polish && TakeLoadedStep(this))
        Loaded();
    // Entering and leaving with the mouse switch the hover colour.
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave)
        ShowStyle();
    return result;
}

// Enter never reaches QLineEdit, so its returnPressed for that key is not emitted. OnEnterPressed
// goes out before the focus moves, while this field still has it.
void TccEdit::KeyDown(QKeyEvent* e)
{
    emit OnEnterPressed(this);
    os::FocusNextControl(this);
    e->accept();
}

void TccEdit::keyPressEvent(QKeyEvent* e)
{
    os::RunGuarded([&] {
        if (IsEnterKey(e->key())) {
            KeyDown(e);
            return;
        }
        // Every key the platform binds to paste, such as Ctrl+V or Shift+Insert, goes through the
        // paste rule instead of QLineEdit's own paste.
        if (e->matches(QKeySequence::Paste)) {
            e->accept();
            PasteFromClipboard();
            return;
        }
        // Alt or the Windows key with a letter is a shortcut, never typing: one that nothing
        // took goes on to the form and changes no field.
        const QString typed = e->text();
        // Example: Alt+F with nothing bound to it is ignored so the form can take it, instead of
        // typing an 'f'.
        if (IsShortcutChord(e) && !typed.isEmpty() && typed.at(0).isPrint()) {
            e->ignore();
            return;
        }
        // Backspace and Delete carry a control character as text but are editing keys.
        const bool editingKey = e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete;
        // Delete's DEL character is in the refused set, so without the exemption that key would be
        // swallowed. Any other key whose text holds a refused character, such as a typed 'ü', is
        // accepted and dropped.
        if (!editingKey && std::any_of(typed.begin(), typed.end(), IsRefusedChar)) {
            e->accept();
            return;
        }
        QLineEdit::keyPressEvent(e);
    });
}

void TccEdit::inputMethodEvent(QInputMethodEvent* e)
{
    // Input methods commit text without key presses, so the same refused characters are removed
    // here too.
    QString commit = e->commitString();
    commit.removeIf(IsRefusedChar);
    // An unchanged commit passes through as the original event.
    if (commit == e->commitString()) {
        QLineEdit::inputMethodEvent(e);
        return;
    }
    // A filtered copy keeps the pre-edit text, the attributes and the replacement range, so
    // composition goes on while only the committed text shrinks. A commit of 'ä' alone becomes
    // empty and inserts nothing.
    QInputMethodEvent filtered(e->preeditString(), e->attributes());
    filtered.setCommitString(commit, e->replacementStart(), e->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
    e->accept();
}

void TccEdit::focusInEvent(QFocusEvent* e)
{
    QLineEdit::focusInEvent(e);
    ShowStyle();
}

void TccEdit::focusOutEvent(QFocusEvent* e)
{
    // The toolkit's own leave handling first: whoever watches editingFinished sees the text as
    // typed.
    QLineEdit::focusOutEvent(e);
    // Only a real leave runs DoExit, inside RunGuarded as the key handling does.
    if (LeavesField(e))
        os::RunGuarded([this] { DoExit(); });
    ShowStyle();
}

void TccEdit::DoExit()
{
    // The start of the text is shown after leaving, even for text longer than the field.
    setCursorPosition(0);
    // Only proper-cased fields recase, and NameCase is applied to the whole text.
    if (FProperCase) {
        const QString cased = NameCase(text(), false);
        if (cased != text()) {
            setText(cased);
            // setText left the cursor at the end, so it is moved back to the start.
            setCursorPosition(0);
        }
    }
}

void TccEdit::mouseReleaseEvent(QMouseEvent* e)
{
    // supportsSelection holds on X11-style systems only; elsewhere the middle button gets the
    // toolkit's handling.
    if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        e->accept();
        os::RunGuarded([this] { PasteFromClipboard(QClipboard::Selection); });
        return;
    }
    QLineEdit::mouseReleaseEvent(e);
}

void TccEdit::contextMenuEvent(QContextMenuEvent* e)
{
    // The standard menu is built fresh for each request and deleted when it closes.
    QMenu* menu = createStandardContextMenu();
    // The menu's paste goes through the paste rule as well.
    const QString pasteText = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction* action : menu->actions()) {
        // The paste entry is found by its object name, or by its translated caption before the tab
        // that carries the shortcut, so either naming matches.
        if (action->objectName() != QLatin1String("edit-paste") &&
            action->text().section(QLatin1Char('\t'), 0, 0) != pasteText)
            continue;
        action->setObjectName(QStringLiteral("edit-paste"));
        // Every receiver of the entry's triggered signal is dropped, so QLineEdit's own paste no
        // longer runs from it; the paste rule is connected instead.
        disconnect(action, &QAction::triggered, nullptr, nullptr);
        os::ConnectGuarded(action, &QAction::triggered, this, [this] { PasteFromClipboard(); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup returns at once, and the menu lives until it closes.
    menu->popup(e->globalPos());
}

void TccEdit::paintEvent(QPaintEvent* e)
{
    // The suite border is painted over the toolkit's frame, after its drawing.
    QLineEdit::paintEvent(e);
    QPainter painter(this);
    FStyles.PaintBorder(*this, painter);
}

// =============================================================================================
// TccComboBox

TccComboBox::TccComboBox(QWidget* AOwner) : QComboBox(AOwner)
{
    FTabPolicy = focusPolicy();
    // Starts editable; SetupProperties, run from Loaded, turns it into a fixed list.
    SetDropDownListStyle(TcxEditDropDownListStyle::lsEditList);
}

void TccComboBox::Loaded()
{
    MarkLoaded(this);
    SetupProperties();
}

void TccComboBox::SetupProperties()
{
    SetupStyleColors(FStyles, FProperCase ? kFocusYellow : kMoneyGreen, FReadOnly);
    // SetupProperties runs from Loaded and SetEnabled. Each run makes the combo a fixed,
    // non-editable list, which drops its line edit.
    FImmediateUpdateText = true;
    SetDropDownListStyle(TcxEditDropDownListStyle::lsFixedList);
    ApplyBorderRule();
}

void TccComboBox::SetBorderType(TBorderType value)
{
    FBorderType = value;
    ApplyBorderRule();
}

void TccComboBox::ApplyBorderRule()
{
    // A read-only combo gets the read-only border unless its style's border already has the
    // inactive-caption colour; otherwise the border type decides.
    if (FReadOnly) {
        if (FStyles.Style.BorderColor != os::clInactiveCaption())
            ApplyEditBorder(FStyles.Style, ebkReadOnly);
    } else
        ApplyEditBorder(FStyles.Style, BorderKind(FBorderType));
    ShowStyle();
}

QStringList TccComboBox::Items() const
{
    // Item texts in list order; the values in FItemValues are not included.
    QStringList items;
    items.reserve(count());
    for (int i = 0; i < count(); ++i)
        items << itemText(i);
    return items;
}

void TccComboBox::SetItems(const QStringList& value)
{
    const int index = currentIndex();
    // No currentIndexChanged or other signal fires while the list is rebuilt, including from the
    // final setCurrentIndex.
    const QSignalBlocker blocker(this);
    clear();
    addItems(value);
    // The old index is kept if the new list still has it: index 2 survives a list of 3, and index
    // 5 becomes -1, no selection.
    setCurrentIndex(index < count() ? index : -1);
}

QString TccComboBox::CurrentValue() const
{
    // FItemValues acts as a parallel list of values only when it has exactly one entry per item;
    // otherwise the shown text is the value.
    if (count() != FItemValues.size())
        return currentText();
    const int index = currentIndex();
    if (index >= 0 && index < FItemValues.size())
        return FItemValues.at(index);
    // With matching lists and no selection, the value is an empty string.
    return QString();
}

void TccComboBox::SetCurrentValue(const QString& value)
{
    // Cleared first, so a value that matches nothing leaves no selection.
    setCurrentIndex(-1);
    // Case-blind in both lists; the first match wins.
    int index = -1;
    for (int i = 0; i < FItemValues.size(); ++i)
        if (FItemValues.at(i).compare(value, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    // Texts are searched only when no value matched. With values {A, B}, texts {Alpha, Beta} and
    // the value 'beta', the text search picks index 1.
    if (index < 0) {
        for (int i = 0; i < count(); ++i)
            if (itemText(i).compare(value, Qt::CaseInsensitive) == 0) {
                index = i;
                break;
            }
    }
    setCurrentIndex(index);
}

void TccComboBox::SetDropDownListStyle(TcxEditDropDownListStyle value)
{
    FDropDownListStyle = value;
    // Only the fixed list is non-editable; every other style gets a line edit.
    const bool editable = value != TcxEditDropDownListStyle::lsFixedList;
    if (editable != isEditable()) {
        const int index = currentIndex();
        setEditable(editable);
        // setEditable may move the current item, so the index is put back.
        if (currentIndex() != index)
            setCurrentIndex(index);
    }
    // The line edit comes and goes with editability, so the current one is set up each time.
    WatchLineEdit();
}

void TccComboBox::WatchLineEdit()
{
    // A line edit gets the read-only flag and this filter, through which its focus changes reach
    // ShowStyle and LeaveCheck. Removing the filter first leaves just one on it.
    if (QLineEdit* edit = lineEdit()) {
        edit->setReadOnly(FReadOnly);
        edit->removeEventFilter(this);
        edit->installEventFilter(this);
    }
}

void TccComboBox::SetReadOnly(bool value)
{
    FReadOnly = value;
    // Without a line edit only the flag changes; keyPressEvent, wheelEvent and showPopup check it.
    if (QLineEdit* edit = lineEdit())
        edit->setReadOnly(value);
}

void TccComboBox::SetEnabled(bool value)
{
    // As in TccEdit, Qt's enabled flag stays true. The logical state goes to FOurEnabled, to
    // read-only mode and to the arrow drawing.
    FOurEnabled = value;
    QWidget::setEnabled(true);
    update();
    SetReadOnly(!value);
    // While this is false, paintEvent draws the arrow greyed.
    FDropDownButtonEnabled = value;
    setFocusPolicy(value ? FTabPolicy : Qt::ClickFocus);
    SetupProperties();
    ApplyBorderRule();
    if (HasFocusInside()) {
        if (QLineEdit* edit = lineEdit())
            edit->setSelection(0, std::min<qsizetype>(9999, edit->text().size()));
    }
}

bool TccComboBox::CanDropDown() const
{
    // An empty list, or a logically disabled combo, has nothing to drop down: SetEnabled(false) on
    // a combo with ten items still blocks the popup.
    return count() > 0 && FOurEnabled;
}

void TccComboBox::showPopup()
{
    // A read-only list cannot be changed from its pop-up either.
    if (!CanDropDown() || FReadOnly)
        return;
    QComboBox::showPopup();
}

bool TccComboBox::HasFocusInside() const
{
    // An editable combo's focus can sit in its line edit, so both count.
    return hasFocus() || (lineEdit() != nullptr && lineEdit()->hasFocus());
}

void TccComboBox::ShowStyle()
{
    FStyles.ApplyPalette(*this, HasFocusInside());
    // The line edit paints its own background, so it gets the same palette.
    if (QLineEdit* edit = lineEdit())
        FStyles.ApplyPalette(*edit, HasFocusInside());
    update();
}

bool TccComboBox::event(QEvent* e)
{
    const bool result = QComboBox::event(e);
    if (e->type() == QEvent::Polish && TakeLoadedStep(this))
        Loaded();
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave)
        ShowStyle();
    return result;
}

bool TccComboBox::eventFilter(QObject* watched, QEvent* e)
{
    // Only the line edit's focus events are watched here; the combo's own arrive in focusInEvent
    // and focusOutEvent.
    if (watched == lineEdit()) {
        switch (e->type()) {
        case QEvent::FocusIn:
            ShowStyle();
            break;
        case QEvent::FocusOut:
            // The restyle is queued to run from the event loop, after the focus change has been
            // delivered.
            QMetaObject::invokeMethod(
                this, [this] { ShowStyle(); }, Qt::QueuedConnection);
            LeaveCheck(static_cast<QFocusEvent*>(e));
            break;
        default:
            break;
        }
    }
    return QComboBox::eventFilter(watched, e);
}

void TccComboBox::LeaveCheck(QFocusEvent* e)
{
    if (!LeavesField(e))
        return;
    // Moving between the combo and its own line edit is not leaving: focus that lands on the combo
    // or any child of it returns without DoExit.
    const QWidget* next = QApplication::focusWidget();
    if (next != nullptr && (next == this || isAncestorOf(next)))
        return;
    os::RunGuarded([this] { DoExit(); });
}

void TccComboBox::DoExit()
{
    // A fixed list's text comes from its items and is never recased; editable proper-cased combos
    // recase their edit text.
    if (FDropDownListStyle != TcxEditDropDownListStyle::lsFixedList && FProperCase) {
        const QString cased = NameCase(currentText(), false);
        if (cased != currentText())
            setEditText(cased);
    }
}

void TccComboBox::keyPressEvent(QKeyEvent* e)
{
    // Ignored keys go on to the parent, so a read-only combo neither changes item nor keeps the
    // key.
    if (FReadOnly) {
        e->ignore();
        return;
    }
    os::RunGuarded([&] { QComboBox::keyPressEvent(e); });
}

void TccComboBox::wheelEvent(QWheelEvent* e)
{
    // Ignored wheel events go to the parent, so scrolling a form over a read-only combo scrolls
    // the form instead of the item.
    if (FReadOnly) {
        e->ignore();
        return;
    }
    QComboBox::wheelEvent(e);
}

void TccComboBox::mousePressEvent(QMouseEvent* e)
{
    // Wrapped in RunGuarded like the key handling.
    os::RunGuarded([&] { QComboBox::mousePressEvent(e); });
}

void TccComboBox::focusInEvent(QFocusEvent* e)
{
    QComboBox::focusInEvent(e);
    ShowStyle();
}

void TccComboBox::focusOutEvent(QFocusEvent* e)
{
    QComboBox::focusOutEvent(e);
    // The combo's own focus-out gets the same leave check as its line edit's.
    LeaveCheck(e);
    ShowStyle();
}

void TccComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    if (FDropDownButtonEnabled) {
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
    } else {
        // The toolkit's drawing, with the drop-down arrow drawn as disabled: the frame is drawn
        // in the disabled state with the colours of the enabled one, except for the arrow's.
        QStyleOptionComboBox frame(option);
        frame.state &= ~QStyle::State_Enabled;
        // Every role's Active colour is copied into the Disabled group, so the frame and field
        // still draw as enabled.
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto r = static_cast<QPalette::ColorRole>(role);
            frame.palette.setColor(QPalette::Disabled, r,
                                   option.palette.color(QPalette::Active, r));
        }
        // Only the arrow's roles, ButtonText and Text, get the application's disabled grey.
        const QColor grayText =
            QGuiApplication::palette().color(QPalette::Disabled, QPalette::ButtonText);
        frame.palette.setColor(QPalette::Disabled, QPalette::ButtonText, grayText);
        frame.palette.setColor(QPalette::Disabled, QPalette::Text, grayText);
        // The style then reads the Disabled group, matching the state that no longer says enabled.
        frame.palette.setCurrentColorGroup(QPalette::Disabled);
        painter.drawComplexControl(QStyle::CC_ComboBox, frame);
    }
    if (!isEditable()) {
        // A fixed list shows its text on a field in the style's colour, as the edits do (the
        // toolkit draws it as a button, on which the focused colour is a faint gradient).
        painter.fillRect(style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                 QStyle::SC_ComboBoxEditField, this),
                         palette().color(QPalette::Base));
    }
    // With no item chosen, the placeholder text is drawn as the label.
    if (currentIndex() < 0 && !placeholderText().isEmpty())
        option.currentText = placeholderText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    // The suite border goes over everything the style drew.
    FStyles.PaintBorder(*this, painter);
}

// =============================================================================================
// TccCheckBox

TccCheckBox::TccCheckBox(QWidget* AOwner) : QCheckBox(AOwner)
{
    FTabPolicy = focusPolicy();
    // Clicks go to Click, which emits OnClick unless a click is already being handled or the box
    // is read-only.
    os::ConnectGuarded(this, &QAbstractButton::clicked, this, &TccCheckBox::Click);
}

void TccCheckBox::Loaded()
{
    MarkLoaded(this);
    SetupProperties();
}

void TccCheckBox::SetupProperties()
{
    SetupStyleColors(FStyles, kMoneyGreen, FReadOnly);
    // A partly checked box is drawn as unchecked; see paintEvent.
    SetNullStyle(TcxCheckBoxNullValueShowingStyle::nssUnchecked);
    ApplyEditBorder(FStyles.Style, ebkNormal);
    // Fills the background from the palette that ApplyPalette sets, so the focus and hover colours
    // show.
    setAutoFillBackground(true);
    ShowStyle();
}

void TccCheckBox::SetNullStyle(TcxCheckBoxNullValueShowingStyle value)
{
    FNullStyle = value;
    update();
}

void TccCheckBox::SetEnabled(bool value)
{
    FOurEnabled = value;
    QWidget::setEnabled(true);
    update();
    // QCheckBox has no read-only mode, so nextCheckState and Click check FReadOnly.
    FReadOnly = !value;
    setFocusPolicy(value ? FTabPolicy : Qt::ClickFocus);
    SetupProperties();
}

QColor TccCheckBox::FrameColor() const
{
    // The two-pixel frame from paintEvent is greyed when read-only and highlighted otherwise.
    return FReadOnly ? os::clInactiveCaption() : os::clHighlight();
}

void TccCheckBox::ShowStyle()
{
    FStyles.ApplyPalette(*this, hasFocus());
    update();
}

bool TccCheckBox::event(QEvent* e)
{
    const bool result = QCheckBox::event(e);
    if (e->type() == QEvent::Polish && TakeLoadedStep(this))
        Loaded();
    // The check box has no focus handlers of its own, so focus changes restyle here.
    switch (e->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        ShowStyle();
        break;
    default:
        break;
    }
    return result;
}

void TccCheckBox::nextCheckState()
{
    // A click that is dropped, or made on a read-only box, changes nothing.
    if (bOnlyOnce || FReadOnly)
        return;
    // QAbstractButton calls this on a click before it emits clicked, so a refused click does not
    // toggle; Click then refuses the same cases.
    QCheckBox::nextCheckState();
}

void TccCheckBox::Click()
{
    if (bOnlyOnce || FReadOnly)
        return;
    bOnlyOnce = true;
    // The flag is cleared when the emission ends, even by an exception, so only clicks made while
    // OnClick runs are dropped.
    const auto reset = qScopeGuard([this] { bOnlyOnce = false; });
    emit OnClick();
}

void TccCheckBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // With nssUnchecked, the partial state's NoChange flag is swapped for Off.
    if (checkState() == Qt::PartiallyChecked &&
        FNullStyle == TcxCheckBoxNullValueShowingStyle::nssUnchecked) {
        option.state &= ~QStyle::State_NoChange;
        option.state |= QStyle::State_Off;
    }
    painter.drawControl(QStyle::CE_CheckBox, option);

    QPen pen(FrameColor(), 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The two-pixel pen is centred on a line one pixel in, so it covers the outer two pixels: on a
    // 100x20 box the line runs from (1,1) to (98,18).
    const QRect r = rect().adjusted(1, 1, -1, -1);
    // The first corner is repeated to close the outline.
    const QPoint corners[] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft(),
                              r.topLeft()};
    painter.drawPolyline(corners, 5);
}

// =============================================================================================
// TccButton

std::optional<QString> ButtonTypeCaption(TccButtonType type, bool alternateHotKeys)
{
    using T = TccButtonType;
    // std::nullopt leaves the caption alone, and an empty string clears it. alternateHotKeys moves
    // the accelerator letter: btNew gives 'Ne&w' (Alt+W) instead of '&New' (Alt+N).
    switch (type) {
    case T::btUser:
        return std::nullopt;
    case T::btNew:
        return alternateHotKeys ? QStringLiteral("Ne&w") : QStringLiteral("&New");
    case T::btEdit:
        return alternateHotKeys ? QStringLiteral("Ed&it") : QStringLiteral("&Edit");
    case T::btDelete:
        return alternateHotKeys ? QStringLiteral("De&lete") : QStringLiteral("&Delete");
    case T::btOK:
        return QStringLiteral("&OK");
    case T::btCancel:
        return QStringLiteral("&Cancel");
    case T::btClose:
        return QStringLiteral("&Close");
    case T::btSave:
        return QStringLiteral("Save");
    case T::btExit:
        return QStringLiteral("E&xit");
    case T::btSelectAll:
        return QStringLiteral("Select All");
    case T::btDeselectAll:
        return QStringLiteral("Deselect All");
    case T::btClear:
        return QStringLiteral("Clea&r");
    case T::btSearch:
        return QStringLiteral("&Search");
    case T::btReplicate:
        return QStringLiteral("Replicate");
    case T::btSelectArrow:
    case T::btDeselectArrow:
    case T::btSelectAllArrow:
    case T::btDeselectAllArrow:
    case T::btMoveUp:
    case T::btMoveDown:
    case T::btSubscriber:
        // Arrow, move and subscriber buttons show no caption.
        return QString();
    case T::btGotoError:
        return QStringLiteral("Go to &Error");
    case T::btRefresh:
        return QStringLiteral("&Refresh");
    case T::btShowCalc:
        return QStringLiteral("&Show Calc");
    case T::btViewList:
        return QStringLiteral("View List");
    case T::btImaging:
        return QStringLiteral("Imaging");
    case T::btZoomIn:
        return QStringLiteral("Zoom In");
    case T::btZoomOut:
        return QStringLiteral("Zoom Out");
    case T::btAction:
        return QStringLiteral("&Action");
    case T::btBatch:
        return QStringLiteral("&Batch");
    case T::btNext:
        return QStringLiteral("&Next >");
    case T::btBack:
        return QStringLiteral("< &Back");
    case T::btFinish:
        return QStringLiteral("&Finish");
    case T::btMemo:
        return QStringLiteral("&Memo");
    case T::btFilter:
        return QStringLiteral("&Filter");
    case T::btNewIns:
        return QStringLiteral("&New Ins");
    case T::btNewSelf:
        return QStringLiteral("New Se&lf");
    case T::btNewSection:
        return QStringLiteral("New Se&ction");
    case T::btNewQuestion:
        return QStringLiteral("&New Question");
    case T::btEditSection:
        return QStringLiteral("&Edit Section");
    case T::btEditQuestion:
        return QStringLiteral("Ed&it Question");
    case T::btTemplate:
        return QStringLiteral("&Template");
    }
    // Reached only by a value outside the listed ones; the caption is then kept.
    return std::nullopt;
}

TccButton::TccButton(QWidget* AOwner) : QPushButton(AOwner)
{
    // Only an explicit default button answers Enter pressed elsewhere in the form.
    setAutoDefault(false);
    // 80 pixels wide, at the current height.
    resize(80, height());
    os::ConnectGuarded(this, &QAbstractButton::clicked, this, &TccButton::Click);
}

void TccButton::Loaded()
{
    MarkLoaded(this);
    // The suite's own flat look (blue gradient, orange under the mouse and while pressed) instead
    // of the desktop's style; the caption alone, no glyph.
    setIcon(QIcon());
    setStyleSheet(QStringLiteral(
        "QPushButton { color: #000000; border: 1px solid #002d96; border-radius: 2px;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #b8d0f8); }"
        "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 #fff5cc, stop:1 #ffd98c); border-color: #000080; }"
        "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 #fe9e4e, stop:1 #ffd28e); border-color: #000080; }"
        "QPushButton:focus { border: 1px solid #000080; }"
        "QPushButton:disabled { color: #8d8d8d; border-color: #a0a0a0;"
        " background: #eeeeee; }"));
    setDefault(false);
    // Posted, not sent: the parent re-lays its buttons later, from the event loop, since
    // TccPanel::event runs Resize on this type.
    if (QWidget* parent = parentWidget())
        QCoreApplication::postEvent(parent,
                                    new QEvent(static_cast<QEvent::Type>(ReLayoutEventType())));
}

QColor TccButton::Color() const
{
    return os::PaletteColor(*this, QPalette::Button);
}

void TccButton::SetColor(const QColor& value)
{
    os::SetPaletteColor(*this, QPalette::Button, value);
}

void TccButton::SetButtonType(TccButtonType value)
{
    FButtonType = value;
    // btUser yields no caption and keeps whatever text was set.
    if (const auto caption = ButtonTypeCaption(value, FAltKeys))
        setText(*caption);
    if (value == TccButtonType::btSearch)
        setDefault(true);
}

void TccButton::SetAlternateHotKeys(bool value)
{
    FAltKeys = value;
    // Reapplies the caption, with the other accelerator letters.
    SetButtonType(FButtonType);
}

void TccButton::SetCancel(bool value)
{
    if (value == Cancel())
        return;
    if (!value) {
        // Deleting the shortcut turns the Escape binding off.
        delete FCancel;
        FCancel = nullptr;
        return;
    }
    // Escape anywhere in the window clicks this button, through Click's checks, while it is
    // visible and enabled.
    FCancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    FCancel->setContext(Qt::WindowShortcut);
    os::ConnectGuarded(FCancel, &QShortcut::activated, this, [this] {
        if (isVisible() && isEnabled())
            Click();
    });
}

void TccButton::Click()
{
    // Re-entry through a handler that processes events, and any click during a remote call.
    if (bOnlyOnce || bRtcCallBusy)
        return;
    bOnlyOnce = true;
    const auto reset = qScopeGuard([this] { bOnlyOnce = false; });
    // Example: with a 500 ms double-click time and the last accepted click at 1000, a click at
    // 1400 is dropped (1500 >= 1400) and one at 1600 is taken. Dropped clicks leave fLastClick
    // unchanged.
    const std::uint32_t now = os::TimeGetTime();
    // Unsigned 32-bit on purpose: the clock wraps, and so does the sum.
    if (static_cast<std::uint32_t>(os::GetDoubleClickTime() + fLastClick) >= now)
        return;
    fLastClick = now;
    if (FButtonType != TccButtonType::btCancel) {
        // A field being left gets its leave handling (proper-casing) before the handler runs.
        QWidget* focused = window()->focusWidget();
        const bool inEditor =
            focused != nullptr && (qobject_cast<TccEdit*>(focused) != nullptr ||
                                   qobject_cast<TccComboBox*>(focused) != nullptr ||
                                   qobject_cast<TccComboBox*>(focused->parentWidget()) != nullptr);
        if (inEditor)
            os::FocusNextControl(this);
    }
    // The handlers catch what they throw (connected with ConnectGuarded); one that failed
    // leaves the dialog open. An error elsewhere while a handler runs (in an event loop it
    // runs) is not the handler's.
    bool handled = true;
    {
        const os::GuardedEmission emission(this);
        emit OnClick();
        handled = !emission.Failed();
    }
    // A nonzero modal result closes a QDialog window with that value, which exec returns. A failed
    // handler, or a window that is not a QDialog, leaves it open.
    if (handled && FModalResult != 0) {
        if (auto* dialog = qobject_cast<QDialog*>(window()))
            dialog->done(FModalResult);
    }
}

bool TccButton::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Shortcut:
        // The accelerator (Alt and the marked letter): clicked through the guard, without taking
        // the focus.
        e->accept();
        // QPushButton's own handling would focus the button and animate a click. Here the button
        // is clicked directly when enabled and visible, and the event is consumed either way.
        if (isEnabled() && isVisible())
            Click();
        return true;
    case QEvent::ShowToParent:
    case QEvent::HideToParent: {
        const bool result = QPushButton::event(e);
        // Showing or hiding a button changes what its panel lines up.
        NotifyParentPanel();
        return result;
    }
    case QEvent::Polish: {
        const bool result = QPushButton::event(e);
        if (TakeLoadedStep(this))
            Loaded();
        return result;
    }
    default:
        return QPushButton::event(e);
    }
}

void TccButton::keyPressEvent(QKeyEvent* e)
{
    if (IsEnterKey(e->key())) {
        // Enter on a focused button moves on; it does not click.
        e->accept();
        os::FocusNextControl(this);
        return;
    }
    // Space and the other keys keep QPushButton's handling.
    QPushButton::keyPressEvent(e);
}

void TccButton::resizeEvent(QResizeEvent* e)
{
    QPushButton::resizeEvent(e);
    // A new width changes the bar's row, so the panel lines it up again.
    NotifyParentPanel();
}

void TccButton::paintEvent(QPaintEvent* e)
{
    QPushButton::paintEvent(e);
    // Style sheets draw no focus frame of their own, and Enter on a focused button moves on
    // instead of clicking: a keyboard user must see where the focus is.
    if (!hasFocus())
        return;
    QPainter painter(this);
    // Every other pixel, as the desktop's focus rectangle of the layouts' platform.
    QPen dots(palette().color(QPalette::ButtonText), 1, Qt::CustomDashLine);
    // One pixel drawn, one skipped.
    dots.setDashPattern({1, 1});
    painter.setPen(dots);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(FocusFrame());
}

QRect TccButton::FocusFrame() const
{
    // Three pixels inside the edge, as on the layouts' platform. A caption that reaches further
    // keeps its room (its glyphs' side bearings): the frame moves out towards the border, at most
    // to the pixel inside it, and never runs over the text.
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, text());
    const QRect caption =
        QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, textSize, contents);
    const QRect inner = rect().adjusted(1, 1, -2, -2);
    QRect frame = rect().adjusted(3, 3, -4, -4);
    // Example on an 80x25 button: the frame is (3,3)-(75,20) and the inner rectangle
    // (1,1)-(77,22). A caption spanning x 2 to 77 moves the frame's left to 1 and its right to 77;
    // a short caption leaves 3 and 75.
    frame.setLeft(std::max(inner.left(), std::min(frame.left(), caption.left() - 1)));
    // A rectangle's outline is drawn one pixel right of and below its QRect.
    frame.setRight(std::min(inner.right(), std::max(frame.right(), caption.right() + 1)));
    return frame;
}

void TccButton::NotifyParentPanel()
{
    // Only a TccPanel parent reacts; buttons elsewhere notify no one.
    if (auto* panel = qobject_cast<TccPanel*>(parentWidget()))
        panel->AlignControls();
}

// =============================================================================================
// TccPanel

TccPanel::TccPanel(QWidget* AOwner) : QWidget(AOwner) {}

void TccPanel::Loaded()
{
    MarkLoaded(this);
    // Each kind fixes its look once loaded: a button bar becomes a bottom-aligned, 37-pixel strip
    // without bevels, in the button face colour.
    switch (FPanelType) {
    case TccPanelType::ptButton:
        SetParentColor(false);
        SetColor(os::clBtnFace());
        SetBevelOuter(TBevelCut::bvNone);
        SetBevelInner(TBevelCut::bvNone);
        SetBorderWidth(0);
        SetAlign(TAlign::alBottom);
        SetBarHeight();
        break;
    case TccPanelType::ptUserColor:
        SetColor(os::clBtnFace());
        // SetColor already clears FParentColor; SetParentColor(false) then writes the colour into
        // the palette.
        SetParentColor(false);
        break;
    case TccPanelType::ptUser:
    case TccPanelType::ptFlat:
    case TccPanelType::ptData:
        // A panel left at one of the two default colours goes back to its parent's palette.
        // SetColor then changes it only if that inherited colour is not the button face, making
        // the panel button-face coloured again.
        if (Color() == os::clBtnFace() || Color() == os::clWindow()) {
            SetParentColor(true);
            SetColor(os::clBtnFace());
        }
        break;
    }
}

void TccPanel::SetBarHeight()
{
    // Fixed, so that a layout manager keeps the bar at its height too.
    setFixedHeight(37);
}

void TccPanel::SetPanelType(TccPanelType value)
{
    // A panel that stops being a button bar drops the fixed height set by SetBarHeight.
    if (FPanelType == TccPanelType::ptButton && value != TccPanelType::ptButton) {
        // Other kinds keep the height but may be resized again.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    FPanelType = value;
    switch (value) {
    case TccPanelType::ptUser:
    case TccPanelType::ptUserColor:
        break;
    case TccPanelType::ptFlat:
        SetBevelOuter(TBevelCut::bvNone);
        SetBevelInner(TBevelCut::bvNone);
        SetBorderWidth(0);
        break;
    case TccPanelType::ptData:
        SetBevelOuter(TBevelCut::bvNone);
        SetBevelInner(TBevelCut::bvRaised);
        SetBorderWidth(5);
        // A data panel fills what the other aligned panels leave.
        SetAlign(TAlign::alClient);
        break;
    case TccPanelType::ptButton:
        SetBevelOuter(TBevelCut::bvNone);
        SetBevelInner(TBevelCut::bvNone);
        SetBorderWidth(0);
        SetAlign(TAlign::alBottom);
        SetBarHeight();
        break;
    }
    // Lines up buttons, which only a button bar does.
    AlignControls();
}

void TccPanel::SetBevelOuter(TBevelCut value)
{
    FBevelOuter = value;
    update();
}

void TccPanel::SetBevelInner(TBevelCut value)
{
    FBevelInner = value;
    update();
}

void TccPanel::SetBorderWidth(int value)
{
    FBorderWidth = value;
    // The border width sets the right margin of a button bar's buttons.
    AlignControls();
    update();
}

void TccPanel::SetAlign(TAlign value)
{
    FAlign = value;
    ApplyAlign();
}

QColor TccPanel::Color() const
{
    return os::PaletteColor(*this, QPalette::Window);
}

void TccPanel::SetColor(const QColor& value)
{
    // An unchanged colour returns early and keeps FParentColor as it was.
    if (value == Color())
        return;
    os::SetPaletteColor(*this, QPalette::Window, value);
    FParentColor = false;
    setAutoFillBackground(true);
}

void TccPanel::SetParentColor(bool value)
{
    FParentColor = value;
    if (value) {
        // An empty palette lets the panel inherit its parent's colours, and it paints no
        // background of its own.
        setPalette(QPalette());
        setAutoFillBackground(false);
    } else {
        // The current window colour is written explicitly, so later changes to the parent's
        // palette no longer reach it.
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Color());
        setPalette(pal);
        setAutoFillBackground(true);
    }
}

void TccPanel::SetCaption(const QString& value)
{
    FCaption = value;
    update();
}

void TccPanel::AlignControls()
{
    Resize();
}

void TccPanel::Resize()
{
    // Only button bars arrange their buttons; other kinds place nothing here.
    if (FPanelType != TccPanelType::ptButton)
        return;
    std::vector<TccButton*> counting;
    int total = 0;
    for (QObject* child : children()) {
        auto* button = qobject_cast<TccButton*>(child);
        if (button == nullptr)
            continue;
        // Hidden buttons are parked at the left and take no room in the row.
        if (!button->isHidden()) {
            counting.push_back(button);
            total += button->width();
            button->move(button->x(), 3);
        } else
            button->move(0, 3);
    }
    // Without visible buttons, nothing more is placed.
    if (counting.empty())
        return;

    // Tab order is the order of the window's focus chain.
    std::map<const QWidget*, int> tabOrder;
    int position = 0;
    QWidget* start = window();
    // The chain is walked from the window until it comes back round to it or ends.
    for (QWidget* w = start->nextInFocusChain(); w != nullptr && w != start;
         w = w->nextInFocusChain())
        tabOrder.emplace(w, position++);
    const auto orderOf = [&](const QWidget* w) {
        const auto found = tabOrder.find(w);
        // Buttons outside the focus chain sort after all others, and the stable sort keeps them in
        // child order.
        return found == tabOrder.end() ? std::numeric_limits<int>::max() : found->second;
    };
    std::stable_sort(counting.begin(), counting.end(), [&](const TccButton* a, const TccButton* b) {
        return orderOf(a) < orderOf(b);
    });

    // The buttons form one block against the right edge, with FBorderWidth plus 4 pixels of
    // margin. A 400-pixel panel with no border and two 80-pixel buttons places them at 236 and
    // 316, the second ending at 396.
    int left = width() - (FBorderWidth + 4) - total;
    for (TccButton* button : counting) {
        button->move(left, 3);
        left += button->width();
    }
}

void TccPanel::ApplyAlign()
{
    QWidget* parent = parentWidget();
    // The panel watches its current parent's resizes, moving the filter when the parent changes.
    if (parent != FWatchedParent) {
        if (FWatchedParent != nullptr)
            FWatchedParent->removeEventFilter(this);
        FWatchedParent = parent;
        if (parent != nullptr)
            parent->installEventFilter(this);
    }
    // A parent with a layout manager places its children itself, so alignment is skipped.
    if (parent == nullptr || parent->layout() != nullptr)
        return;
    // Placing one panel resizes it, which asks for its parent's alignment again: one pass at a
    // time per parent (panels inside a panel still follow theirs).
    static QSet<const QWidget*> aligning;
    // A nested call for the same parent returns at once; the guard removes the parent again
    // however the pass ends.
    if (aligning.contains(parent))
        return;
    aligning.insert(parent);
    const auto done = qScopeGuard([parent] { aligning.remove(parent); });

    // The visible aligned panels of the parent share its client area as the platform's alignment
    // does: top, bottom, left and right ones from the edges inwards, in the order they stand
    // there, and the client-aligned ones take what is left.
    std::vector<TccPanel*> panels;
    for (QObject* child : parent->children()) {
        auto* panel = qobject_cast<TccPanel*>(child);
        if (panel != nullptr && !panel->isHidden() && panel->Align() != TAlign::alNone)
            panels.push_back(panel);
    }
    // The sort keys put the panel nearest its edge first. Bottom panels with bottoms at 300 and
    // 260 give -300 and -260, so the lower one is placed at the very bottom.
    const auto edgeOrder = [](const TccPanel* p) {
        switch (p->Align()) {
        case TAlign::alTop:
            return p->y();
        case TAlign::alBottom:
            return -(p->y() + p->height());
        case TAlign::alLeft:
            return p->x();
        case TAlign::alRight:
            return -(p->x() + p->width());
        default:
            return 0;
        }
    };
    std::stable_sort(panels.begin(), panels.end(), [&](const TccPanel* a, const TccPanel* b) {
        return edgeOrder(a) < edgeOrder(b);
    });
    QRect area = parent->contentsRect();
    // Edges are filled in a fixed order: top, bottom, left, right, then client.
    for (const TAlign align :
         {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
        for (TccPanel* panel : panels) {
            if (panel->Align() != align)
                continue;
            const int h = panel->height();
            const int w = panel->width();
            switch (align) {
            case TAlign::alTop:
                panel->setGeometry(area.left(), area.top(), area.width(), h);
                area.setTop(area.top() + h);
                break;
            case TAlign::alBottom:
                // Example: with a contents area ending at y 399, a 37-pixel panel is placed at y
                // 363, and the area then ends at 362.
                panel->setGeometry(area.left(), area.bottom() + 1 - h, area.width(), h);
                area.setBottom(area.bottom() - h);
                break;
            case TAlign::alLeft:
                panel->setGeometry(area.left(), area.top(), w, area.height());
                area.setLeft(area.left() + w);
                break;
            case TAlign::alRight:
                panel->setGeometry(area.right() + 1 - w, area.top(), w, area.height());
                area.setRight(area.right() - w);
                break;
            default:
                // Each client-aligned panel gets the whole remaining area.
                panel->setGeometry(area);
                break;
            }
        }
    }
}

bool TccPanel::eventFilter(QObject* watched, QEvent* e)
{
    // A parent resize shares its area out again.
    if (watched == FWatchedParent && e->type() == QEvent::Resize)
        ApplyAlign();
    return QWidget::eventFilter(watched, e);
}

bool TccPanel::event(QEvent* e)
{
    // The custom event posted by a loading button lines up the bar, and is consumed here.
    if (e->type() == ReLayoutEventType()) {
        Resize();
        return true;
    }
    const bool result = QWidget::event(e);
    switch (e->type()) {
    case QEvent::Polish:
        if (TakeLoadedStep(this))
            Loaded();
        break;
    case QEvent::ChildPolished:
    case QEvent::ChildRemoved:
    case QEvent::LayoutRequest:
        // Children being added, removed or asking for layout change the button row.
        AlignControls();
        break;
    case QEvent::ParentChange:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        // A new parent, or this panel appearing or vanishing, changes how the parent's area is
        // shared.
        ApplyAlign();
        break;
    default:
        break;
    }
    return result;
}

void TccPanel::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The aligned panels beside it share out the parent again.
    ApplyAlign();
    // Then the buttons are lined up for the new width.
    Resize();
}

void TccPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect r = rect();
    // Each bevel draws a one-pixel outline and steps the rectangle inward. Raised is light on top
    // and left and dark below and right, and lowered the reverse; bvSpace draws nothing but still
    // takes the pixel.
    const auto bevel = [&](TBevelCut cut) {
        if (cut == TBevelCut::bvNone)
            return;
        if (cut != TBevelCut::bvSpace) {
            const QColor light = palette().color(QPalette::Light);
            const QColor dark = palette().color(QPalette::Dark);
            painter.setPen(cut == TBevelCut::bvRaised ? light : dark);
            painter.drawLine(r.topLeft(), r.topRight());
            painter.drawLine(r.topLeft(), r.bottomLeft());
            painter.setPen(cut == TBevelCut::bvRaised ? dark : light);
            painter.drawLine(r.bottomLeft(), r.bottomRight());
            painter.drawLine(r.topRight(), r.bottomRight());
        }
        r.adjust(1, 1, -1, -1);
    };
    bevel(FBevelOuter);
    // The border width separates the outer and inner bevels, and the caption is centred in what
    // remains.
    r.adjust(FBorderWidth, FBorderWidth, -FBorderWidth, -FBorderWidth);
    bevel(FBevelInner);
    if (!FCaption.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(r, Qt::AlignCenter, FCaption);
    }
}

// =============================================================================================
// TccLabel

TccLabel::TccLabel(QWidget* AOwner) : QLabel(AOwner)
{
    // A caption is shown as it is written: "<b>" and "&amp;" are characters, not markup.
    setTextFormat(Qt::PlainText);
}

void TccLabel::Loaded()
{
    MarkLoaded(this);
    // Loading applies the colour rule once, for the current palette.
    CMColorChanged();
}

QColor TccLabel::Color() const
{
    return os::PaletteColor(*this, QPalette::Window);
}

void TccLabel::SetColor(const QColor& value)
{
    if (value == Color())
        return;
    os::SetPaletteColor(*this, QPalette::Window, value);
    CMColorChanged();
}

bool TccLabel::event(QEvent* e)
{
    const bool result = QLabel::event(e);
    if (e->type() == QEvent::Polish && TakeLoadedStep(this))
        Loaded();
    return result;
}

void TccLabel::changeEvent(QEvent* e)
{
    QLabel::changeEvent(e);
    // Any palette change, from SetColor or elsewhere, reruns the colour rule.
    if (e->type() == QEvent::PaletteChange)
        CMColorChanged();
}

void TccLabel::CMColorChanged()
{
    // A label whose colour is not the button face is made opaque; one in the button face keeps its
    // transparency setting.
    if (Color() != os::clBtnFace())
        SetTransparent(false);
}

// =============================================================================================

int ReLayoutEventType()
{
    // Registered once per process, on first use; buttons post this number and panels recognise it.
    static const int type = QEvent::registerEventType();
    return type;
}

void LoadControls(QWidget* root)
{
    if (root == nullptr)
        return;
    // The root comes first, then every descendant, since findChildren searches recursively.
    QList<QWidget*> widgets{root};
    widgets += root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        // Each widget runs Loaded directly, without the TakeLoadedStep check that the Polish path
        // makes; the first matching type wins.
        if (auto* edit = qobject_cast<TccEdit*>(w))
            edit->Loaded();
        else if (auto* combo = qobject_cast<TccComboBox*>(w))
            combo->Loaded();
        else if (auto* check = qobject_cast<TccCheckBox*>(w))
            check->Loaded();
        else if (auto* button = qobject_cast<TccButton*>(w))
            button->Loaded();
        else if (auto* panel = qobject_cast<TccPanel*>(w))
            panel->Loaded();
        else if (auto* label = qobject_cast<TccLabel*>(w))
            label->Loaded();
    }
}

} // namespace cvl
