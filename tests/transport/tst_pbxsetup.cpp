// PABX Setup: what Apply stores (the role flags always passive), that it
// restarts the link with the new settings at once, which changes show Apply,
// and that only the general page is ever shown.

#include "app/collector.h"
#include "devicelink/orvellink.h"
#include "storage/callrecordstore.h"
#include "support/collectorfixture.h"
#include "support/errorlog.h"
#include "support/fakes.h"
#include "support/testenv.h"
#include "transport/gui/dialogparts.h"
#include "transport/gui/frmsettings_hostpbx.h"
#include "transport/pbxlink.h"
#include "ui/ceditipaddr.h"

#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Fixture : CollectorFixture<> {
    QVariant stored(const QString& column) {
        QSqlQuery q(c.db().handle());
        if (!q.exec(QStringLiteral("SELECT %1 FROM PBXConfig_Table").arg(column)) || !q.next())
            return {};
        return q.value(0);
    }
    bool storeRow(bool communicate, bool active, bool passive, const QString& ip, const QString& port) {
        QSqlQuery q(c.db().handle());
        q.prepare(
            QStringLiteral("UPDATE PBXConfig_Table SET PBX_Communicate = ?, PBX_Active = ?, PBX_Passive = ?, "
                           "PBX_IPAddress = ?, PBX_Port = ?"));
        q.addBindValue(communicate ? 1 : 0);
        q.addBindValue(active ? 1 : 0);
        q.addBindValue(passive ? 1 : 0);
        q.addBindValue(ip);
        q.addBindValue(port);
        PBXHostSettingsRecord& r = c.PBXHost_Settings_Record;
        r = {communicate, active, passive, ip, port};
        return q.exec();
    }
    PBXHostSettingsRecord& rec() { return c.PBXHost_Settings_Record; }
};

} // namespace

class TestPbxSetup : public QObject {
    Q_OBJECT

private slots:
    void showsTheStoredSettingsAndOnlyTheGeneralPage();
    void applyStoresPassiveWhateverWasStored_data();
    void applyStoresPassiveWhateverWasStored();
    void applyWithTheBoxCheckedConnects();
    void applyWithTheBoxUncheckedStopsTheLink();
    void failedStoreStillRestartsTheLinkSilently();
    void typingTheAddressAloneDoesNotShowApply();
    void droppingOnTheAddressShowsApply();
    void rawViewFollowsTheLines();
};

void TestPbxSetup::showsTheStoredSettingsAndOnlyTheGeneralPage() {
    Fixture f;
    QVERIFY(f.storeRow(true, false, true, QStringLiteral("10.0.0.20"), QStringLiteral("2000")));
    TfrmSettings_HostPBX dlg(f.c);
    dlg.show();
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Tevrin Cloud Parser  VT50 Dongle"));
    QVERIFY(dlg.chkBoxCommunicate->isChecked());
    QCOMPARE(dlg.CEditIPAddr1->Text(), QStringLiteral("10.0.0.20"));
    QCOMPARE(dlg.ovcPBXPort->text(), QStringLiteral("2000"));
    QVERIFY(!dlg.btnApply->isVisible());
    QTabWidget* pages = dlg.cxPageControl_Settings;
    QCOMPARE(pages->count(), 5);
    QVERIFY(pages->isTabVisible(0));
    for (int i = 1; i < pages->count(); ++i)
        QVERIFY(!pages->isTabVisible(i));
    QCOMPARE(pages->currentWidget(), dlg.cxTabSheet_General);
    QVERIFY(dlg.Timer_UpdateView.isActive());
}

void TestPbxSetup::applyStoresPassiveWhateverWasStored_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("passive");
    QTest::newRow("active stored") << true << false;
    QTest::newRow("both stored") << true << true;
    QTest::newRow("neither stored") << false << false;
}

void TestPbxSetup::applyStoresPassiveWhateverWasStored() {
    QFETCH(bool, active);
    QFETCH(bool, passive);
    Fixture f;
    QVERIFY(f.storeRow(false, active, passive, QStringLiteral("10.0.0.20"), QStringLiteral("2000")));
    TfrmSettings_HostPBX dlg(f.c);
    dlg.show();
    dlg.CEditIPAddr1->setText(QStringLiteral("10.0.0.21"));
    dlg.ovcPBXPort->setText(QStringLiteral("2001 "));
    QVERIFY(dlg.btnApply->isVisible());
    dlg.btnApply->click();

    QCOMPARE(f.stored(QStringLiteral("PBX_Active")).toInt(), 0);
    QCOMPARE(f.stored(QStringLiteral("PBX_Passive")).toInt(), 1);
    QCOMPARE(f.stored(QStringLiteral("PBX_Communicate")).toInt(), 0);
    QCOMPARE(f.stored(QStringLiteral("PBX_IPAddress")).toString(), QStringLiteral("10.0.0.21"));
    QCOMPARE(f.stored(QStringLiteral("PBX_Port")).toString(), QStringLiteral("2001"));
    QVERIFY(!f.rec().PBX_Active);
    QVERIFY(f.rec().PBX_Passive);
    QCOMPARE(f.rec().PBX_Port, QStringLiteral("2001"));
    QVERIFY(!dlg.btnApply->isVisible());
}

