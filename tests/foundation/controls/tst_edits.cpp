// The standard edit controls driven through real key, mouse and clipboard events.
#include "foundation/gui/ccCustomizeControls.h"
#include "foundation/gui/ccStandard.h"
#include "platform/gui/Application.h"
#include "platform/gui/DialogSeam.h"
#include "platform/gui/SystemColors.h"
#include "platform/os/Folders.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>
#include <stdexcept>

using namespace cvl;
using os::clBtnFace;
using os::clHighlight;
using os::clInactiveCaption;
using os::clWindow;

namespace {

const QColor focusYellow(255, 255, 204);
const QColor moneyGreen(192, 220, 192);
const QColor skyBlue(166, 202, 240);
const QColor green(0, 128, 0);

// A form as a layout builds it: a field under test between two others, and a button.
struct TForm
{
    // The layout set on window takes the four widgets as children, so window deletes them when a
    // TForm is destroyed and TForm never deletes the raw pointers itself.
    QWidget window;
    TccEdit* before = new TccEdit;
    TccEdit* edit = new TccEdit;
    TccEdit* after = new TccEdit;
    QPushButton* button = new QPushButton("Other");

    // The order before, edit, after, button gives Tab and Enter a known next field. LoadControls
    // is called on the whole window once every child is in place. The window is then shown and
    // activated so that focus tests can wait on Ready.
    TForm()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(edit);
        layout->addWidget(after);
        layout->addWidget(button);
        LoadControls(&window);
        window.show();
        window.activateWindow();
    }
    // Tests that check focus or hover call this first; it returns false if the window is not
    // active within QTest's default wait, and the QVERIFY around each call then ends the test.
    bool Ready() { return QTest::qWaitForWindowActive(&window); }
};

// Types text as key presses; characters beyond ASCII arrive as the keyboard layout would send
// them, as text with no key code of their own.
void TypeText(QWidget* w, const QString& text)
{
    // Works one UTF-16 unit at a time. For example, "a" plus a character beyond the first plane
    // plus "b" is four units: the high surrogate takes the following low one through ++i, so three
    // events are sent in all.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // ASCII goes through keyClick so that Qt maps it to a real key code with matching text, as
        // a keyboard would.
        if (c.unicode() < 128) {
            QTest::keyClick(w, c.toLatin1());
            continue;
        }
        QString unit(c);
        if (c.isHighSurrogate() && i + 1 < text.size())
            unit += text.at(++i);
        // A high surrogate that ends the string is sent alone, because the bounds check stops it
        // from reading past the end.
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, unit, Qt::NoModifier);
    }
}

QColor BorderPixel(QWidget* w)
{
    // Samples column 0 at half the widget's height in a fresh render, the spot the tests compare
    // with the expected border colour.
    return w->grab().toImage().pixelColor(0, w->height() / 2);
}

} // namespace

// Qt Test runs each private slot as a test function; a slot ending in _data supplies the rows for
// the test of the same name, and cleanup runs after every test function.
class TestEdits : public QObject
{
    Q_OBJECT

private slots:
    // Both error tests install an observer and a queued answer, so resetting them after each test
    // keeps one test's dialog handling out of the next.
    void cleanup()
    {
        os::DialogSeam::ClearAnswers();
        os::DialogSeam::SetObserver({});
    }

    // --- TccEdit: keys ------------------------------------------------------------------------

