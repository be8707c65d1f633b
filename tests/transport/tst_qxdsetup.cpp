// QXD Setup: the port lists, what picking a port stores and opens (and that
// only a deliberate choice does), which transport pages can be used, the
// audit entry of a store, the Clear Buffer question, Apply on the TCP/IP and
// general pages with their checks, the raw view and the window-position file.

#include "app/appapi.h"
#include "app/collector.h"
#include "devicelink/devicelink.h"
#include "storage/callrecordstore.h"
#include "support/collectorfixture.h"
#include "support/errorlog.h"
#include "support/fakes.h"
#include "support/ptypair.h"
#include "support/testenv.h"
#include "ui/ipaddressedit.h"
#include "ui/setup/dialogparts.h"
#include "ui/setup/qxdsetupdialog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <optional>

namespace {

// Drives the setup dialog against a collector fixture and checks the results in three places: the
// SystemConfig and Audit_Trail tables read back by SQL, the host record in force, and the device
// link's snapshot and queued frames. Serial and USB ports are backed by pseudo-terminals
// registered under Ports/COMn in the collector's settings file, and TCP/IP by a local QTcpServer.
// Each test builds its own Fixture, may save host settings, and only then builds the dialog, so
// the dialog reads what was saved before it. Questions and messages to the operator are captured
// by AskingMessages, so each data row can script the answer.
const QString kClearQuestion = QStringLiteral("Are you sure you want to clear the buffer ?");
// Frames expected in the link session's queue, compared byte for byte. The clear frame should
// appear only after a Yes. The other two should appear in settings-then-status order when a port
// opens.
const QByteArray kClearBuffer = QByteArray::fromHex("60000083E3");
const QByteArray kSettingsRequest = QByteArray::fromHex("60000082E2");
const QByteArray kStatusRequest = QByteArray::fromHex("60000081E1");

// Operator messages where a question gets the set answer or, with none set,
// the default answer (as when nobody is there to be asked).
class AskingMessages final : public OperatorMessages {
public:
    // Keeps every message text so tests can count them and check their start or whole text; the
    // Kind is ignored.
    void show(Kind, const QString& text) override { shown << text; }
    // Logs the question and its default, then returns the scripted answer if one is set, else the
    // default. The nobody-to-ask row of clearBuffer relies on this fallback.
    bool confirm(const QString& text, bool defaultYes) override {
        questions << text;
        defaults << defaultYes;
        return answer.value_or(defaultYes);
    }
    QStringList shown;
    QStringList questions;
    QList<bool> defaults;
    // Empty unless a test sets it, so an unset answer stands for an absent operator.
    std::optional<bool> answer;
};

// Adds pseudo-terminal ports and readers for the stored tables to the collector fixture. The
// constructor gives the serial and USB sets the same known line codes, so later stores can be
// compared against them.
struct Fixture : CollectorFixture<AskingMessages> {
    Fixture() {
        // The hidden line lists stand at 9600, 8, None, 1 and None.
        save([](PCHostRecord& r) {
            // Both sets get equal codes, so the USB audit text and the stored USB columns show the
            // same 3, 3, 2 as the serial ones.
            r.Host_Baud = r.USB_Baud = 3;
            r.Host_DataBits = r.USB_DataBits = 3;
            r.Host_Parity = r.USB_Parity = 2;
            r.Host_StopBits = r.USB_StopBits = 0;
            r.Host_Flow = r.USB_Flow = 0;
        });
    }
    // Points a COM number at a pseudo-terminal of its own.
    // The pseudo-terminal is a; socat keeps its far end b open.
    PtyPair* mapPty(int number) {
        // The pair is named lowercase com plus the number, and its far end gets a -far suffix;
        // both are given with the fixture's folder.
        const QString name = QStringLiteral("com%1").arg(number);
        auto pty = std::make_unique<PtyPair>(folder, name, name + QStringLiteral("-far"));
        // Returns null when the pair cannot start, which each test turns into a failed QVERIFY.
        if (!pty->start())
            return nullptr;
        // Maps COMn to the pseudo-terminal path a in the collector's settings file; sync puts it
        // on disk before a dialog built later lists the ports.
        QSettings s(c.settingsFile(), QSettings::IniFormat);
        s.setValue(QStringLiteral("Ports/COM%1").arg(number), pty->a);
        s.sync();
        // Ownership stays in ptys, so the returned raw pointer is valid until the fixture is
        // destroyed, even if the vector grows.
        ptys.push_back(std::move(pty));
        return ptys.back().get();
    }
    // Frames waiting in the link session's queue, in the order they were queued.
    QList<QByteArray> queued() { return c.link().session().snapshot().queued; }
    // Reads one column of the first SystemConfig row. It yields an invalid QVariant when the query
    // fails or finds no row, and toInt turns that into 0.
    QVariant stored(const QString& column) {
        QSqlQuery q(c.db().handle());
        if (!q.exec(QStringLiteral("SELECT %1 FROM SystemConfig").arg(column)) || !q.next())
            return {};
        return q.value(0);
    }
    // Audit texts for one AuditID in insertion order by EntryID, or an empty list if the query
    // fails; tests count ID 701 after picks and applies.
    QStringList audits(int id) {
        QSqlQuery q(c.db().handle());
        q.prepare(QStringLiteral("SELECT AuditText FROM Audit_Trail WHERE AuditID = ? ORDER BY EntryID"));
        q.addBindValue(id);
        QStringList out;
        if (q.exec())
            while (q.next())
                out << q.value(0).toString();
        return out;
    }
    // The host settings in force (the dialog saves them).
    const PCHostRecord& rec() { return c.hostSettings(); }
    // host gives the link itself, for calls such as Note_USB_ComNumber. port returns a snapshot by
    // value, so tests call it again after each action to see the new state.
    DeviceLink& host() { return c.link(); }
    DeviceLinkSnapshot port() { return c.link().snapshot(); }

