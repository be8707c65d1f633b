// PABX Setup: what Apply stores (the role chosen, the line ending, the
// login), that it puts the new settings into force at once, that bad settings
// and a failed store are shown and change nothing, which changes show Apply,
// and that only the general, login and numbering pages are ever shown.

#include "app/appapi.h"
#include "app/collector.h"
#include "core/operatormessages.h"
#include "devicelink/devicelink.h"
#include "storage/callrecordstore.h"
#include "support/collectorfixture.h"
#include "support/errorlog.h"
#include "support/fakes.h"
#include "support/testenv.h"
#include "transport/pbxlink.h"
#include "ui/ipaddressedit.h"
#include "ui/setup/dialogparts.h"
#include "ui/setup/pbxsetupdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {

struct Fixture : CollectorFixture<> {
    // Reads the named column from the first row of PBXConfig_Table; it returns an invalid QVariant
    // when the query fails or the table has no row, so a comparison against that result fails
    // rather than passing on stale data.
    QVariant stored(const QString& column) {
        QSqlQuery q(c.db().handle());
        if (!q.exec(QStringLiteral("SELECT %1 FROM PBXConfig_Table").arg(column)) || !q.next())
            return {};
        return q.value(0);
    }
    // Writes the role, address and port straight to the config table and then puts the same values
    // into force in the collector, so a test starts as if the application had loaded this row at
    // startup. It returns false and applies nothing when the UPDATE fails.
    bool storeRow(bool communicate, bool active, bool passive, const QString& ip, const QString& port) {
        QSqlQuery q(c.db().handle());
        // The UPDATE has no WHERE clause, so every row of the table gets these values; the bind
        // calls below must follow the placeholder order exactly.
        q.prepare(
            QStringLiteral("UPDATE PBXConfig_Table SET PBX_Communicate = ?, PBX_Active = ?, PBX_Passive = ?, "
                           "PBX_IPAddress = ?, PBX_Port = ?"));
        // Flags are bound as 0 or 1 because the tests read them back with toInt().
        q.addBindValue(communicate ? 1 : 0);
        q.addBindValue(active ? 1 : 0);
        q.addBindValue(passive ? 1 : 0);
        q.addBindValue(ip);
        q.addBindValue(port);
        PBXHostSettingsRecord r;
        r.PBX_Communicate = communicate;
        r.PBX_Active = active;
        r.PBX_Passive = passive;
        r.PBX_IPAddress = ip;
        r.PBX_Port = port;
        // The record is applied only after the store succeeds, so a failed write leaves the
        // running settings untouched.
        if (!q.exec())
            return false;
        // In force as after a start that loaded the row.
        c.applyPbxSettings(r);
        return true;
    }
    // Returns a reference to the collector's live settings, so each call after an Apply sees the
    // values Apply put into force.
    const PBXHostSettingsRecord& rec() { return c.pbxSettings(); }
};

} // namespace

class TestPbxSetup : public QObject {
    Q_OBJECT

private slots:
    void showsTheStoredSettingsAndOnlyTheGeneralPage();
    void applyStoresTheChosenRole_data();
    void applyStoresTheChosenRole();
    void applyStoresLineEndingSilenceAndLogin();
    void aPortOutsideTheRangeIsRefusedWithAMessage_data();
    void aPortOutsideTheRangeIsRefusedWithAMessage();
    void applyWithTheBoxCheckedConnects();
    void applyWithTheBoxUncheckedStopsTheLink();
    void failedStoreIsShownAndChangesNothing();
    void anyChangeShowsApply();
    void droppingOnTheAddressShowsApply();
    void rawViewFollowsTheLines();
    void theNumberingPageStoresTheRecordPatternAndRefusesABadOne();
};

