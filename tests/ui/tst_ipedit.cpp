// The IPv4 address edit driven with real key and mouse events: what Text
// writes and reads, how the caret moves between the boxes, what the boxes
// refuse, and the 255 check.
#include "core/ipaddrutils.h"
#include "support/fakes.h"
#include "ui/ipaddressedit.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {
// The tail of the out-of-range error; the tests put the rejected value in front, as in "300"
// followed by this text.
const QString kNotValid =
    QStringLiteral(" is not a valid entry. Please specify a value between 0 and 255 for this field.");
}

// Each test gets a fresh window in which a line edit stands before the address edit and another
// after it, so focus entering and leaving the control can be seen.
class TestIPEdit : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> window;
    QLineEdit* before = nullptr;
    IpAddressEdit* edit = nullptr;
    QLineEdit* after = nullptr;
    // Records the control's error messages instead of showing dialogs; it is destroyed after the
    // window in cleanup.
    std::unique_ptr<RecordingMessages> msgs;

    // The four octet boxes, 0 to 3 from left to right.
    QLineEdit* box(int i) const { return edit->octet(i); }
    QStringList boxes() const { return {box(0)->text(), box(1)->text(), box(2)->text(), box(3)->text()}; }
    void setBoxes(const QStringList& texts) {
        for (int i = 0; i < 4; ++i)
            box(i)->setText(texts.at(i));
    }
    // Keys go to whichever widget has the focus at that moment, so a control that moves the focus
    // redirects the typing that follows.
    QWidget* focused() const { return QApplication::focusWidget(); }
    // Types into whatever has the focus, one real key event pair per character.
    void type(const QString& keys) {
        // Each character goes as a Latin-1 key click, so only plain ASCII keys can be typed this
        // way.
        for (QChar c : keys)
            QTest::keyClick(focused(), c.toLatin1());
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(focused(), k, mods); }
    // Focuses a box as a click would, then places its caret, and checks the focus really arrived.
    void focusBox(int i, int caret) {
        box(i)->setFocus(Qt::MouseFocusReason);
        box(i)->setCursorPosition(caret);
        QCOMPARE(focused(), box(i));
    }