    // Declared in the fixture, which each test creates before its dialog, so the dialog is
    // destroyed first and the ports outlive it.
    std::vector<std::unique_ptr<PtyPair>> ptys;
};

// The operator picks an item of a port list.
void pick(QComboBox* list, int index) {
    // Setting the index alone does not count as a choice; emitting activated as well stands for
    // the operator's deliberate pick, the only kind that stores a port, as the wheel and arrow-key
    // test checks.
    list->setCurrentIndex(index);
    emit list->activated(index);
}

void choosePage(QxdSetupDialog& dlg, QWidget* page) {
    // Brings a tab to the front so that isVisible checks on its widgets can pass.
    dlg.settingsPages->setCurrentWidget(page);
}

} // namespace

// Each slot builds its own fixture and dialog, so no state carries between slots; each _data slot
// feeds rows to the slot of the same name.
class TestQxdSetup : public QObject {
    Q_OBJECT

private slots:
    void portListsMarkTheOpenConfiguredPort();
    void portListsNameTheAnnouncedUsbAdapter();
    void portListsFitTheirEntriesAndScroll();
    void pickingASerialPortStoresAndOpensItAndNoneClosesIt();
    void wheelAndArrowKeysOverTheClosedListChooseNothing();
    void enterInTheOpenListChoosesThePort();
    void failedStoreIsLoggedAndKeepsTheSettings();
    void onlyOneTransportCanBeChosen_data();
    void onlyOneTransportCanBeChosen();
    void usbSelectionWritesAudit701WithTheSerialFields();
    void lineCodesTheListCannotShowAreCarriedThrough();
    void clearBuffer_data();
    void clearBuffer();
    void otherProtocolLayerHidesClearBufferAndTabs();
    void tcpipApplyStoresAndConnects();
    void tcpipApplyUncheckedClosesAndStoresNoDevice();
    void tcpipApplyRefusesWhatCannotReachADevice_data();
    void tcpipApplyRefusesWhatCannotReachADevice();
    void generalApplyStoresRawDataAndPreCheck();
    void generalApplyStoresTheDevicesNumbering();
    void rawViewShowsNewestAtTheBottomAfterClearing();
    void rawLinesWithControlBytesKeepTheDialogsSize();
    void windowPositionIsKeptInScreenSerialIni();
};

void TestQxdSetup::portListsMarkTheOpenConfiguredPort() {
    Fixture f;
    QVERIFY(f.mapPty(3));
    QVERIFY(f.mapPty(4));
    // Port 3 becomes the serial port in force, and saving must open it, because only an open
    // configured port is marked Selected.
    f.save([](PCHostRecord& h) {
        h.Comm_Device = 1;
        h.Host_Port = 3;
    });
    QVERIFY(f.port().serialOpen);

    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    // 101 entries: None at index 0, then COM 1 to COM 100, so an entry's index equals its COM
    // number.
    QCOMPARE(dlg.serialPortList->count(), 101);
    QCOMPARE(dlg.usbPortList->count(), 101);
    QCOMPARE(dlg.serialPortList->itemText(0), QStringLiteral("None"));
    QCOMPARE(dlg.usbPortList->itemText(0), QStringLiteral("None"));
    QCOMPARE(dlg.serialPortList->itemText(3), QStringLiteral("COM 3 *** Selected ***"));
    // On the USB list the same port loses its available note but is not marked Selected, since it
    // is the serial port in force.
    QCOMPARE(dlg.usbPortList->itemText(3), QStringLiteral("COM 3"));
    QCOMPARE(dlg.serialPortList->itemText(4), QStringLiteral("COM 4 - available"));
    QCOMPARE(dlg.usbPortList->itemText(4), QStringLiteral("COM 4 - available"));
    // The stored port is the one shown.
    QCOMPARE(dlg.serialPortList->currentIndex(), 3);
    QCOMPARE(dlg.usbPortList->currentIndex(), 0);
    // Apply stays hidden because nothing is pending; port picks take effect at once.
    QVERIFY(!dlg.applyButton->isVisible());
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Tevrin Cloud Parser  PC USB/Serial Com Port Settings"));
}