void TestPbxSetup::showsTheStoredSettingsAndOnlyTheGeneralPage() {
    Fixture f;
    // Stores "communicate on", the active flag off and the passive flag on, so the dialog must
    // load each of these values rather than fall back to its defaults.
    QVERIFY(f.storeRow(true, false, true, QStringLiteral("10.0.0.20"), QStringLiteral("2000")));
    PbxSetupDialog dlg(f.c.api());
    dlg.show();
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Tevrin Cloud Parser  VT50 Dongle"));
    QVERIFY(dlg.communicateBox->isChecked());
    QCOMPARE(dlg.pbxAddressEdit->Text(), QStringLiteral("10.0.0.20"));
    QCOMPARE(dlg.pabxPortEdit->text(), QStringLiteral("2000"));
    QVERIFY(!dlg.applyButton->isVisible());
    QTabWidget* pages = dlg.settingsPages;
    // The dialog has seven pages; only the first three (general, login, numbering) may be visible,
    // and the loop checks every later one is hidden.
    QCOMPARE(pages->count(), 7);
    QVERIFY(pages->isTabVisible(0));
    QVERIFY(pages->isTabVisible(1));
    QVERIFY(pages->isTabVisible(2)); // Numbering
    for (int i = 3; i < pages->count(); ++i)
        QVERIFY(!pages->isTabVisible(i));
    QCOMPARE(pages->currentWidget(), dlg.generalPage);
    QVERIFY(!dlg.windowIcon().isNull());
    // The passive flag stored by earlier releases: the dialog shows it as chosen.
    QVERIFY(dlg.pabxPassiveButton->isChecked());
    // storeRow sets no line ending, silence limit or password, so these three checks show how the
    // dialog presents the values that storeRow leaves as they are.
    QCOMPARE(dlg.lineEndingList->currentText(), QStringLiteral("Two line breaks"));
    QCOMPARE(dlg.silenceLimitEdit->value(), 300);
    QCOMPARE(dlg.loginPasswordEdit->echoMode(), QLineEdit::Password);
}

void TestPbxSetup::applyStoresTheChosenRole_data() {
    QTest::addColumn<bool>("listen");
    QTest::newRow("call the PABX") << false;
    QTest::newRow("wait for the PABX") << true;
}

void TestPbxSetup::applyStoresTheChosenRole() {
    QFETCH(bool, listen);
    Fixture f;
    // The stored role is the one under test, and the stored communicate flag is off, so Apply must
    // not start a link.
    QVERIFY(f.storeRow(false, !listen, listen, QStringLiteral("10.0.0.20"), QStringLiteral("2000")));
    PbxSetupDialog dlg(f.c.api());
    dlg.show();
    (listen ? dlg.pabxActiveButton : dlg.pabxPassiveButton)->setChecked(true);
    (listen ? dlg.pabxPassiveButton : dlg.pabxActiveButton)->setChecked(true);
    dlg.pbxAddressEdit->setText(QStringLiteral("10.0.0.21"));
    // The trailing space is deliberate: the stored value and the live value must both come out as
    // "2001", which shows the port is trimmed before it is stored.
    dlg.pabxPortEdit->setText(QStringLiteral("2001 "));
    QVERIFY(dlg.applyButton->isVisible());
    dlg.applyButton->click();

    QCOMPARE(f.stored(QStringLiteral("PBX_Active")).toInt(), listen ? 0 : 1);
    QCOMPARE(f.stored(QStringLiteral("PBX_Passive")).toInt(), listen ? 1 : 0);
    QCOMPARE(f.stored(QStringLiteral("PBX_Communicate")).toInt(), 0);
    QCOMPARE(f.stored(QStringLiteral("PBX_IPAddress")).toString(), QStringLiteral("10.0.0.21"));
    QCOMPARE(f.stored(QStringLiteral("PBX_Port")).toString(), QStringLiteral("2001"));
    // listening() on the live record must match the chosen role, proving Apply put the new
    // settings into force and did not only store them.
    QCOMPARE(f.rec().listening(), listen);
    QCOMPARE(f.rec().PBX_Port, QStringLiteral("2001"));
    QVERIFY(!dlg.applyButton->isVisible());
    // A successful Apply shows no operator message at all.
    QVERIFY(f.msgs.shown.empty());
}