    void enterMovesOnWithoutTyping_data()
    {
        // Key and modifiers are stored as int and cast back in the test. Keypad Enter is Key_Enter
        // with KeypadModifier, as Qt reports it, while the other rows are Return with each
        // modifier.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
        QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier);
        QTest::newRow("Alt+Enter") << int(Qt::Key_Return) << int(Qt::AltModifier);
    }
    void enterMovesOnWithoutTyping()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        TForm f;
        QVERIFY(f.Ready());
        int calls = 0;
        QObject* sender = nullptr;
        // A QVERIFY inside the lambda only returns from the lambda, but QTest still records the
        // failure against the running test.
        QObject::connect(f.edit, &TccEdit::OnEnterPressed, [&](QObject* s) {
            ++calls;
            sender = s;
            // The handler still sees the field focused: the focus moves afterwards.
            QVERIFY(f.edit->hasFocus());
        });
        f.edit->setFocus();
        QTest::keyClicks(f.edit, "ab");
        // One press must raise OnEnterPressed exactly once, with the field as sender. It must
        // proper-case "ab" to "Ab" and pass the focus to after, the next widget in the layout.
        QTest::keyClick(f.edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(calls, 1);
        QCOMPARE(sender, f.edit);
        QCOMPARE(f.edit->text(), QString("Ab")); // proper-cased on leaving
        QVERIFY(f.after->hasFocus());
    }

    void errorInEnterHandlerIsShownAndTypingGoesOn()
    {
        TForm f;
        QVERIFY(f.Ready());
        QStringList shown;
        // The observer collects the text of each message box shown, and SetNextAnswer supplies Ok
        // as the answer to the box the exception causes.
        os::DialogSeam::SetObserver(
            [&](QDialog& d) { shown << static_cast<QMessageBox&>(d).text(); });
        os::DialogSeam::SetNextAnswer(QMessageBox::Ok);
        QObject::connect(f.edit, &TccEdit::OnEnterPressed,
                         [] { throw std::runtime_error("Lookup failed"); });
        f.edit->setFocus();
        QTest::keyClick(f.edit, Qt::Key_Return);
        // The text shown is the exception's message with a full stop added.
        QCOMPARE(shown, QStringList{"Lookup failed."});
        QVERIFY(f.edit->hasFocus()); // the handler failed before the focus moved on
        QTest::keyClicks(f.edit, "ok");
        QCOMPARE(f.edit->text(), QString("ok"));
    }

    void typedCharacters_data()
    {
        // Expected is what survives the key filter: printable ASCII, including tilde and space, is
        // kept in order, and the refused characters are dropped without disturbing what follows
        // them.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("printable ASCII, tilde and space") << "a~ z"
                                                          << "a~ z";
        QTest::newRow("accented letter refused") << QString::fromUtf8("caf\xc3\xa9") << "caf";
        QTest::newRow("euro sign refused") << QString::fromUtf8("5\xe2\x82\xac") << "5";
        QTest::newRow("beyond the first plane refused") << QString::fromUtf8("a\xf0\x9f\x98\x80"
                                                                             "b")
                                                        << "ab";
    }
    void typedCharacters()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        TccEdit edit;
        // Proper casing is off so the text can be compared exactly as typed; the field is only
        // shown and focused, not placed in an active window.
        edit.SetProperCase(false);
        edit.show();
        edit.setFocus();
        TypeText(&edit, typed);
        QCOMPARE(edit.text(), expected);
    }

    void inputMethodTextIsFilteredToo()
    {
        TccEdit edit;
        edit.SetProperCase(false);
        edit.show();
        edit.setFocus();
        // An input method commit does not arrive as a key event, so this checks that the same
        // filter applies to commit strings. The first commit loses its non-ASCII characters, and
        // the second is appended at the cursor.
        QInputMethodEvent composed;
        composed.setCommitString(QString::fromUtf8("na\xc3\xafve caf\xc3\xa9"));
        QApplication::sendEvent(&edit, &composed);
        QCOMPARE(edit.text(), QString("nave caf"));
        QInputMethodEvent plain;
        plain.setCommitString("!");
        QApplication::sendEvent(&edit, &plain);
        QCOMPARE(edit.text(), QString("nave caf!"));
    }

    void delCharacterAndEditingKeys()
    {
        TccEdit edit;
        edit.show();
        edit.setText("abcd");
        // With "abcd" and the cursor at 2, Backspace removes b to give "acd" with the cursor at 1,
        // and Delete then removes c to give "ad".
        edit.setCursorPosition(2);
        // The DEL character as typed text (not the Delete key) inserts nothing.
        QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_unknown, QString(QChar(127)),
                            Qt::NoModifier);
        QCOMPARE(edit.text(), QString("abcd"));
        // Backspace and Delete carry control characters but still edit.
        QTest::keyClick(&edit, Qt::Key_Backspace);
        QTest::keyClick(&edit, Qt::Key_Delete);
        QCOMPARE(edit.text(), QString("ad"));
    }

    // --- TccEdit: paste -----------------------------------------------------------------------

    void pasteRule_data()
    {
        // As the rows show, a clip whose trimmed text already passes the filter is pasted as is,
        // so "abc\t" keeps its tab. Otherwise tabs, line breaks and non-ASCII characters are
        // removed wherever they are, as "Ab\tc" becomes "Abc".
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tab inside removed") << "Ab\tc"
                                            << "Abc";
        QTest::newRow("accent removed") << QString::fromUtf8("Caf\xc3\xa9") << "Caf";
        QTest::newRow("trailing tab kept (trimmed texts equal)") << "abc\t"
                                                                 << "abc\t";
        QTest::newRow("line break removed") << "one\r\ntwo"
                                            << "onetwo";
        QTest::newRow("plain text unchanged") << "Smith & Sons"
                                              << "Smith & Sons";
        // A clip of 100000 x, one tab and 10 y must come out as all 100010 allowed characters, so
        // the filter must not cut long text short.
        QTest::newRow("very long text") << QString(100000, u'x') + "\t" + QString(10, u'y')
                                        << QString(100000, u'x') + QString(10, u'y');
    }
    void pasteRule()
    {
        QFETCH(QString, clip);
        QFETCH(QString, expected);
        TccEdit edit;
        edit.SetProperCase(false);
        edit.show();
        edit.setFocus();
        // Each row pastes twice, once with Ctrl+V and once with Shift+Insert, clearing the field
        // in between, so both shortcuts must go through the same filter.
        QGuiApplication::clipboard()->setText(clip);
        QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit.text(), expected);
        // Shift+Insert pastes the same way.
        edit.clear();
        QTest::keyClick(&edit, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(edit.text(), expected);
    }

    void pasteFromTheContextMenu()
    {
        TccEdit edit;
        edit.show();
        // The field must be exposed so that mapToGlobal and the popup's placement refer to a real
        // window.
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.setFocus();
        QGuiApplication::clipboard()->setText("Ab\tc");
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    edit.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&edit, &menuEvent);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu != nullptr);
        // QLineEdit's standard context menu names its paste action "edit-paste", which lets the
        // test trigger it directly. The menu is closed afterwards so the popup does not outlive
        // the test.
        auto* pasteAction = menu->findChild<QAction*>("edit-paste");
        QVERIFY(pasteAction != nullptr);
        pasteAction->trigger();
        menu->close();
        QCOMPARE(edit.text(), QString("Abc"));
    }

    void readOnlyFieldTakesNoPaste()
    {
        TccEdit edit;
        edit.show();
        edit.setText(QString::fromUtf8("Caf\xc3\xa9"));
        // SetEnabled(false) leaves the widget enabled for Qt but read-only, so Ctrl+V still
        // reaches it and must change nothing. The non-ASCII text set in code stays as it is.
        edit.SetEnabled(false);
        edit.setFocus();
        QGuiApplication::clipboard()->setText("pasted");
        QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit.text(), QString::fromUtf8("Caf\xc3\xa9"));
    }

    // --- TccEdit: leaving ---------------------------------------------------------------------

    void properCaseOnLeaving_data()
    {
        QTest::addColumn<bool>("properCase");
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("byMouse");
        QTest::addColumn<QString>("expected");
        // The rows cover leaving by Tab and by mouse click, a password echo mode field, and proper
        // casing switched off.
        QTest::newRow("on, by Tab") << true << false << false << "John Smith";
        QTest::newRow("on, by mouse") << true << false << true << "John Smith";
        QTest::newRow("password edit is cased too") << true << true << false << "John Smith";
        QTest::newRow("off") << false << false << false << "john smith";
    }
    void properCaseOnLeaving()
    {
        QFETCH(bool, properCase);
        QFETCH(bool, password);
        QFETCH(bool, byMouse);
        QFETCH(QString, expected);
        TForm f;
        QVERIFY(f.Ready());
        f.edit->SetProperCase(properCase);
        if (password)
            f.edit->setEchoMode(QLineEdit::Password);
        QString seenOnExit;
        // editingFinished is where the form's leave handler would run; the lambda records the text
        // at that moment.
        QObject::connect(f.edit, &QLineEdit::editingFinished, [&] { seenOnExit = f.edit->text(); });
        f.edit->setFocus();
        QTest::keyClicks(f.edit, "john smith");
        if (byMouse)
            QTest::mouseClick(f.after, Qt::LeftButton);
        else
            QTest::keyClick(f.edit, Qt::Key_Tab);
        // Proper casing is applied after the editingFinished handlers have run. It turns "john
        // smith" into "John Smith" and puts the cursor back to position 0, whatever the echo mode.
        QVERIFY(!f.edit->hasFocus());
        QCOMPARE(seenOnExit, QString("john smith")); // the form's leave handler sees it as typed
        QCOMPARE(f.edit->text(), expected);
        QCOMPARE(f.edit->cursorPosition(), 0);
    }

    // --- TccEdit: colours, border, enabled rule -----------------------------------------------

    void createdInCodeKeepsTheToolkitLook()
    {
        TccEdit edit;
        // Until SetupProperties runs, no style colour is valid, so a field made in code and never
        // set up keeps the toolkit's palette.
        QVERIFY(!edit.Styles().Style.Color.isValid());
        QVERIFY(!edit.Styles().Style.BorderColor.isValid());
        edit.SetupProperties();
        QCOMPARE(edit.Styles().Style.Color, clWindow());
    }

    void colourScheme_data()
    {
        QTest::addColumn<bool>("properCase");
        QTest::addColumn<QColor>("focused");
        QTest::newRow("proper-casing field") << true << focusYellow;
        QTest::newRow("verbatim field") << false << moneyGreen;
    }
    void colourScheme()
    {
        QFETCH(bool, properCase);
        QFETCH(QColor, focused);
        TForm f;
        // SetProperCase is called before SetupProperties, and the expected focused colour depends
        // on it: focusYellow for a proper-casing field, moneyGreen for a verbatim one.
        f.edit->SetProperCase(properCase);
        f.edit->SetupProperties();
        QVERIFY(f.Ready());
        const os::TcxEditStyles& s = f.edit->Styles();
        QCOMPARE(s.Style.Color, clWindow());
        QCOMPARE(s.StyleFocused.Color, focused);
        QCOMPARE(s.StyleHot.Color, skyBlue);
        QCOMPARE(s.StyleDisabled.Color, clBtnFace());
        // Each of the four style states must use black text and have NativeStyle off.
        for (const os::TcxEditStyle* style :
             {&s.Style, &s.StyleFocused, &s.StyleHot, &s.StyleDisabled}) {
            QCOMPARE(style->TextColor, QColor(Qt::black));
            QVERIFY(!style->NativeStyle);
        }
        // What the field shows: window colour at rest, the focus colour while it has the focus.
        f.before->setFocus();
        QCOMPARE(f.edit->palette().color(QPalette::Base), clWindow());
        f.edit->setFocus();
        QCOMPARE(f.edit->palette().color(QPalette::Base), focused);
        f.after->setFocus();
        QCOMPARE(f.edit->palette().color(QPalette::Base), clWindow());
        QCOMPARE(BorderPixel(f.edit), clHighlight());
    }

    void hoverShowsTheHotColour()
    {
        TForm f;
        QVERIFY(f.Ready());
        // The button takes the focus first, so the field's colour reflects hover alone.
        // QTRY_VERIFY waits because the enter and leave events arrive asynchronously.
        f.button->setFocus();
        QTest::mouseMove(f.edit, QPoint(5, 5));
        QTRY_VERIFY(f.edit->underMouse());
        QCOMPARE(f.edit->palette().color(QPalette::Base), skyBlue);
        QTest::mouseMove(f.button, QPoint(5, 5));
        QTRY_VERIFY(!f.edit->underMouse());
        QCOMPARE(f.edit->palette().color(QPalette::Base), clWindow());
    }

    void switchedOffFocusedField()
    {
        TForm f;
        QVERIFY(f.Ready());
        // The field has a required border, holds text and has the focus when it is switched off.
        // This shows that switching off overrides all three: the border changes, the text is
        // selected, and the colour is clBtnFace even while focused.
        f.edit->SetBorderType(TBorderType::btRequired);
        f.edit->setText("Smith");
        f.edit->setFocus();
        f.edit->SetEnabled(false);

        QVERIFY(!f.edit->Enabled());
        QVERIFY(f.edit->isEnabled()); // never switched off for the toolkit
        QVERIFY(f.edit->isReadOnly());
        QCOMPARE(f.edit->selectedText(), QString("Smith"));
        QVERIFY(!f.edit->TabStop());
        const os::TcxEditStyles& s = f.edit->Styles();
        QCOMPARE(s.Style.Color, clBtnFace());
        QCOMPARE(s.StyleHot.Color, clBtnFace());
        QCOMPARE(s.StyleFocused.Color, clBtnFace());
        QCOMPARE(s.Style.BorderColor, clInactiveCaption()); // not the green one
        QVERIFY(!s.Style.HotTrack);
        QCOMPARE(s.Style.ButtonStyle, os::TcxEditButtonStyle::btsSimple);
        QCOMPARE(f.edit->palette().color(QPalette::Base), clBtnFace());
        QCOMPARE(BorderPixel(f.edit), clInactiveCaption());

        // Typing changes nothing; Tab skips the field; a click still reaches it.
        QTest::keyClicks(f.edit, "x");
        QCOMPARE(f.edit->text(), QString("Smith"));
        // TabStop is false, so Tab from before skips the field and lands on after. A mouse click
        // still gives it the focus, and the background stays clBtnFace while it has it.
        f.before->setFocus();
        QTest::keyClick(f.before, Qt::Key_Tab);
        QVERIFY(f.after->hasFocus());
        QTest::mouseClick(f.edit, Qt::LeftButton);
        QVERIFY(f.edit->hasFocus());
        QCOMPARE(f.edit->palette().color(QPalette::Base), clBtnFace());

        // s is a reference, so after SetEnabled(true) it shows the restored values. These are the
        // green required border, hot tracking, and the focus colour of a proper-casing field,
        // since the field still has the focus.
        f.edit->SetEnabled(true);
        QVERIFY(!f.edit->isReadOnly());
        QVERIFY(f.edit->TabStop());
        QCOMPARE(s.Style.Color, clWindow());
        QCOMPARE(s.StyleHot.Color, skyBlue);
        QCOMPARE(s.StyleFocused.Color, focusYellow);
        QCOMPARE(s.Style.BorderColor, green);
        QVERIFY(s.Style.HotTrack);
        QCOMPARE(f.edit->palette().color(QPalette::Base), focusYellow);
        f.after->setFocus();
        QCOMPARE(BorderPixel(f.edit), green);
    }

    void readOnlyAloneAppliesNoLook()
    {
        TForm f;
        f.edit->SetBorderType(TBorderType::btRequired);
        // SetReadOnly alone changes no style: the border stays green and the colour stays
        // clWindow.
        f.edit->SetReadOnly(true);
        QCOMPARE(f.edit->Styles().Style.BorderColor, green);
        QCOMPARE(f.edit->Styles().Style.Color, clWindow());
        // The next border choice sees the read-only state.
        f.edit->SetBorderType(TBorderType::btRequired);
        QCOMPARE(f.edit->Styles().Style.BorderColor, clInactiveCaption());
    }

    void applyEditBorder_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QColor>("border");
        QTest::addColumn<int>("buttonStyle");
        QTest::addColumn<bool>("hotTrack");
        // Per the row names, kind 0 is a normal border, 1 is read-only and 2 is required.
        QTest::newRow("normal") << 0 << clHighlight() << int(os::TcxEditButtonStyle::btsHotFlat)
                                << true;
        QTest::newRow("read-only")
            << 1 << clInactiveCaption() << int(os::TcxEditButtonStyle::btsSimple) << false;
        QTest::newRow("required") << 2 << green << int(os::TcxEditButtonStyle::btsHotFlat) << true;
    }
    void applyEditBorder()
    {
        QFETCH(int, kind);
        QFETCH(QColor, border);
        QFETCH(int, buttonStyle);
        QFETCH(bool, hotTrack);
        os::TcxEditStyle style;
        // Shadow starts true and HotTrack starts opposite to the expected value, so the checks
        // prove that ApplyEditBorder sets both rather than leaving them as they were.
        style.Shadow = true;
        style.HotTrack = !hotTrack;
        ApplyEditBorder(style, static_cast<std::uint8_t>(kind));
        QCOMPARE(style.BorderColor, border);
        QCOMPARE(int(style.ButtonStyle), buttonStyle);
        QCOMPARE(style.HotTrack, hotTrack);
        QCOMPARE(style.BorderStyle, os::TcxEditBorderStyle::ebsSingle);
        QVERIFY(!style.Shadow);
    }

    // --- TccComboBox --------------------------------------------------------------------------

    void currentValueRead_data()
    {
        // As the rows show, CurrentValue is the current item's value only when there are as many
        // values as items; otherwise it is the item text, and it is empty when no item is
        // selected.
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        const QStringList two{"Ftp", "Web"};
        QTest::newRow("counts differ: the text") << two << QStringList{"F", "W", "X"} << 1 << "Web";
        QTest::newRow("no values: the text") << two << QStringList{} << 0 << "Ftp";
        QTest::newRow("value of the item") << two << QStringList{"FTP", "WEB"} << 1 << "WEB";
        QTest::newRow("no selection") << two << QStringList{"FTP", "WEB"} << -1 << "";
    }
    void currentValueRead()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, values);
        QFETCH(int, index);
        QFETCH(QString, expected);
        TccComboBox combo;
        combo.Loaded();
        combo.SetItems(items);
        combo.SetItemValues(values);
        combo.setCurrentIndex(index);
        QCOMPARE(combo.CurrentValue(), expected);
    }

    void currentValueWrite_data()
    {
        // As the rows show, SetCurrentValue searches the values before the items, ignoring case,
        // and takes the first match. The values are used only when their count equals the item
        // count, and the index becomes -1 when nothing matches.
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("index");
        // Items are always Ftp, Web, Http.
        const QStringList codes{"X", "W", "H"};
        QTest::newRow("a value") << codes << "W" << 1;
        QTest::newRow("a value in other case") << codes << "w" << 1;
        QTest::newRow("an item in other case") << codes << "hTTp" << 2;
        // "Ftp" matches the value "ftp" at index 1 before the item Ftp at index 0 is considered.
        QTest::newRow("values before items") << QStringList{"X", "ftp", "H"} << "Ftp" << 1;
        // "H" matches the value "h" at index 0, ignoring case, before the exact "H" at index 2.
        QTest::newRow("first match wins, whatever the case")
            << QStringList{"h", "W", "H"} << "H" << 0;
        QTest::newRow("nothing matches") << codes << "gopher" << -1;
        QTest::newRow("counts differ: items only") << QStringList{"X"} << "web" << 1;
    }
    void currentValueWrite()
    {
        QFETCH(QStringList, values);
        QFETCH(QString, value);
        QFETCH(int, index);
        TccComboBox combo;
        combo.Loaded();
        combo.SetItems({"Ftp", "Web", "Http"});
        // The index is set to 0 first, so the row where nothing matches proves that the index
        // becomes -1 rather than being left as it was.
        combo.setCurrentIndex(0);
        combo.SetItemValues(values);
        combo.SetCurrentValue(value);
        QCOMPARE(combo.currentIndex(), index);
    }

    void switchedOffComboCannotDropDown()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* combo = new TccComboBox;
        auto* next = new TccEdit;
        layout->addWidget(combo);
        layout->addWidget(next);
        combo->SetItems({"One", "Two"});
        LoadControls(&window);
        combo->setCurrentIndex(0);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Opening and closing the popup while enabled shows that the later failure to drop down
        // comes from switching the combo off; QTRY_VERIFY waits because hiding the popup may
        // finish asynchronously.
        combo->showPopup();
        QVERIFY(combo->view()->isVisible());
        combo->hidePopup();
        QTRY_VERIFY(!combo->view()->isVisible());

        // Finds the darkest grey level inside the arrow subcontrol. For example, if the enabled
        // arrow's darkest pixel is 0, the disabled arrow's darkest pixel must be above 40, so it
        // is drawn clearly lighter.
        const auto darkestArrowPixel = [combo] {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            const QRect r = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxArrow, combo);
            const QImage image = combo->grab().toImage();
            int darkest = 255;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    darkest = std::min(darkest, qGray(image.pixel(x, y)));
            return darkest;
        };
        const int enabledArrow = darkestArrowPixel();
        combo->SetEnabled(false);
        QVERIFY(!combo->DropDownButtonEnabled());
        QVERIFY2(darkestArrowPixel() > enabledArrow + 40, "the arrow is drawn disabled");
        QVERIFY(!combo->CanDropDown());
        QVERIFY(!combo->TabStop());
        QCOMPARE(combo->Styles().Style.Color, clBtnFace());
        QCOMPARE(combo->Styles().Style.BorderColor, clInactiveCaption());
        // While switched off, a click must not open the popup and Down must not change the
        // selection. After SetEnabled(true), Down moves the selection from 0 to 1.
        QTest::mouseClick(combo, Qt::LeftButton);
        QVERIFY(!combo->view()->isVisible());
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentIndex(), 0);

        combo->SetEnabled(true);
        QVERIFY(combo->DropDownButtonEnabled());
        QVERIFY(combo->TabStop());
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentIndex(), 1);
    }

    void emptyComboCannotDropDown()
    {
        TccComboBox combo;
        combo.Loaded();
        combo.show();
        // With no items, CanDropDown is false and showPopup leaves the view hidden.
        QVERIFY(!combo.CanDropDown());
        combo.showPopup();
        QVERIFY(!combo.view()->isVisible());
    }

    void comboProperCasesOnlyWhenTyped()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* before = new TccEdit;
        auto* combo = new TccComboBox;
        auto* next = new TccEdit;
        layout->addWidget(before);
        layout->addWidget(combo);
        layout->addWidget(next);
        LoadControls(&window);
        // LoadControls leaves the combo as a fixed, non-editable list, so it is switched to an
        // edit list before the window is shown.
        QCOMPARE(combo->DropDownListStyle(), TcxEditDropDownListStyle::lsFixedList);
        QVERIFY(!combo->isEditable());
        combo->SetDropDownListStyle(TcxEditDropDownListStyle::lsEditList);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Enter in the field before moves into the combo box's text.
        before->setFocus();
        // Enter in the field before moves the focus into the combo, whose Base colour turns
        // focusYellow. Text typed there is proper-cased when Tab leaves, and the colour returns to
        // clWindow.
        QTest::keyClick(before, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), combo);
        QCOMPARE(combo->palette().color(QPalette::Base), focusYellow);
        QTest::keyClicks(combo->lineEdit(), "new york");
        QTest::keyClick(combo->lineEdit(), Qt::Key_Tab);
        QVERIFY(next->hasFocus());
        QCOMPARE(combo->currentText(), QString("New York"));
        QCOMPARE(combo->palette().color(QPalette::Base), os::clWindow());
    }

    // --- TccCheckBox --------------------------------------------------------------------------

    void checkBoxShowsUndefinedAsUnchecked()
    {
        TccCheckBox box;
        box.setText("Use the application folder");
        box.setTristate(true);
        box.resize(200, 24);
        box.setCheckState(Qt::Unchecked);
        // Before Loaded, the toolkit draws the partial state differently from unchecked.
        const QImage unchecked = box.grab().toImage();
        box.setCheckState(Qt::PartiallyChecked);
        QVERIFY(box.grab().toImage() != unchecked); // the toolkit's own look greys it
        // After Loaded, partial and unchecked must render the same pixels.
        box.Loaded();
        box.setCheckState(Qt::Unchecked);
        const QImage loadedUnchecked = box.grab().toImage();
        box.setCheckState(Qt::PartiallyChecked);
        QCOMPARE(box.grab().toImage(), loadedUnchecked);
    }

    void checkBoxFrameAndEnabledRule()
    {
        TccCheckBox box;
        box.setText("Flag");
        box.resize(120, 24);
        box.Loaded();
        QCOMPARE(box.FrameColor(), clHighlight());
        // Pixel (0, 12) is the frame's left edge at half the 24-pixel height, and it shows
        // FrameColor.
        QCOMPARE(box.grab().toImage().pixelColor(0, 12), clHighlight());
        QCOMPARE(box.Styles().StyleFocused.Color, moneyGreen);
        // Switching off follows the same rule as the edit field: the box stays enabled for Qt,
        // becomes read-only, leaves the tab order, and takes clBtnFace with the read-only frame.
        box.SetEnabled(false);
        QVERIFY(box.isEnabled());
        QVERIFY(box.ReadOnly());
        QVERIFY(!box.TabStop());
        QCOMPARE(box.FrameColor(), clInactiveCaption());
        QCOMPARE(box.grab().toImage().pixelColor(0, 12), clInactiveCaption());
        QCOMPARE(box.Styles().Style.Color, clBtnFace());
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Both clicks are aimed at this point, where the check indicator is expected to be; the
        // first, while read-only, must not check the box.
        const QPoint indicator(8, 12);
        QTest::mouseClick(&box, Qt::LeftButton, {}, indicator);
        QVERIFY(!box.isChecked()); // read-only
        box.SetEnabled(true);
        QTest::mouseClick(&box, Qt::LeftButton, {}, indicator);
        QVERIFY(box.isChecked());
    }

    void checkBoxClickIsNotReentered()
    {
        TccCheckBox box;
        box.setText("Flag");
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        int runs = 0;
        // The handler clicks again while it is still running. The single run and the checked
        // result show that the nested click neither reruns the handler nor toggles the box back.
        QObject::connect(&box, &TccCheckBox::OnClick, [&] {
            ++runs;
            // A second click while this handler still runs is dropped.
            QTest::mouseClick(&box, Qt::LeftButton);
        });
        QTest::mouseClick(&box, Qt::LeftButton);
        QCOMPARE(runs, 1);
        QVERIFY(box.isChecked());
    }

    void checkBoxHandlerErrorIsShownAndClicksGoOn()
    {
        TccCheckBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QStringList shown;
        os::DialogSeam::SetObserver(
            [&](QDialog& d) { shown << static_cast<QMessageBox&>(d).text(); });
        os::DialogSeam::SetNextAnswer(QMessageBox::Ok);
        int runs = 0;
        // Only the first run throws, so the second click proves that the handler is still
        // connected and runs after an error.
        QObject::connect(&box, &TccCheckBox::OnClick, [&] {
            if (++runs == 1)
                throw std::runtime_error("Cannot store the choice");
        });
        QTest::mouseClick(&box, Qt::LeftButton);
        QCOMPARE(shown, QStringList{"Cannot store the choice."});
        QTest::mouseClick(&box, Qt::LeftButton);
        QCOMPARE(runs, 2);
    }

    // --- TccCustomizePopup --------------------------------------------------------------------

    void customizePopupSetting_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("written");
        // A null file means no ini file is created. Only RIGHTCLICK=0 switches popups off, any
        // other value allows them and is kept in the file, and with no file "1" is written.
        QTest::newRow("no file: allowed, key written") << QByteArray() << true << "1";
        QTest::newRow("switched off") << QByteArray("[POPUPS]\r\nRIGHTCLICK=0\r\n") << false << "0";
        QTest::newRow("anything else allows")
            << QByteArray("[POPUPS]\r\nRIGHTCLICK=no\r\n") << true << "no";
    }
    void customizePopupSetting()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, allowed);
        QFETCH(QString, written);
        QTemporaryDir dir;
        // The program folder is pointed at the temporary directory, so the ini file is read and
        // written there; the override is cleared at the end of the test.
        os::SetProgramFolderOverride(dir.path() + "/");
        const QString path = dir.path() + "/CustomizePopup.ini";
        if (!file.isNull()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file);
        }
        TccCustomizePopup popup;
        // The flag stays false until the first CanCreatePopups call reads the file.
        QVERIFY(!popup.bIniFileChecked);
        QCOMPARE(popup.CanCreatePopups(), allowed);
        QVERIFY(popup.bIniFileChecked);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains(("RIGHTCLICK=" + written).toLatin1()));
        f.close();
        // Read once per instance: a later change is not seen.
        QFile::remove(path);
        QCOMPARE(popup.CanCreatePopups(), allowed);
        os::SetProgramFolderOverride(QString());
    }
};

int main(int argc, char** argv)
{
    // The platform preparation runs before the application object is built. qExec gets argc and
    // argv so that QTest's command-line options apply.
    cvl::os::PrepareApplication();
    cvl::os::TApplication app(argc, argv);
    TestEdits test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_edits.moc"