void TestQxdSetup::portListsNameTheAnnouncedUsbAdapter() {
    Fixture f;
    QVERIFY(f.mapPty(6));
    // Announces the adapter's COM number from a device description, so the USB list names COM 6 as
    // the device while the serial list still shows it as available.
    f.host().Note_USB_ComNumber(QStringLiteral("AT91 USB to Serial Converter (COM6)"));
    f.save([](PCHostRecord& h) {
        h.USB_Port = 9; // stored, not present, so not open
    });

    QxdSetupDialog dlg(f.c.api());
    QCOMPARE(dlg.usbPortList->itemText(6), QStringLiteral("COM 6 - QXD DEVICE USB"));
    QCOMPARE(dlg.serialPortList->itemText(6), QStringLiteral("COM 6 - available"));
    // Only a port that is open is marked as the one in use.
    QCOMPARE(dlg.usbPortList->itemText(9), QStringLiteral("COM 9"));
    QCOMPARE(dlg.serialPortList->itemText(9), QStringLiteral("COM 9"));
}

void TestQxdSetup::portListsFitTheirEntriesAndScroll() {
    Fixture f;
    QVERIFY(f.mapPty(2));
    f.save([](PCHostRecord& h) {
        h.Comm_Device = 1;
        h.Host_Port = 2;
    });
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    choosePage(dlg, dlg.serialPage);
    QComboBox* list = dlg.serialPortList;
    QCOMPARE(list->itemText(2), QStringLiteral("COM 2 *** Selected ***"));

    // The closed list shows its longest entry whole.
    int longest = 0;
    for (int i = 0; i < list->count(); ++i)
        longest = qMax(longest, list->fontMetrics().horizontalAdvance(list->itemText(i)));
    // QTRY lets the layout settle after show before the width is compared.
    QTRY_VERIFY(list->width() > longest);

    // The open list: about twenty rows, a scroll bar for the rest, entries whole.
    list->showPopup();
    QAbstractItemView* rows = list->view();
    QTRY_VERIFY(rows->isVisible());
    // The first row's height sets the scale: 22 rows leave room for about twenty shown rows plus
    // the frame and margins.
    const int rowHeight = rows->sizeHintForRow(0);
    QVERIFY(rowHeight > 0);
    QVERIFY2(rows->height() <= 22 * rowHeight, qPrintable(QString::number(rows->height())));
    // A positive maximum means more rows than fit, so the 101 entries scroll.
    QVERIFY(rows->verticalScrollBar()->maximum() > 0);
    QVERIFY(rows->viewport()->width() >= longest);
    list->hidePopup();
    // Opening and closing the list chose nothing.
    QCOMPARE(f.audits(701).size(), 0);
}

void TestQxdSetup::pickingASerialPortStoresAndOpensItAndNoneClosesIt() {
    Fixture f;
    QVERIFY(f.mapPty(3));
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    choosePage(dlg, dlg.serialPage);
    QCOMPARE(dlg.serialPortList->itemText(3), QStringLiteral("COM 3 - available"));

    pick(dlg.serialPortList, 3);
    QVERIFY(f.port().serialOpen);
    // Status panel 3 names the host port once the pick is stored.
    QCOMPARE(f.view.panels.value(3), QStringLiteral("HostPort == 3"));
    QCOMPARE(f.stored(QStringLiteral("Comm_Device")).toInt(), 1);
    QCOMPARE(f.stored(QStringLiteral("Host_Port")).toInt(), 3);
    // The line codes saved by the constructor go into the stored row unchanged.
    QCOMPARE(f.stored(QStringLiteral("Host_Baud")).toInt(), 3);
    QCOMPARE(f.stored(QStringLiteral("Host_Parity")).toInt(), 2);
    // Storing a pick also writes Host_LastActivity in this text form.
    QCOMPARE(f.stored(QStringLiteral("Host_LastActivity")).toString(),
             QStringLiteral("2026-12-13 10:00:00.000"));
    QCOMPARE(f.rec().Comm_Device, 1);
    QCOMPARE(f.rec().Host_Port, 3);
    QVERIFY(f.port().portOpen);
    // The link started on the new port: settings request, then status request.
    QCOMPARE(f.queued(), (QList<QByteArray>{kSettingsRequest, kStatusRequest}));
    // Lists rebuilt; the port in use is marked and selected.
    QCOMPARE(dlg.serialPortList->itemText(3), QStringLiteral("COM 3 *** Selected ***"));
    QCOMPARE(dlg.serialPortList->currentIndex(), 3);
    QVERIFY(!dlg.applyButton->isVisible());
    // One audit per store: this pick makes the first, and choosing None below makes the second.
    QCOMPARE(f.audits(701).size(), 1);

    // Picking None is a store too. It is audited, clears Host_Port, and closing the port must also
    // stop the status polling that opening started.
    pick(dlg.serialPortList, 0);
    QVERIFY(!f.port().serialOpen);
    QVERIFY(!f.port().portOpen);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("None"));
    QVERIFY(!f.c.link().statusTimer().isActive());
    QCOMPARE(f.stored(QStringLiteral("Host_Port")).toInt(), 0);
    QCOMPARE(f.rec().Host_Port, 0);
    QCOMPARE(dlg.serialPortList->itemText(3), QStringLiteral("COM 3 - available"));
    QCOMPARE(dlg.serialPortList->currentIndex(), 0);
    QCOMPARE(f.audits(701).size(), 2);
}