void TestPbxSetup::applyStoresLineEndingSilenceAndLogin() {
    Fixture f;
    PbxSetupDialog dlg(f.c.api());
    dlg.show();
    // Index 5 is read back below as the text "Detect", and a silence limit of 0 is read back as
    // "Never".
    dlg.lineEndingList->setCurrentIndex(5);
    dlg.silenceLimitEdit->setValue(0);
    // The login grid has a prompt column (0) and a reply column (1); row 1 pairs a prompt with the
    // password placeholder.
    dlg.grdLogin->setItem(0, 0, new QTableWidgetItem(QStringLiteral("-")));
    dlg.grdLogin->setItem(0, 1, new QTableWidgetItem(QStringLiteral("SMDR")));
    dlg.grdLogin->setItem(1, 0, new QTableWidgetItem(QStringLiteral("Enter Password:")));
    dlg.grdLogin->setItem(1, 1, new QTableWidgetItem(QStringLiteral("{password}")));
    dlg.loginPasswordEdit->setText(QStringLiteral("s3cret'"));
    dlg.ignoreEdit->setPlainText(QStringLiteral("Date     Time\n-----"));
    dlg.pabxPortEdit->setText(QStringLiteral("2300"));
    QVERIFY(dlg.applyButton->isVisible());
    // The recorder captures error-log lines written during Apply, so the loop below can check that
    // no logged line contains the password text.
    ErrorLogRecorder log;
    dlg.applyButton->click();
    QVERIFY(f.msgs.shown.empty());
    QCOMPARE(f.stored(QStringLiteral("PBX_LineEnding")).toInt(), 5);
    QCOMPARE(f.stored(QStringLiteral("PBX_SilenceLimit")).toInt(), 0);
    // Grid rows are joined with a newline and the two columns within a row with a tab: "-\tSMDR"
    // plus "\n" plus the second row.
    QCOMPARE(f.stored(QStringLiteral("PBX_Login")).toString(),
             QStringLiteral("-\tSMDR\nEnter Password:\t{password}"));
    QCOMPARE(f.stored(QStringLiteral("PBX_LoginPassword")).toString(), QStringLiteral("s3cret'"));
    QCOMPARE(f.stored(QStringLiteral("PBX_Ignore")).toString(), QStringLiteral("Date     Time\n-----"));
    QCOMPARE(f.rec().PBX_LineEnding, 5);
    QCOMPARE(f.rec().PBX_LoginPassword, QStringLiteral("s3cret'"));
    for (const QString& line : log.lines)
        QVERIFY(!line.contains(QStringLiteral("s3cret")));

    // Shown again as stored.
    PbxSetupDialog again(f.c.api());
    again.show();
    QCOMPARE(again.lineEndingList->currentText(), QStringLiteral("Detect"));
    QCOMPARE(again.silenceLimitEdit->text(), QStringLiteral("Never"));
    QCOMPARE(again.grdLogin->item(1, 0)->text(), QStringLiteral("Enter Password:"));
    QCOMPARE(again.loginPasswordEdit->text(), QStringLiteral("s3cret'"));
    QVERIFY(!again.applyButton->isVisible());
}

void TestPbxSetup::aPortOutsideTheRangeIsRefusedWithAMessage_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("70000") << QStringLiteral("70000");
    QTest::newRow("0") << QStringLiteral("0");
    // An empty port is refused only because the test switches communication on first.
    QTest::newRow("empty while on") << QString();
}

void TestPbxSetup::aPortOutsideTheRangeIsRefusedWithAMessage() {
    QFETCH(QString, port);
    Fixture f;
    QVERIFY(f.storeRow(false, true, false, QStringLiteral("10.0.0.20"), QStringLiteral("2000")));
    PbxSetupDialog dlg(f.c.api());
    dlg.show();
    // The click turns communication on from the stored "off", so the port must be checked; the
    // rows above show 70000 and 0 are both refused as out of range.
    dlg.communicateBox->click();
    dlg.pabxPortEdit->setText(port);
    dlg.applyButton->click();
    // Exactly one error is shown, and it names the field.
    QCOMPARE(f.msgs.shown.size(), size_t(1));
    QCOMPARE(f.msgs.shown[0].kind, OperatorMessages::Kind::Error);
    QVERIFY(f.msgs.shown[0].text.contains(QStringLiteral("PABX Port")));
    // Nothing stored, nothing started; Apply stays for the corrected value.
    QCOMPARE(f.stored(QStringLiteral("PBX_Port")).toString(), QStringLiteral("2000"));
    QCOMPARE(f.stored(QStringLiteral("PBX_Communicate")).toInt(), 0);
    QVERIFY(!f.rec().PBX_Communicate);
    // The receive buffer timer stays idle, which shows no link was started by the refused Apply.
    QVERIFY(!f.c.pbx().rxBufferTimer().isActive());
    QVERIFY(dlg.applyButton->isVisible());
}