void TestPbxSetup::applyWithTheBoxCheckedConnects() {
    Fixture f;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    TfrmSettings_HostPBX dlg(f.c);
    dlg.show();
    dlg.chkBoxCommunicate->click();
    dlg.CEditIPAddr1->setText(QStringLiteral("127.0.0.1"));
    dlg.ovcPBXPort->setText(QString::number(server.serverPort()));
    dlg.btnApply->click();

    QVERIFY(f.rec().PBX_Communicate);
    QCOMPARE(f.stored(QStringLiteral("PBX_Communicate")).toInt(), 1);
    QVERIFY(server.waitForNewConnection(10000));
    QTRY_COMPARE_WITH_TIMEOUT(f.view.panels.value(4), QStringLiteral("Online"), 10000);
    QVERIFY(f.c.Timer_PBX_TCPIPUnpack_RxBuffer.isActive());
}

void TestPbxSetup::applyWithTheBoxUncheckedStopsTheLink() {
    Fixture f;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QVERIFY(f.storeRow(true, false, true, QStringLiteral("127.0.0.1"), QString::number(server.serverPort())));
    f.c.pbx().Restart_PBX_Link();
    QVERIFY(server.waitForNewConnection(10000));
    QTcpSocket* peer = server.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(f.view.panels.value(4), QStringLiteral("Online"), 10000);

    TfrmSettings_HostPBX dlg(f.c);
    dlg.show();
    QVERIFY(dlg.chkBoxCommunicate->isChecked());
    dlg.chkBoxCommunicate->click();
    QVERIFY(dlg.btnApply->isVisible());
    dlg.btnApply->click();

    QCOMPARE(f.stored(QStringLiteral("PBX_Communicate")).toInt(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.view.panels.value(4), QStringLiteral("Offline"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(!f.c.Timer_PBX_TCPIPUnpack_RxBuffer.isActive());
    QVERIFY(!f.c.Timer_VT50_TCPIP_KeepAlive.isActive());
}

void TestPbxSetup::failedStoreStillRestartsTheLinkSilently() {
    Fixture f;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    TfrmSettings_HostPBX dlg(f.c);
    dlg.show();
    QSqlQuery away(f.c.db().handle());
    QVERIFY(away.exec(QStringLiteral("ALTER TABLE PBXConfig_Table RENAME TO PBXConfig_Away")));

    ErrorLogRecorder log;
    dlg.chkBoxCommunicate->click();
    dlg.CEditIPAddr1->setText(QStringLiteral("127.0.0.1"));
    dlg.ovcPBXPort->setText(QString::number(server.serverPort()));
    dlg.btnApply->click();

    // The new settings are in force even though the table kept the old ones.
    QVERIFY(f.rec().PBX_Communicate);
    QCOMPARE(f.rec().PBX_IPAddress, QStringLiteral("127.0.0.1"));
    QVERIFY(server.waitForNewConnection(10000));
    QVERIFY(log.lines.isEmpty());
    QVERIFY(f.msgs.shown.empty());
}

void TestPbxSetup::typingTheAddressAloneDoesNotShowApply() {
    Fixture f;
    TfrmSettings_HostPBX dlg(f.c);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QLineEdit* box = dlg.CEditIPAddr1->octet(0);
    box->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(box->hasFocus());
    QTest::keyClicks(box, QStringLiteral("10"));
    QCOMPARE(box->text(), QStringLiteral("10"));
    QVERIFY(!dlg.btnApply->isVisible());

    dlg.ovcPBXPort->setFocus();
    QTest::keyClicks(dlg.ovcPBXPort, QStringLiteral("5"));
    QVERIFY(dlg.btnApply->isVisible());
    dlg.btnApply->click();
    QVERIFY(!dlg.btnApply->isVisible());
    dlg.chkBoxCommunicate->click();
    QVERIFY(dlg.btnApply->isVisible());
}

void TestPbxSetup::droppingOnTheAddressShowsApply() {
    Fixture f;
    TfrmSettings_HostPBX dlg(f.c);
    dlg.show();
    QVERIFY(!dlg.btnApply->isVisible());
    QMimeData text;
    text.setText(QStringLiteral("7"));
    QLineEdit* box = dlg.CEditIPAddr1->octet(1);
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &enter);
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &drop);
    QVERIFY(dlg.btnApply->isVisible());
}

void TestPbxSetup::rawViewFollowsTheLines() {
    Fixture f;
    f.c.records().Add_RawView_Line("before the window");
    TfrmSettings_HostPBX dlg(f.c);
    dlg.show();
    QVERIFY(f.c.records().RawViewLines.at(0).isEmpty());
    f.c.records().Add_RawView_Line("0012 01/02 10:00 201 0123456789");
    QTRY_COMPARE(dlg.rawView->lblView[0]->text(), QStringLiteral("0012 01/02 10:00 201 0123456789"));
    QCOMPARE(dlg.rawView->lblView[1]->text(), QString());
}

QTEST_MAIN(TestPbxSetup)
#include "tst_pbxsetup.moc"