void TestQxdSetup::wheelAndArrowKeysOverTheClosedListChooseNothing() {
    Fixture f;
    QVERIFY(f.mapPty(1));
    QVERIFY(f.mapPty(2));
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    choosePage(dlg, dlg.serialPage);
    QComboBox* list = dlg.serialPortList;
    QCOMPARE(list->currentIndex(), 0);

    // Two notches of the wheel over the closed list.
    const QPointF at(list->width() / 2.0, list->height() / 2.0);
    for (int notch = 0; notch < 2; ++notch) {
        // A delta of -120 is one notch downward. Qt's combo box normally steps its index on a
        // notch, but the checks below show this list does not.
        QWheelEvent wheel(at, list->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(list, &wheel);
    }
    // Keys that step through a closed list, and a letter that would pick by its first character.
    list->setFocus();
    for (int key :
         {int(Qt::Key_Down), int(Qt::Key_Up), int(Qt::Key_PageDown), int(Qt::Key_End), int(Qt::Key_C)}) {
        QTest::keyClick(list, Qt::Key(key));
        // Key_Down opens the list, as the next test shows; hiding the popup after each key keeps
        // every key aimed at the closed list.
        list->hidePopup();
    }

    // Both the shown index and the stored state are checked, so neither a silent index change nor
    // a store can slip through.
    QCOMPARE(list->currentIndex(), 0);
    QVERIFY(f.audits(701).isEmpty());
    QCOMPARE(f.stored(QStringLiteral("Host_Port")).toInt(), 0);
    QCOMPARE(f.rec().Host_Port, 0);
    QVERIFY(!f.port().serialOpen);
}

void TestQxdSetup::enterInTheOpenListChoosesThePort() {
    Fixture f;
    QVERIFY(f.mapPty(2));
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    choosePage(dlg, dlg.serialPage);
    QComboBox* list = dlg.serialPortList;
    list->setFocus();
    // The arrow key opens the list; moving in it chooses nothing yet.
    QTest::keyClick(list, Qt::Key_Down);
    QAbstractItemView* rows = list->view();
    QTRY_VERIFY(rows->isVisible());
    // Moves the highlight inside the popup only; the combo's index and the stored port stay as
    // they were until Return.
    rows->setCurrentIndex(list->model()->index(2, 0));
    QVERIFY(f.audits(701).isEmpty());

    // Return in the open list is the deliberate choice: it takes row 2, so COM 2 must be stored
    // and opened.
    QTest::keyClick(rows, Qt::Key_Return);
    QTRY_VERIFY(f.port().serialOpen);
    QCOMPARE(f.stored(QStringLiteral("Host_Port")).toInt(), 2);
    QCOMPARE(f.audits(701).size(), 1);
}

void TestQxdSetup::failedStoreIsLoggedAndKeepsTheSettings() {
    Fixture f;
    QVERIFY(f.mapPty(3));
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    QSqlQuery drop(f.c.db().handle());
    // Renaming the table makes the UPDATE for the pick fail while the database connection stays
    // usable.
    QVERIFY(drop.exec(QStringLiteral("ALTER TABLE SystemConfig RENAME TO SystemConfig_Away")));

    // Collects the error log lines written during the pick that follows.
    ErrorLogRecorder log;
    pick(dlg.serialPortList, 3);
    // The operator is told, and so is the error log.
    QCOMPARE(f.msgs.shown.size(), 1);
    QVERIFY(f.msgs.shown.first().startsWith(QStringLiteral("The port settings could not be stored")));
    QCOMPARE(log.lines.size(), 1);
    // The log line starts with the dialog's form name and ends with the failed statement and the
    // store step.
    QVERIFY(log.lines.first().startsWith(QStringLiteral("frmSettingsInterface")));
    QVERIFY(log.lines.first().endsWith(
        QStringLiteral("SQL \"UPDATE SystemConfig SET\" Failed: Update_Host_Port_Settings")));
    // The settings in force stay: no port number, so nothing opens.
    QCOMPARE(f.rec().Host_Port, 0);
    QCOMPARE(f.rec().Comm_Device, 0);
    QVERIFY(!f.port().serialOpen);
    QVERIFY(f.audits(701).isEmpty());
    // The list goes back to None, the port in force, rather than showing the failed pick.
    QCOMPARE(dlg.serialPortList->currentIndex(), 0);
}

void TestQxdSetup::onlyOneTransportCanBeChosen_data() {
    QTest::addColumn<int>("hostPort");
    QTest::addColumn<int>("usbPort");
    QTest::addColumn<bool>("tcpip");
    QTest::addColumn<bool>("serialEnabled");
    QTest::addColumn<bool>("usbEnabled");
    QTest::addColumn<bool>("tcpipEnabled");
    // Each row saves one transport in force, and only that page stays usable, or all three when
    // nothing is chosen. Comm_Device stays 0, so the port numbers and the TCP/IP flag alone
    // decide.
    QTest::newRow("nothing chosen") << 0 << 0 << false << true << true << true;
    QTest::newRow("USB port chosen") << 0 << 5 << false << false << true << false;
    QTest::newRow("serial port chosen") << 3 << 0 << false << true << false << false;
    QTest::newRow("TCP/IP chosen") << 0 << 0 << true << false << false << true;
}

void TestQxdSetup::onlyOneTransportCanBeChosen() {
    QFETCH(int, hostPort);
    QFETCH(int, usbPort);
    QFETCH(bool, tcpip);
    QFETCH(bool, serialEnabled);
    QFETCH(bool, usbEnabled);
    QFETCH(bool, tcpipEnabled);
    Fixture f;
    f.save([&](PCHostRecord& h) {
        h.Host_Port = hostPort;
        h.USB_Port = usbPort;
        h.HOST_ETH_Enabled = tcpip;
    });
    QxdSetupDialog dlg(f.c.api());
    dlg.show();

    choosePage(dlg, dlg.serialPage);
    // Each page is sampled by its port list and one further field, so the whole page must follow
    // the rule, not just the port list.
    QCOMPARE(dlg.serialPortList->isEnabled(), serialEnabled);
    QCOMPARE(dlg.serialBaudList->isEnabled(), serialEnabled);
    choosePage(dlg, dlg.usbPage);
    QCOMPARE(dlg.usbPortList->isEnabled(), usbEnabled);
    QCOMPARE(dlg.usbStopBitsList->isEnabled(), usbEnabled);
    choosePage(dlg, dlg.tcpPage);
    QCOMPARE(dlg.tcpEnabledBox->isEnabled(), tcpipEnabled);
    QCOMPARE(dlg.deviceHostAddressEdit->isEnabled(), tcpipEnabled);
    QCOMPARE(dlg.deviceHostPortEdit->isEnabled(), tcpipEnabled);
}

void TestQxdSetup::usbSelectionWritesAudit701WithTheSerialFields() {
    Fixture f;
    QVERIFY(f.mapPty(5));
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    choosePage(dlg, dlg.usbPage);
    QVERIFY(dlg.usbPortList->isEnabled());

    pick(dlg.usbPortList, 5);
    // One audit text for the store, listing the line fields. The USB codes equal the
    // constructor's.
    QCOMPARE(f.audits(701), QStringList{QStringLiteral("UPDATE SystemConfig SET: 0, 3, 3, 2, 0, 0, 0")});
    QCOMPARE(f.stored(QStringLiteral("Comm_Device")).toInt(), 2);
    QCOMPARE(f.stored(QStringLiteral("USB_Port")).toInt(), 5);
    QCOMPARE(f.stored(QStringLiteral("USB_Baud")).toInt(), 3);
    QCOMPARE(f.stored(QStringLiteral("USB_DataBits")).toInt(), 3);
    QCOMPARE(f.stored(QStringLiteral("USB_Parity")).toInt(), 2);
    QVERIFY(f.port().serialOpen);
    // COM number 5 shows the link opened the USB port that was picked.
    QCOMPARE(f.port().comNumber, 5);
    QCOMPARE(dlg.usbPortList->itemText(5), QStringLiteral("COM 5 *** Selected ***"));
    QCOMPARE(dlg.usbPortList->currentIndex(), 5);

    // A USB port in use: the serial page is closed to the operator.
    choosePage(dlg, dlg.serialPage);
    QVERIFY(!dlg.serialPortList->isEnabled());
}

void TestQxdSetup::lineCodesTheListCannotShowAreCarriedThrough() {
    Fixture f;
    QVERIFY(f.mapPty(3));
    f.save([](PCHostRecord& h) {
        h.Host_Baud = 7; // 115200: not on the serial page's speed list
    });
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    pick(dlg.serialPortList, 3);
    // Code 7 survives the store even though the speed list cannot show it, and the opened port
    // runs at 115200.
    QCOMPARE(f.stored(QStringLiteral("Host_Baud")).toInt(), 7);
    QCOMPARE(f.rec().Host_Baud, 7);
    QCOMPARE(f.port().baudRate, 115200);
}

void TestQxdSetup::clearBuffer_data() {
    QTest::addColumn<std::optional<bool>>("answer");
    QTest::addColumn<bool>("queuesClear");
    // The question defaults to No, so an absent operator leaves the buffer alone, just as
    // answering No does.
    QTest::newRow("No") << std::optional<bool>(false) << false;
    QTest::newRow("nobody to ask") << std::optional<bool>() << false;
    QTest::newRow("Yes") << std::optional<bool>(true) << true;
}

void TestQxdSetup::clearBuffer() {
    QFETCH(std::optional<bool>, answer);
    QFETCH(bool, queuesClear);
    Fixture f;
    f.msgs.answer = answer;
    // Starts the status and record polling timers, so the test can see whether a confirmed clear
    // stops them.
    f.c.link().Set_Buff_PollTimers(true);
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    choosePage(dlg, dlg.generalPage);
    QVERIFY(dlg.clearBufferButton->isVisible());

    dlg.clearBufferButton->click();
    QCOMPARE(f.msgs.questions, QStringList{kClearQuestion});
    QCOMPARE(f.msgs.defaults, QList<bool>{false});
    // Yes queues only the clear frame and stops both polling timers; otherwise nothing is queued
    // and polling goes on.
    if (queuesClear) {
        QCOMPARE(f.queued(), QList<QByteArray>{kClearBuffer});
        QVERIFY(!f.c.link().statusTimer().isActive());
        QVERIFY(!f.c.link().getRecordsTimer().isActive());
    } else {
        QVERIFY(f.queued().isEmpty());
        QVERIFY(f.c.link().statusTimer().isActive());
        QVERIFY(f.c.link().getRecordsTimer().isActive());
    }
}

void TestQxdSetup::otherProtocolLayerHidesClearBufferAndTabs() {
    Fixture f;
    // Host_Transport 1 selects the other protocol layer. The dialog then hides Clear Buffer and
    // offers only the serial page.
    f.save([](PCHostRecord& h) { h.Host_Transport = 1; });
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    QTabWidget* pages = dlg.settingsPages;
    QVERIFY(!dlg.clearBufferButton->isVisible());
    QVERIFY(!pages->isTabVisible(pages->indexOf(dlg.usbPage)));
    QVERIFY(!pages->isTabVisible(pages->indexOf(dlg.tcpPage)));
    QVERIFY(pages->isTabVisible(pages->indexOf(dlg.serialPage)));
    QCOMPARE(dlg.transportList->count(), 1);
    QCOMPARE(dlg.transportList->itemText(0), QStringLiteral("QXD ORVEL Layer"));
    // The list holds one entry, yet none is current for transport 1.
    QCOMPARE(dlg.transportList->currentIndex(), -1);
}

void TestQxdSetup::tcpipApplyStoresAndConnects() {
    Fixture f;
    QTcpServer server;
    // A listening server on loopback receives the connection that Apply makes.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString port = QString::number(server.serverPort());
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    choosePage(dlg, dlg.tcpPage);
    QVERIFY(dlg.tcpEnabledBox->isEnabled());

    // Ticking the box is a pending change, which shows Apply; nothing is stored until Apply is
    // clicked.
    dlg.tcpEnabledBox->click();
    QVERIFY(dlg.applyButton->isVisible());
    dlg.deviceHostAddressEdit->setText(QStringLiteral("127.0.0.1"));
    dlg.deviceHostPortEdit->setText(port);
    dlg.applyButton->click();

    QVERIFY(!dlg.applyButton->isVisible());
    // Comm_Device 3 marks TCP/IP in force, next to serial 1 and USB 2 in the port tests.
    QCOMPARE(f.stored(QStringLiteral("Comm_Device")).toInt(), 3);
    QCOMPARE(f.stored(QStringLiteral("HOST_ETH_Enabled")).toInt(), 1);
    QCOMPARE(f.stored(QStringLiteral("HOST_ETHIp")).toString(), QStringLiteral("127.0.0.1"));
    // The port is stored as text and compared with the decimal string of the server's port.
    QCOMPARE(f.stored(QStringLiteral("HOST_ETHPort")).toString(), port);
    QCOMPARE(f.rec().Comm_Device, 3);
    QCOMPARE(f.rec().HOST_ETHIp, QStringLiteral("127.0.0.1"));
    QCOMPARE(f.rec().HOST_ETHPort, port);
    QCOMPARE(f.audits(701).size(), 1);

    // The connection may complete after Apply returns, hence waits of up to ten seconds.
    QVERIFY(server.waitForNewConnection(10000));
    QTRY_COMPARE_WITH_TIMEOUT(f.port().tcpState, QAbstractSocket::ConnectedState, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(f.view.panels.value(3), QStringLiteral("TCP/IP: 127.0.0.1"), 10000);
    QVERIFY(f.c.link().tcpUnpackTxCueTimer().isActive());
}

void TestQxdSetup::tcpipApplyUncheckedClosesAndStoresNoDevice() {
    Fixture f;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Saving TCP/IP in force connects before the dialog exists, so unticking has a live connection
    // to close.
    f.save([&](PCHostRecord& h) {
        h.Comm_Device = 3;
        h.HOST_ETH_Enabled = true;
        h.HOST_ETHIp = QStringLiteral("127.0.0.1");
        h.HOST_ETHPort = QString::number(server.serverPort());
    });
    QVERIFY(server.waitForNewConnection(10000));
    // The server end of that connection, watched for the disconnect.
    QTcpSocket* peer = server.nextPendingConnection();
    QTRY_COMPARE_WITH_TIMEOUT(f.port().tcpState, QAbstractSocket::ConnectedState, 10000);

    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    choosePage(dlg, dlg.tcpPage);
    QVERIFY(dlg.tcpEnabledBox->isChecked());
    QCOMPARE(dlg.deviceHostAddressEdit->Text(), QStringLiteral("127.0.0.1"));
    // Unticking and applying stores no device at all: Comm_Device 0, with no fallback to serial or
    // USB.
    dlg.tcpEnabledBox->click();
    dlg.applyButton->click();

    QCOMPARE(f.stored(QStringLiteral("Comm_Device")).toInt(), 0);
    QCOMPARE(f.stored(QStringLiteral("HOST_ETH_Enabled")).toInt(), 0);
    QCOMPARE(f.port().tcpState, QAbstractSocket::UnconnectedState);
    // The peer notices the close asynchronously, hence QTRY.
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(!f.c.link().tcpUnpackTxCueTimer().isActive());
    QVERIFY(!f.port().portOpen);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("None"));
}

void TestQxdSetup::tcpipApplyRefusesWhatCannotReachADevice_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    const QString badPort = QStringLiteral("QXD Port: enter a port number from 1 to 65535.");
    const QString badAddress = QStringLiteral("QXD IP Address: enter an address other than 0.0.0.0.");
    // A port outside 1 to 65535, or no port, gives the port message; an address of all zeros or no
    // address gives the address message.
    QTest::newRow("port 0") << "127.0.0.1"
                            << "0" << badPort;
    QTest::newRow("port 70000") << "127.0.0.1"
                                << "70000" << badPort;
    QTest::newRow("no port") << "127.0.0.1"
                             << "" << badPort;
    QTest::newRow("address 0.0.0.0") << "0.0.0.0"
                                     << "4001" << badAddress;
    QTest::newRow("no address") << ""
                                << "4001" << badAddress;
}