void TestPbxSetup::applyWithTheBoxCheckedConnects() {
    Fixture f;
    QTcpServer server;
    // Listens on an OS-chosen local port; the dialog is pointed at that port so an accepted
    // connection proves Apply connected.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    PbxSetupDialog dlg(f.c.api());
    dlg.show();
    dlg.communicateBox->click();
    dlg.pbxAddressEdit->setText(QStringLiteral("127.0.0.1"));
    dlg.pabxPortEdit->setText(QString::number(server.serverPort()));
    dlg.applyButton->click();

    QVERIFY(f.rec().PBX_Communicate);
    QCOMPARE(f.stored(QStringLiteral("PBX_Communicate")).toInt(), 1);
    QVERIFY(server.waitForNewConnection(10000));
    // Panel 4 of the fake view must read "Online" within ten seconds; QTRY is needed because the
    // connection completes in the event loop after the click returns.
    QTRY_COMPARE_WITH_TIMEOUT(f.view.panels.value(4), QStringLiteral("Online"), 10000);
    // Switched on; the receive timer itself rests while lines are taken as they come.
    QVERIFY(f.c.pbx().timersSwitchedOn());
    QVERIFY(f.c.pbx().keepAliveTimer().isActive());
}

void TestPbxSetup::applyWithTheBoxUncheckedStopsTheLink() {
    Fixture f;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QVERIFY(f.storeRow(true, true, false, QStringLiteral("127.0.0.1"), QString::number(server.serverPort())));
    f.c.pbx().Restart_PBX_Link();
    QVERIFY(server.waitForNewConnection(10000));
    // The server-side socket is kept so the test can watch it drop once Apply stops the link.
    QTcpSocket* peer = server.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(f.view.panels.value(4), QStringLiteral("Online"), 10000);

    PbxSetupDialog dlg(f.c.api());
    dlg.show();
    QVERIFY(dlg.communicateBox->isChecked());
    dlg.communicateBox->click();
    QVERIFY(dlg.applyButton->isVisible());
    dlg.applyButton->click();

    QCOMPARE(f.stored(QStringLiteral("PBX_Communicate")).toInt(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.view.panels.value(4), QStringLiteral("Offline"), 10000);
    // The peer reaching UnconnectedState shows the link's socket was closed, not merely marked
    // offline in the status panel.
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(!f.c.pbx().rxBufferTimer().isActive());
    QVERIFY(!f.c.pbx().keepAliveTimer().isActive());
}

void TestPbxSetup::failedStoreIsShownAndChangesNothing() {
    Fixture f;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    PbxSetupDialog dlg(f.c.api());
    dlg.show();
    QSqlQuery away(f.c.db().handle());
    // Renaming the config table away makes every later store fail while the dialog stays open,
    // which lets the test drive the failure path through Apply.
    QVERIFY(away.exec(QStringLiteral("ALTER TABLE PBXConfig_Table RENAME TO PBXConfig_Away")));

    dlg.communicateBox->click();
    dlg.pbxAddressEdit->setText(QStringLiteral("127.0.0.1"));
    dlg.pabxPortEdit->setText(QString::number(server.serverPort()));
    dlg.applyButton->click();

    // The operator is told; what runs stays what is stored.
    QCOMPARE(f.msgs.shown.size(), size_t(1));
    QCOMPARE(f.msgs.shown[0].kind, OperatorMessages::Kind::Error);
    // The message text is checked only at its start, since the rest may carry the database error.
    QVERIFY(f.msgs.shown[0].text.startsWith(QStringLiteral("The PABX settings could not be stored.")));
    QVERIFY(!f.rec().PBX_Communicate);
    // A short wait with no incoming connection shows the failed store did not start a link to the
    // server either.
    QVERIFY(!server.waitForNewConnection(300));
    // Apply stays visible so the operator can retry.
    QVERIFY(dlg.applyButton->isVisible());
}

void TestPbxSetup::anyChangeShowsApply() {
    Fixture f;
    PbxSetupDialog dlg(f.c.api());
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    // octet(0) is the first of the separate boxes inside the address edit; typing into it with
    // focus on the box exercises the key path rather than setText.
    QLineEdit* box = dlg.pbxAddressEdit->octet(0);
    box->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(box->hasFocus());
    QTest::keyClicks(box, QStringLiteral("10"));
    QCOMPARE(box->text(), QStringLiteral("10"));
    // Typing a new address alone is a change to apply.
    QVERIFY(dlg.applyButton->isVisible());

    const std::vector<std::function<void()>> changes = {
        [&] { QTest::keyClicks(dlg.pabxPortEdit, QStringLiteral("5")); },
        [&] { dlg.communicateBox->click(); },
        [&] { dlg.pabxPassiveButton->click(); },
        [&] { dlg.lineEndingList->setCurrentIndex(2); },
        [&] { dlg.silenceLimitEdit->setValue(60); },
        [&] { dlg.loginPasswordEdit->setText(QStringLiteral("x")); },
        [&] { dlg.ignoreEdit->setPlainText(QStringLiteral("PAGE")); },
        [&] { dlg.grdLogin->setItem(0, 0, new QTableWidgetItem(QStringLiteral("-"))); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // Apply is hidden before each change so that only that one change can make it reappear;
        // the failure message gives the index of the change that did not.
        dlg.applyButton->hide();
        changes[i]();
        QVERIFY2(dlg.applyButton->isVisible(), qPrintable(QString::number(i)));
    }
}

void TestPbxSetup::droppingOnTheAddressShowsApply() {
    Fixture f;
    PbxSetupDialog dlg(f.c.api());
    dlg.show();
    QVERIFY(!dlg.applyButton->isVisible());
    QMimeData text;
    text.setText(QStringLiteral("7"));
    QLineEdit* box = dlg.pbxAddressEdit->octet(1);
    // A drag-enter is sent before the drop, as in a real drag, so the drop reaches octet(1) as it
    // would from the mouse.
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &enter);
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &drop);
    QVERIFY(dlg.applyButton->isVisible());
}