private slots:
    // The edit gets the fixed width 145 and the recording messages, and the window must be active
    // before key events are sent; the focus starts in the edit before.
    void init() {
        window = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window.get());
        before = new QLineEdit(window.get());
        edit = new IpAddressEdit(window.get());
        edit->setFixedWidth(145); // as the setup dialogs place it
        after = new QLineEdit(window.get());
        layout->addWidget(before);
        layout->addWidget(edit);
        layout->addWidget(after);
        msgs = std::make_unique<RecordingMessages>();
        edit->setMessages(msgs.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        before->setFocus();
    }
    // The window goes first, so the control is destroyed while the messages object it was given
    // still exists.
    void cleanup() {
        window.reset();
        msgs.reset();
    }

    // A standalone control must be at least 100 wide and 21 high, with octal off.
    void partsAreBuiltAsTheDialogsExpectThem() {
        {
            const IpAddressEdit fresh;
            QVERIFY(fresh.minimumWidth() >= 100);
            QCOMPARE(fresh.height(), 21);
            QVERIFY(!fresh.AcceptOctal());
        }
        // Each box carries its index as its tag, is centred and has no frame.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(box(i)->width() >= IpAddressEdit::OctetWidth);
            QCOMPARE(box(i)->property("tag").toInt(), i);
            QCOMPARE(box(i)->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
            QVERIFY(!box(i)->hasFrame());
        }
        // Each dot must lie wholly between box i and box i + 1.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(edit->dot(i)->text(), QStringLiteral("."));
            QVERIFY(edit->dot(i)->width() >= IpAddressEdit::DotWidth);
            QCOMPARE(edit->dot(i)->property("tag").toInt(), i);
            // dot i stands between box i and box i + 1
            QVERIFY(edit->dot(i)->x() >= box(i)->x() + box(i)->width());
            QVERIFY(edit->dot(i)->x() + edit->dot(i)->width() <= box(i + 1)->x());
        }
        // Only box 0 takes Tab focus, so Tab enters the control once and leaves it after box 0.
        QVERIFY(box(0)->focusPolicy() & Qt::TabFocus);
        for (int i = 1; i < 4; ++i)
            QVERIFY(!(box(i)->focusPolicy() & Qt::TabFocus));
    }

    // setText selects the text of box 0; an empty text clears all four boxes and reads back empty.
    void writtenAddressReadsBack() {
        edit->setText(QStringLiteral("192.168.1.100"));
        QCOMPARE(edit->Text(), QStringLiteral("192.168.1.100"));
        edit->setText(QStringLiteral("10.0.0.1"));
        QCOMPARE(boxes(), (QStringList{"10", "0", "0", "1"}));
        QCOMPARE(box(0)->selectedText(), QStringLiteral("10"));
        edit->setText(QString());
        QCOMPARE(boxes(), (QStringList{"", "", "", ""}));
        QCOMPARE(edit->Text(), QString());
        // The property system reaches the same code.
        QVERIFY(edit->setProperty("Text", QStringLiteral("1.2.3.4")));
        QCOMPARE(edit->property("Text").toString(), QStringLiteral("1.2.3.4"));
    }

    void malformedTextRaisesAndChangesNoBox_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("leading zero") << "192.168.01.1";
        QTest::newRow("three pieces") << "1.2.3";
        QTest::newRow("five pieces") << "1.2.3.4.5";
        QTest::newRow("empty piece") << "1..2.3";
        QTest::newRow("above 255") << "256.1.1.1";
        QTest::newRow("letters") << "a.b.c.d";
        // Sixteen characters, one more than the longest dotted address of 15.
        QTest::newRow("sixteen characters") << "192.168.100.1001";
    }
    // The boxes hold a mix that includes an empty one, so any partial write would show; setText
    // must throw with the fixed message and leave them as they were.
    void malformedTextRaisesAndChangesNoBox() {
        QFETCH(QString, text);
        setBoxes({"7", "", "8", "9"});
        bool raised = false;
        try {
            edit->setText(text);
        } catch (const AssertionFailure& e) {
            raised = true;
            QCOMPARE(e.message(), QStringLiteral("Bad IP address string given to component"));
        }
        QVERIFY(raised);
        QCOMPARE(boxes(), (QStringList{"7", "", "8", "9"}));
    }

    // Reading writes a 0 into each empty box, so Text() changes the boxes as well as returning the
    // address.
    void readingFillsEmptyBoxesWithZero() {
        setBoxes({"10", "", "5", ""});
        QCOMPARE(edit->Text(), QStringLiteral("10.0.5.0"));
        QCOMPARE(boxes(), (QStringList{"10", "0", "5", "0"}));
    }

    // With octal off, leading zeros are dropped both from the result and from the boxes; with
    // octal on they are kept.
    void readingDropsLeadingZerosUnlessOctalIsAccepted() {
        QVERIFY(!edit->AcceptOctal());
        setBoxes({"010", "1", "1", "001"});
        QCOMPARE(edit->Text(), QStringLiteral("10.1.1.1"));
        QCOMPARE(boxes(), (QStringList{"10", "1", "1", "1"}));
        edit->setAcceptOctal(true);
        setBoxes({"010", "1", "1", "1"});
        QCOMPARE(edit->Text(), QStringLiteral("010.1.1.1"));
        QCOMPARE(boxes(), (QStringList{"010", "1", "1", "1"}));
    }

    // The third digit moves the focus on, with the caret at the start of the next box.
    void threeDigitsMoveOnToTheNextBox() {
        edit->setFocus();
        QCOMPARE(focused(), box(0));
        type(QStringLiteral("192"));
        QCOMPARE(box(0)->text(), QStringLiteral("192"));
        QCOMPARE(focused(), box(1));
        QCOMPARE(box(1)->cursorPosition(), 0);
        type(QStringLiteral("168"));
        QCOMPARE(focused(), box(2));
        // The period after the single digit moves to box 3, whose three digits then stay there.
        type(QStringLiteral("1.100"));
        QCOMPARE(focused(), box(3)); // the last box never moves on
        QCOMPARE(edit->Text(), QStringLiteral("192.168.1.100"));
        QVERIFY(msgs->shown.empty());
    }

    // Period and Space both move on, and keypad digits and the keypad period count like the main
    // keys.
    void addressTypedWithPeriodsAndKeypad() {
        edit->setFocus();
        type(QStringLiteral("10"));
        key(Qt::Key_Period);
        type(QStringLiteral("0"));
        key(Qt::Key_Space);
        QTest::keyClick(focused(), Qt::Key_0, Qt::KeypadModifier);
        key(Qt::Key_Period, Qt::KeypadModifier);
        QTest::keyClick(focused(), Qt::Key_1, Qt::KeypadModifier);
        QCOMPARE(focused(), box(3));
        QCOMPARE(boxes(), (QStringList{"10", "0", "0", "1"}));
        QCOMPARE(edit->Text(), QStringLiteral("10.0.0.1"));
    }

    void valueAbove255IsCorrectedWithTheErrorDialog_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("300") << "300";
        QTest::newRow("256") << "256";
        QTest::newRow("999") << "999";
    }
    // A value above 255 becomes 255, selected, and the box keeps the focus; exactly one error is
    // shown, naming the typed value.
    void valueAbove255IsCorrectedWithTheErrorDialog() {
        QFETCH(QString, typed);
        edit->setFocus();
        type(typed);
        QCOMPARE(box(0)->text(), QStringLiteral("255"));
        QCOMPARE(box(0)->selectedText(), QStringLiteral("255"));
        QCOMPARE(focused(), box(0)); // the box keeps the focus to be corrected
        QCOMPARE(msgs->shown.size(), size_t(1));
        QCOMPARE(msgs->shown[0].kind, OperatorMessages::Kind::Error);
        QCOMPARE(msgs->shown[0].text, typed + kNotValid);
    }

    // 255 is the largest value that passes, and its third digit moves the focus on as usual.
    void value255IsAccepted() {
        edit->setFocus();
        type(QStringLiteral("255"));
        QCOMPARE(box(0)->text(), QStringLiteral("255"));
        QCOMPARE(focused(), box(1));
        QVERIFY(msgs->shown.empty());
    }

    // Without a messages object, the control shows its own message box as a child: not modal, OK
    // only, with a critical icon.
    void theDefaultErrorBoxIsAnOkOnlyErrorBoxThatBlocksNothing() {
        edit->setMessages(nullptr);
        edit->setFocus();
        type(QStringLiteral("300"));
        // The box blocks nothing: typing goes on at once.
        QCOMPARE(box(0)->text(), QStringLiteral("255"));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        auto* shown = edit->findChild<QMessageBox*>();
        QVERIFY(shown);
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->text(), QStringLiteral("300") + kNotValid);
        QCOMPARE(shown->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(shown->icon(), QMessageBox::Critical);
        // Closes the box, so it does not outlive the test.
        shown->accept();
    }

    // A period in an empty box does nothing.
    void periodMovesOnOnlyFromAFilledBox() {
        edit->setFocus();
        key(Qt::Key_Period); // empty box: nothing
        QCOMPARE(focused(), box(0));
        QCOMPARE(box(0)->text(), QString());
        type(QStringLiteral("10"));
        key(Qt::Key_Period);
        QCOMPARE(focused(), box(1));
        QCOMPARE(box(0)->text(), QStringLiteral("10"));
        QCOMPARE(box(1)->text(), QString());
        // Into a filled box the period selects its whole text.
        setBoxes({"10", "20", "30", "40"});
        // The period jumps from a caret at the end of 10; box 1 gets its whole text selected,
        // ready to be typed over.
        focusBox(0, 2);
        key(Qt::Key_Period);
        QCOMPARE(focused(), box(1));
        QCOMPARE(box(1)->selectedText(), QStringLiteral("20"));
        // The last box has nowhere to go, and no dot goes in.
        focusBox(3, 2);
        key(Qt::Key_Period);
        key(Qt::Key_Space);
        QCOMPARE(focused(), box(3));
        QCOMPARE(boxes(), (QStringList{"10", "20", "30", "40"}));
    }

    // Backspace at the start of box 2 moves to box 1 and deletes its last digit, "168" becoming
    // "16", with the caret left at its end.
    void backspaceAtTheStartEatsIntoThePreviousBox() {
        setBoxes({"192", "168", "1", ""});
        focusBox(2, 0);
        key(Qt::Key_Backspace);
        QCOMPARE(focused(), box(1));
        QCOMPARE(box(1)->text(), QStringLiteral("16"));
        QCOMPARE(box(1)->cursorPosition(), 2);
        QCOMPARE(box(2)->text(), QStringLiteral("1"));
        // Inside a box Backspace deletes as usual.
        key(Qt::Key_Backspace);
        QCOMPARE(box(1)->text(), QStringLiteral("1"));
        QCOMPARE(focused(), box(1));
        // At the start of box 0 there is nothing before it.
        focusBox(0, 0);
        key(Qt::Key_Backspace);
        QCOMPARE(focused(), box(0));
        QCOMPARE(box(0)->text(), QStringLiteral("192"));
        // Into an empty box: the focus moves, nothing else.
        setBoxes({"", "5", "", ""});
        focusBox(1, 0);
        key(Qt::Key_Backspace);
        QCOMPARE(focused(), box(0));
        QCOMPARE(boxes(), (QStringList{"", "5", "", ""}));
    }

    // Right at the end of a box moves to the start of the next; Left at the start moves to the end
    // of the previous one.
    void arrowsCrossBoxEdges() {
        setBoxes({"10", "20", "30", "40"});
        focusBox(0, 1);
        key(Qt::Key_Right); // inside the box
        QCOMPARE(focused(), box(0));
        QCOMPARE(box(0)->cursorPosition(), 2);
        key(Qt::Key_Right); // at its end
        QCOMPARE(focused(), box(1));
        QCOMPARE(box(1)->cursorPosition(), 0);
        key(Qt::Key_Left);
        QCOMPARE(focused(), box(0));
        QCOMPARE(box(0)->cursorPosition(), 2);
        // Right at the end of box 3 and Left at the start of box 0 stay put.
        focusBox(3, 2);
        key(Qt::Key_Right);
        QCOMPARE(focused(), box(3));
        focusBox(0, 0);
        key(Qt::Key_Left);
        QCOMPARE(focused(), box(0));
    }

    void blockedKeysInsertNothing_data() {
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<int>("mods");
        QTest::newRow("letter") << int(Qt::Key_A) << int(Qt::NoModifier);
        QTest::newRow("minus") << int(Qt::Key_Minus) << int(Qt::NoModifier);
        QTest::newRow("shift and digit") << int(Qt::Key_5) << int(Qt::ShiftModifier);
        QTest::newRow("ctrl and digit") << int(Qt::Key_5) << int(Qt::ControlModifier);
        QTest::newRow("alt and digit") << int(Qt::Key_5) << int(Qt::AltModifier);
        QTest::newRow("ctrl and backspace") << int(Qt::Key_Backspace) << int(Qt::ControlModifier);
    }
    // The clipboard holds a digit, so any of these keys acting as a paste would change the box.
    void blockedKeysInsertNothing() {
        QFETCH(int, keyCode);
        QFETCH(int, mods);
        QGuiApplication::clipboard()->setText(QStringLiteral("7"));
        setBoxes({"12", "", "", ""});
        focusBox(0, 2);
        QTest::keyClick(focused(), Qt::Key(keyCode), Qt::KeyboardModifiers(mods));
        QCOMPARE(box(0)->text(), QStringLiteral("12"));
        QCOMPARE(focused(), box(0));
        // The release made the box writable again.
        QVERIFY(!box(0)->isReadOnly());
        type(QStringLiteral("3"));
        QCOMPARE(box(0)->text(), QStringLiteral("123"));
    }

    // A blocked key makes the box read-only while it is held, which is how its character is kept
    // out.
    void blockedKeyIsReadOnlyUntilReleased() {
        setBoxes({"12", "", "", ""});
        focusBox(0, 2);
        QTest::keyPress(box(0), Qt::Key_A);
        QVERIFY(box(0)->isReadOnly());
        QTest::keyRelease(box(0), Qt::Key_A);
        QVERIFY(!box(0)->isReadOnly());
        // The modifier keys themselves block nothing.
        QTest::keyPress(box(0), Qt::Key_Shift);
        QVERIFY(!box(0)->isReadOnly());
        QTest::keyRelease(box(0), Qt::Key_Shift);
        // Leaving the box with a blocked key held does not leave it read-only.
        QTest::keyPress(box(0), Qt::Key_A);
        after->setFocus();
        QVERIFY(!box(0)->isReadOnly());
    }

    void pastedTextIsCutToItsDigits_data() {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("result");
        QTest::newRow("mixed") << "1a2"
                               << "12";
        QTest::newRow("blanks") << " 19 "
                                << "19";
        QTest::newRow("letters only") << "abc"
                                      << "";
        QTest::newRow("too many digits") << "12345"
                                         << "";
    }
    // A paste keeps only the digits; more than three digits leave the box empty.
    void pastedTextIsCutToItsDigits() {
        QFETCH(QString, clip);
        QFETCH(QString, result);
        QGuiApplication::clipboard()->setText(clip);
        focusBox(1, 0);
        box(1)->paste(); // as the box's own context menu does
        QCOMPARE(box(1)->text(), result);
        QVERIFY(UIPAddrUtils::AllDigits(box(1)->text()));
        // Nothing pasted leaves all four boxes empty, which reads as no address.
        QCOMPARE(edit->Text(), result.isEmpty() ? QString() : QStringLiteral("0.%1.0.0").arg(result));
    }

    // "9x9x9" becomes 999, which is then checked like typed text: it becomes 255 with an error
    // naming 999.
    void pastedValueGetsTheSameChecks() {
        QGuiApplication::clipboard()->setText(QStringLiteral("9x9x9"));
        focusBox(0, 0);
        box(0)->paste();
        QCOMPARE(box(0)->text(), QStringLiteral("255"));
        QCOMPARE(msgs->texts(), QStringList{QStringLiteral("999") + kNotValid});
        // "(172)" becomes 172, whose three digits move the focus on to box 2.
        QGuiApplication::clipboard()->setText(QStringLiteral("(172)"));
        focusBox(1, 0);
        box(1)->paste();
        QCOMPARE(box(1)->text(), QStringLiteral("172"));
        QCOMPARE(focused(), box(2));
    }

    void pastingAWholeAddressFillsAllFourBoxes_data() {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<int>("into");
        QTest::addColumn<int>("how"); // 0 the box's context menu, 1 Ctrl+V, 2 Shift+Insert
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("into box 0") << "192.168.1.20" << 0 << 0 << "192.168.1.20" << QStringList{};
        QTest::newRow("into box 2, Ctrl+V") << "192.168.1.20" << 2 << 1 << "192.168.1.20" << QStringList{};
        QTest::newRow("Shift+Insert, blanks around") << " 10.0.0.1\n"
                                                     << 3 << 2 << "10.0.0.1" << QStringList{};
        QTest::newRow("an octet above 255")
            << "10.300.0.1" << 1 << 1 << "10.255.0.1" << QStringList{QStringLiteral("300") + kNotValid};
        QTest::newRow("letters dropped as typing drops them")
            << "1x0.2.3.4" << 0 << 0 << "10.2.3.4" << QStringList{};
    }
    void pastingAWholeAddressFillsAllFourBoxes() {
        QFETCH(QString, clip);
        QFETCH(int, into);
        QFETCH(int, how);
        QFETCH(QString, address);
        QFETCH(QStringList, errors);
        edit->setText(QStringLiteral("1.1.1.1"));
        QGuiApplication::clipboard()->setText(clip);
        focusBox(into, 0);
        box(into)->selectAll();
        // The how column picks the way of pasting: 0 the box's own paste, 1 Ctrl+V, 2
        // Shift+Insert.
        if (how == 0)
            box(into)->paste();
        else if (how == 1)
            key(Qt::Key_V, Qt::ControlModifier);
        else
            key(Qt::Key_Insert, Qt::ShiftModifier);
        // QTRY_COMPARE waits, so the address may be spread over the boxes after the paste call
        // returns.
        QTRY_COMPARE(edit->Text(), address);
        QCOMPARE(msgs->texts(), errors);
        // Whatever the pasted text held, each box ends with digits only.
        for (int i = 0; i < 4; ++i)
            QVERIFY(UIPAddrUtils::AllDigits(box(i)->text()));
    }

    // A whole address replaces the whole field, whatever the box held and
    // wherever its caret stood; it is never mixed with the box's digits.
    void aPastedAddressReplacesTheWholeField_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<int>("into");
        QTest::addColumn<int>("caret");     // -1: the box's whole text selected
        QTest::addColumn<int>("selectTo");  // > caret: the characters up to here selected
        QTest::addColumn<bool>("keyboard"); // Ctrl+V, else the box's own paste
        QTest::addColumn<QString>("clip");
        const QStringList empty{"", "", "", ""};
        const QStringList filled{"192", "168", "0", "1"};
        QTest::newRow("empty field") << empty << 0 << 0 << 0 << false << "10.1.2.3";
        QTest::newRow("caret after a digit") << filled << 3 << 1 << 0 << false << "10.1.2.3";
        QTest::newRow("caret before a digit") << filled << 3 << 0 << 0 << false << "10.1.2.3";
        QTest::newRow("caret inside the digits") << filled << 1 << 1 << 0 << true << "10.1.2.3";
        QTest::newRow("after the digits, same first digit") << filled << 0 << 3 << 0 << false << "1.2.3.4";
        QTest::newRow("before the digits, same last digit") << filled << 0 << 0 << 0 << true << "10.1.2.1";
        QTest::newRow("part selected") << filled << 1 << 0 << 2 << false << "10.1.2.3";
        QTest::newRow("whole box selected, digits alike") << filled << 0 << -1 << 0 << false << "192.1.2.3";
        QTest::newRow("whole box selected, Ctrl+V") << filled << 2 << -1 << 0 << true << "172.16.5.4";
    }
    void aPastedAddressReplacesTheWholeField() {
        QFETCH(QStringList, before);
        QFETCH(int, into);
        QFETCH(int, caret);
        QFETCH(int, selectTo);
        QFETCH(bool, keyboard);
        QFETCH(QString, clip);
        setBoxes(before);
        QGuiApplication::clipboard()->setText(clip);
        // A caret of -1 stands for selecting the whole box, so the caret is first placed at 0.
        focusBox(into, qMax(0, caret));
        if (caret < 0)
            box(into)->selectAll();
        else if (selectTo > caret)
            box(into)->setSelection(caret, selectTo - caret);
        if (keyboard)
            key(Qt::Key_V, Qt::ControlModifier);
        else
            box(into)->paste();
        // The whole field must equal the pasted address, however the box's own digits lined up
        // with it.
        QTRY_COMPARE(edit->Text(), clip);
        QVERIFY(msgs->shown.empty());
    }

    // An address typed over a filled field comes out as typed: a period typed
    // right after the third digit moved the caret on does not move it again,
    // and the next box's digits are replaced, not added to.
    void anAddressTypedOverAFilledFieldComesOutAsTyped_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::newRow("short octets after a long one") << "192.168.0.1"
                                                       << "127.0.0.1";
        QTest::newRow("every octet three digits") << "1.2.3.4"
                                                  << "192.168.100.200";
        QTest::newRow("without periods after long octets") << "10.20.30.40"
                                                           << "192168100.1";
        QTest::newRow("short over long") << "192.168.100.200"
                                         << "1.2.3.4";
        QTest::newRow("into an empty field") << ""
                                             << "127.0.0.1";
    }
    void anAddressTypedOverAFilledFieldComesOutAsTyped() {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        edit->setText(before);
        edit->setFocus();
        QCOMPARE(focused(), box(0));
        type(typed);
        // The row typed without periods relies on three digits moving the focus on, so it reads
        // back dotted; every other row reads back as typed.
        const QString expected =
            typed == QLatin1String("192168100.1") ? QStringLiteral("192.168.100.1") : typed;
        QCOMPARE(edit->Text(), expected);
        QVERIFY(msgs->shown.empty());
    }

    // Dotted text that is not a whole address is refused entirely, not cut down to its digits.
    void pastingSomethingElseWithDotsChangesNothing() {
        edit->setText(QStringLiteral("1.2.3.4"));
        QGuiApplication::clipboard()->setText(QStringLiteral("1.2.3"));
        focusBox(1, 0);
        box(1)->paste();
        // A short wait lets any work the paste left for the event loop run before the check.
        QTest::qWait(20);
        QCOMPARE(edit->Text(), QStringLiteral("1.2.3.4"));
        QVERIFY(msgs->shown.empty());
    }

    // The control's font must be fixed pitch, so three digits take the same width whatever they
    // are.
    void boxesHaveRoomForThreeDigitsInAFixedPitchFont() {
        QVERIFY(QFontInfo(edit->font()).fixedPitch());
        edit->setText(QStringLiteral("255.255.255.255"));
        for (int i = 0; i < 4; ++i) {
            const QLineEdit* b = box(i);
            // The text fits inside the box with room to spare on both sides.
            QVERIFY(b->fontMetrics().horizontalAdvance(b->text()) + 6 <= b->width());
            QCOMPARE(b->fontInfo().fixedPitch(), true);
        }
        // The whole control fits where the dialogs place it.
        QVERIFY2(edit->minimumWidth() <= 145, qPrintable(QString::number(edit->minimumWidth())));
    }

    // Focusing the control lands in box 0 with its text selected.
    void focusOnTheControlSelectsBoxZero() {
        edit->setText(QStringLiteral("192.168.1.100"));
        before->setFocus();
        edit->setFocus();
        QCOMPARE(focused(), box(0));
        QCOMPARE(box(0)->selectedText(), QStringLiteral("192"));
        // Tab from the edit before enters at box 0 and leaves to the edit after.
        before->setFocus();
        key(Qt::Key_Tab);
        QCOMPARE(focused(), box(0));
        QCOMPARE(box(0)->selectedText(), QStringLiteral("192"));
        // The second Tab skips boxes 1 to 3, which take no Tab focus, and lands in the edit after.
        key(Qt::Key_Tab);
        QCOMPARE(focused(), after);
    }

    // Leaving from box 2 selects all of box 0 again, even after its selection was cleared.
    void leavingTheControlSelectsBoxZero() {
        edit->setText(QStringLiteral("192.168.1.100"));
        focusBox(2, 1);
        box(0)->deselect();
        after->setFocus();
        QCOMPARE(box(0)->selectedText(), QStringLiteral("192"));
    }

    void destroyingTheControlWithAFocusedBoxIsSafe() {
        edit->setText(QStringLiteral("1.2.3.4"));
        focusBox(2, 1);
        // The control is deleted while one of its boxes has the focus; the focus must then still
        // move normally.
        delete edit;
        // Cleared so nothing later in the test uses the deleted control.
        edit = nullptr;
        before->setFocus();
        QCOMPARE(focused(), before);
    }

    void clicksOnDotsAndPanelFocusABox() {
        edit->setText(QStringLiteral("192.168.1.100"));
        // A click on dot i focuses box i with the caret at the end and nothing selected.
        QTest::mouseClick(edit->dot(1), Qt::LeftButton);
        QCOMPARE(focused(), box(1));
        QCOMPARE(box(1)->cursorPosition(), 3);
        QVERIFY(!box(1)->hasSelectedText());
        QTest::mouseClick(edit->dot(0), Qt::LeftButton);
        QCOMPARE(focused(), box(0));
        QCOMPARE(box(0)->cursorPosition(), 3);
        // The free area of the panel, right of the last box.
        QFrame* panel = edit->panel();
        // A point 3 pixels in from the panel's right edge, checked to hold no child, so the click
        // lands on the panel itself.
        const QPoint free(panel->width() - 3, panel->height() / 2);
        QVERIFY(panel->childAt(free) == nullptr);
        QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, free);
        // Such a click goes to box 3, with the caret after its digits.
        QCOMPARE(focused(), box(3));
        QCOMPARE(box(3)->cursorPosition(), 3);
    }
};

QTEST_MAIN(TestIPEdit)
#include "tst_ipedit.moc"