void TestQxdSetup::tcpipApplyRefusesWhatCannotReachADevice() {
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, message);
    Fixture f;
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    choosePage(dlg, dlg.tcpPage);
    dlg.tcpEnabledBox->click();
    dlg.deviceHostAddressEdit->setText(address);
    dlg.deviceHostPortEdit->setText(port);
    dlg.applyButton->click();

    // Exactly one message, the one for the bad field of this row.
    QCOMPARE(f.msgs.shown, QStringList{message});
    // Nothing stored, audited or opened; Apply stays for the correction.
    QCOMPARE(f.stored(QStringLiteral("Comm_Device")).toInt(), 0);
    QCOMPARE(f.stored(QStringLiteral("HOST_ETH_Enabled")).toInt(), 0);
    QVERIFY(f.audits(701).isEmpty());
    QCOMPARE(f.rec().Comm_Device, 0);
    // Neither connecting nor connected, so the refusal came before any connect attempt.
    QVERIFY(!f.port().tcpConnecting);
    QCOMPARE(f.port().tcpState, QAbstractSocket::UnconnectedState);
    QVERIFY(dlg.applyButton->isVisible());
}

void TestQxdSetup::generalApplyStoresRawDataAndPreCheck() {
    Fixture f;
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    choosePage(dlg, dlg.generalPage);
    QVERIFY(!dlg.saveRawDataBox->isChecked());
    QCOMPARE(dlg.preCheckList->currentIndex(), 0);

    // Raw data saving and pre-check are general-page settings; both wait for Apply.
    dlg.saveRawDataBox->click();
    QVERIFY(dlg.applyButton->isVisible());
    // Setting the index and emitting activated stands for the operator's choice, as pick does for
    // the port lists.
    dlg.preCheckList->setCurrentIndex(1);
    emit dlg.preCheckList->activated(1);
    dlg.applyButton->click();

    QCOMPARE(f.stored(QStringLiteral("Host_SaveRaw")).toInt(), 1);
    QCOMPARE(f.stored(QStringLiteral("RawData_PreCheck")).toInt(), 1);
    QVERIFY(f.rec().Host_SaveRaw);
    QCOMPARE(f.rec().RawData_PreCheck, 1);
    // Nothing of the TCP/IP page was touched.
    QCOMPARE(f.stored(QStringLiteral("Comm_Device")).toInt(), 0);
    QVERIFY(f.port().tcpState == QAbstractSocket::UnconnectedState);
    QVERIFY(!dlg.applyButton->isVisible());
}