void TestPbxSetup::rawViewFollowsTheLines() {
    Fixture f;
    f.c.records().Add_RawView_Line("before the window");
    PbxSetupDialog dlg(f.c.api());
    dlg.show();
    // Opening the dialog clears the first raw-view line, so "before the window" is gone.
    QVERIFY(f.c.records().RawViewLines.at(0).isEmpty());
    f.c.records().Add_RawView_Line("0012 01/02 10:00 201 0123456789");
    // QTRY waits because the label picks up the new line through the event loop; the second label
    // stays empty since only one line was added since the dialog opened.
    QTRY_COMPARE(dlg.rawView->lineLabels[0]->text(), QStringLiteral("0012 01/02 10:00 201 0123456789"));
    QCOMPARE(dlg.rawView->lineLabels[1]->text(), QString());
}

void TestPbxSetup::theNumberingPageStoresTheRecordPatternAndRefusesABadOne() {
    Fixture f;
    {
        PbxSetupDialog dlg(f.c.api());
        dlg.show();
        dlg.recordPatternEdit->setText(QStringLiteral("^(\\d{3}) "));
        QVERIFY(dlg.applyButton->isVisible());
        dlg.applyButton->click();
        QCOMPARE(f.msgs.shown.size(), size_t(1));
        QVERIFY(f.msgs.shown[0].text.startsWith(
            QStringLiteral("Record Pattern: the pattern needs a named group")));
        QVERIFY(f.c.api().recordPattern(RecordSource::Pabx).pattern.isEmpty());
        dlg.recordPatternEdit->setText(QStringLiteral("^(?<seq>\\d{3}) (?<stamp>\\S+ \\S+)"));
        dlg.sequenceModulusEdit->setValue(128);
        dlg.stampFormatEdit->setText(QStringLiteral("dd/MM/yy HH:mm"));
        dlg.applyButton->click();
        // The count is still 1: the corrected pattern with named groups seq and stamp is accepted
        // without a new message.
        QCOMPARE(f.msgs.shown.size(), size_t(1));
        QVERIFY(!dlg.applyButton->isVisible());
    }
    const RecordPatternSettings stored = f.c.api().recordPattern(RecordSource::Pabx);
    QCOMPARE(stored.pattern, QStringLiteral("^(?<seq>\\d{3}) (?<stamp>\\S+ \\S+)"));
    QCOMPARE(stored.modulus, qint64(128));
    QCOMPARE(stored.stampFormat, QStringLiteral("dd/MM/yy HH:mm"));
    PbxSetupDialog again(f.c.api());
    again.show();
    QCOMPARE(again.recordPatternEdit->text(), stored.pattern);
    // The reopened dialog shows the stored pattern and the modulus 128.
    QCOMPARE(again.sequenceModulusEdit->value(), 128);
}

QTEST_MAIN(TestPbxSetup)
#include "tst_pbxsetup.moc"