void TestQxdSetup::generalApplyStoresTheDevicesNumbering() {
    Fixture f;
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    choosePage(dlg, dlg.generalPage);
    QVERIFY(!dlg.applyButton->isVisible());
    // Typing the pattern marks the page changed, which shows Apply.
    QTest::keyClicks(dlg.recordPatternEdit, QStringLiteral("^(\\d{4})"));
    QVERIFY(dlg.applyButton->isVisible());
    // The first pattern is refused with a Record Pattern message and nothing is stored. The second
    // names its group seq and comes with a modulus of 10000.
    dlg.applyButton->click();
    QCOMPARE(f.msgs.shown.size(), 1);
    QVERIFY2(f.msgs.shown.first().contains(QStringLiteral("Record Pattern: ")),
             qPrintable(f.msgs.shown.first()));
    QVERIFY(dlg.applyButton->isVisible());
    QVERIFY(f.c.api().recordPattern(RecordSource::Device).pattern.isEmpty());

    dlg.recordPatternEdit->setText(QStringLiteral("^(?<seq>\\d{4})"));
    dlg.sequenceModulusEdit->setValue(10000);
    dlg.applyButton->click();
    // Still one message, since the accepted Apply adds none.
    QCOMPARE(f.msgs.shown.size(), 1);
    QVERIFY(!dlg.applyButton->isVisible());
    QCOMPARE(f.c.api().recordPattern(RecordSource::Device).pattern, QStringLiteral("^(?<seq>\\d{4})"));
    QCOMPARE(f.c.api().recordPattern(RecordSource::Device).modulus, qint64(10000));
}

void TestQxdSetup::rawViewShowsNewestAtTheBottomAfterClearing() {
    Fixture f;
    // Twelve old lines fill the raw buffer before the dialog exists.
    for (int i = 0; i < 12; ++i)
        f.c.records().Add_RawView_Line(QByteArray("old ") + QByteArray::number(i));
    QxdSetupDialog dlg(f.c.api());
    dlg.show();
    // Showing empties the ten entries on view.
    for (int n = 0; n < 10; ++n)
        QVERIFY(f.c.records().RawViewLines.at(n).isEmpty());
    // Newest first: after twelve adds, index 10 holds old 1 and index 11 old 0, and showing the
    // dialog clears only the ten on view.
    QCOMPARE(f.c.records().RawViewLines.at(10), QStringLiteral("old 1"));

    f.c.records().Add_RawView_Line("first <b>line</b>");
    f.c.records().Add_RawView_Line("second line");
    // The view follows the lines as they come.
    QTRY_COMPARE(dlg.rawView->lineLabels[0]->text(), QStringLiteral("second line"));
    QCOMPARE(dlg.rawView->lineLabels[1]->text(), QStringLiteral("first <b>line</b>"));
    // Plain text, so markup in a device line is shown as typed.
    QCOMPARE(dlg.rawView->lineLabels[1]->textFormat(), Qt::PlainText);
    QCOMPARE(dlg.rawView->lineLabels[9]->text(), QString());
    // Labels are named by their line index.
    QCOMPARE(dlg.rawView->lineLabels[0]->objectName(), QStringLiteral("lblView_L0"));

    // A closed dialog follows no more lines.
    dlg.close();
    f.c.records().Add_RawView_Line("after closing");
    // The wait gives a late update time to arrive before the test checks that none did.
    QTest::qWait(50);
    QCOMPARE(dlg.rawView->lineLabels[0]->text(), QStringLiteral("second line"));
}

void TestQxdSetup::rawLinesWithControlBytesKeepTheDialogsSize() {
    Fixture f;
    const QString ini = f.folder + QStringLiteral("Screen_Serial.ini");
    QSize shown;
    {
        QxdSetupDialog dlg(f.c.api());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        shown = dlg.size();
        const int lineHeight = dlg.rawView->lineLabels[0]->height();

        // What the links really deliver: PABX lines with their line breaks,
        // device status markers, a line far wider than the window.
        const QList<QByteArray> lines = {
            "12/13 10:00 0123 00:01:02 5551234\r\n",
            " {S}\x06\x06\x06\x06\x06",
            "line\rwith\nbreaks\x1b[0m and\x7f delete",
            QByteArray(400, 'W'),
        };
        for (const QByteArray& line : lines)
            f.c.records().Add_RawView_Line(line);
        // Label 0 shows the newest line, the 400-character one, whole.
        QTRY_COMPARE(dlg.rawView->lineLabels[0]->text(), QString(400, QLatin1Char('W')));
        // Each control byte (CR, LF, ESC and DEL) becomes one space, so the text keeps its length
        // and stays on one line.
        QCOMPARE(dlg.rawView->lineLabels[1]->text(), QStringLiteral("line with breaks [0m and  delete"));
        // Five control bytes become five spaces after the status marker.
        QCOMPARE(dlg.rawView->lineLabels[2]->text(), QStringLiteral(" {S}     "));
        // The trailing CR LF become two spaces.
        QCOMPARE(dlg.rawView->lineLabels[3]->text(), QStringLiteral("12/13 10:00 0123 00:01:02 5551234  "));
        QTest::qWait(50);
        // The window keeps its size and every label its single-line height despite the
        // 400-character line.
        QCOMPARE(dlg.size(), shown);
        for (QLabel* label : dlg.rawView->lineLabels)
            QCOMPARE(label->height(), lineHeight);
        // Closing through the button writes the window file checked below.
        dlg.closeButton->click();
    }
    // The file keeps place and width only: the dialog always opens at its designed height.
    QSettings s(ini, QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("frmSettingsInterface/Width")).toInt(), shown.width());
    QVERIFY(!s.contains(QStringLiteral("frmSettingsInterface/Height")));
}

void TestQxdSetup::windowPositionIsKeptInScreenSerialIni() {
    Fixture f;
    const QString ini = f.folder + QStringLiteral("Screen_Serial.ini");
    {
        QxdSetupDialog dlg(f.c.api());
        dlg.show();
        // Resized after show, so closing writes a width that differs from the designed one.
        dlg.resize(900, 640);
        dlg.closeButton->click();
        QVERIFY(!dlg.isVisible());
    }
    QVERIFY(QFile::exists(ini));
    QSettings s(ini, QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("frmSettingsInterface/Width")).toInt(), 900);
    // Position holds a fixed centring mode, while Left and Top are stored next to it.
    QCOMPARE(s.value(QStringLiteral("frmSettingsInterface/Position")).toString(),
             QStringLiteral("poScreenCenter"));
    QVERIFY(s.contains(QStringLiteral("frmSettingsInterface/Left")));
    QVERIFY(s.contains(QStringLiteral("frmSettingsInterface/Top")));
    s.beginGroup(QStringLiteral("frmSettingsInterface"));
    QStringList kept = s.childKeys();
    s.endGroup();
    kept.sort();
    // Exactly four keys, so no Height is written.
    QCOMPARE(kept, (QStringList{QStringLiteral("Left"), QStringLiteral("Position"), QStringLiteral("Top"),
                                QStringLiteral("Width")}));

    // The width comes back; the height is the designed one, also when an
    // older file holds one.
    s.setValue(QStringLiteral("frmSettingsInterface/Height"), 687);
    s.sync();
    // Built without show: the stored width already applies at construction.
    QxdSetupDialog again(f.c.api());
    QCOMPARE(again.width(), 900);
    // 520 is the designed height, used instead of the 687 in the file.
    QCOMPARE(again.height(), 520);
}

// Creates the application object the widgets need and runs every slot of TestQxdSetup.
QTEST_MAIN(TestQxdSetup)
#include "tst_qxdsetup.moc"
