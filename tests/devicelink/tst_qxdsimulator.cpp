// The link against the buffer device simulator, over real TCP on 127.0.0.1
// and over a socat pseudo-terminal pair, with the real timers running.
#include "app/collector.h"
#include "devicelink/devicelink.h"
#include "support/fakes.h"
#include "support/settingsedits.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// Path of the simulator in the project's binary directory; initTestCase fails the whole run when
// it is missing, so the tests after it can assume the binary exists.
QString simulatorPath() {
    return QStringLiteral(TEVRIN_BINARY_DIR "/bin/qxd-simulator");
}

// A simulator process; collects everything it prints.
class Simulator : public ToolProcess {
public:
    explicit Simulator(const QStringList& args) : ToolProcess(simulatorPath(), args) {}
};

// A Collector on a temporary directory with the real system clock, so the link's timers run in
// wall time. Members are destroyed in reverse order, so the Collector goes before the clock, view
// and messages it was given, and the directory goes last.
struct Rig {
    QTemporaryDir dir;
    SystemClock clock;
    RecordingStatusView view;
    RecordingMessages msgs;
    std::unique_ptr<Collector> c;

    // openDatabase must run before the cloud settings are edited and before rawRows or audits
    // query c->db().
    Rig() {
        c = std::make_unique<Collector>(dir.path(), clock, view, msgs);
        c->openDatabase();
        editCloudSettings(*c, [&](CloudSettings& s) { s.Tevrin_Cloud = true; });
    }
    // Timers are stopped before the link is closed, so none of them fires into a link that is
    // shutting down while the Rig is torn down.
    ~Rig() {
        c->stopTimers();
        c->link().close();
    }
    DeviceLink& link() { return c->link(); }

    // Host settings saved and put to work as the setup dialog does: the link
    // opens its port and starts (emptied queue, machines reset, timers on,
    // the settings and status requests queued).
    void save(const std::function<void(PCHostRecord&)>& edit) {
        // Starting from the current host settings keeps every field that edit leaves alone.
        PCHostRecord h = c->hostSettings();
        edit(h);
        c->applyHostSettings(h);
    }
    bool connectTcp(quint16 port) {
        // The spy is attached before save because applyHostSettings starts the TCP attempt. The
        // result is the first argument of the first emission, and false if nothing arrives within
        // 10 seconds.
        QSignalSpy finished(&c->link(), &DeviceLink::tcpAttemptFinished);
        save([&](PCHostRecord& h) {
            h.Host_Transport = 0;
            h.Comm_Device = DeviceLink::DeviceTcp;
            h.HOST_ETH_Enabled = true;
            h.HOST_ETHIp = QStringLiteral("127.0.0.1");
            h.HOST_ETHPort = QString::number(port);
        });
        return finished.wait(10000) && finished.at(0).at(0).toBool();
    }
    // COM 7 at 9600 baud, 8 data bits, no parity, one stop bit, on device.
    bool openSerial(const QString& device) {
        // The port map goes into the INI file and is synced before save, so COM7 already resolves
        // to device when the link opens the port.
        QSettings ini(c->settingsFile(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Ports/COM7"), device);
        ini.sync();
        save([](PCHostRecord& h) {
            h.Host_Transport = 0;
            h.Comm_Device = DeviceLink::DeviceSerial;
            h.Host_Port = 7;
            h.USB_Port = 0;
            h.Host_Baud = 3;
            h.Host_DataBits = 3;
            h.Host_Parity = 2;
            h.Host_StopBits = 0;
        });
        // Unlike connectTcp, this reads the open state straight after save, without waiting for a
        // signal.
        return c->link().snapshot().serialOpen;
    }
    // Only rows with Record_Progress 0, ordered by rowid, so they come back in the order the link
    // stored them.
    QStringList rawRows() {
        QStringList out;
        QSqlQuery q(c->db().handle());
        q.exec(QStringLiteral(
            "SELECT Record_RawData FROM CloudData_Table WHERE Record_Progress = 0 ORDER BY rowid"));
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    int rowCount() { return static_cast<int>(rawRows().size()); }
    // Audit IDs in insertion order; the clock test looks for 901 among them.
    QList<int> audits() {
        QList<int> out;
        QSqlQuery q(c->db().handle());
        q.exec(QStringLiteral("SELECT AuditID FROM Audit_Trail ORDER BY rowid"));
        while (q.next())
            out << q.value(0).toInt();
        return out;
    }
};

} // namespace

class TstQxdSimulator : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tcpLinkFetchesEveryRecordThroughChunksAndNoise();
    void tcpLinkSetsADeviceClockThatIsAnHourAhead();
    void lanParametersReachTheDeviceAndComeBackInTheSettings();
    void serialLinkOverSocatFetchesEveryRecord();
};

void TstQxdSimulator::initTestCase() {
    QVERIFY2(QFile::exists(simulatorPath()), qPrintable(simulatorPath()));
}

void TstQxdSimulator::tcpLinkFetchesEveryRecordThroughChunksAndNoise() {
    QTemporaryDir files;
    QFile recFile(files.filePath(QStringLiteral("records.txt")));
    QVERIFY(recFile.open(QIODevice::WriteOnly));
    // The records file holds a CRLF-terminated line, a line with a backquote, and a line of all
    // 128 bytes from 0x80 to 0xFF. The first three asserts check that each comes back byte for
    // byte.
    QByteArray high;
    for (int b = 0x80; b <= 0xFF; ++b)
        high.append(static_cast<char>(b));
    recFile.write("first record 0001\r\nsecond ` record\n" + high + "\n");
    recFile.close();

    // Port 0 lets the simulator pick a free port, which it prints after "READY ". The three file
    // records plus four generated ones make the seven rows waited for below.
    Simulator sim({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--records"),
                   recFile.fileName(), QStringLiteral("--generate"), QStringLiteral("4"),
                   QStringLiteral("--chunk"), QStringLiteral("3"), QStringLiteral("--chunk-delay"),
                   QStringLiteral("2"), QStringLiteral("--noise"), QStringLiteral("5"),
                   QStringLiteral("--model"), QStringLiteral("QXD_9003")});
    const quint16 port = static_cast<quint16>(sim.waitFor(QStringLiteral("READY ")).toUInt());
    QVERIFY(port != 0);

    Rig rig;
    QVERIFY(rig.connectTcp(port));
    // The wait is polled for up to 30 seconds because the records arrive in small delayed chunks,
    // paced by the real timers.
    QTRY_COMPARE_WITH_TIMEOUT(rig.rowCount(), 7, 30000);
    const QStringList rows = rig.rawRows();
    QCOMPARE(rows.at(0), QStringLiteral("first record 0001"));
    QCOMPARE(rows.at(1), QStringLiteral("second ` record"));
    QCOMPARE(rows.at(2).toLatin1(), high);
    // The generated records occupy rows 3 to 6; the first and last of them carry 000001 and
    // 000004.
    QVERIFY(rows.at(3).contains(QStringLiteral("000001")));
    QVERIFY(rows.at(6).contains(QStringLiteral("000004")));
    // The model given as QXD_9003 on the command line shows up as QXD-9003 in the session
    // snapshot.
    QCOMPARE(rig.link().session().snapshot().Buff_Model, QStringLiteral("QXD-9003"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.said(QStringLiteral("RECORD 7 LEFT 0")), 5000);
    // Nothing more is asked for once the device is empty, and nothing twice.
    QTest::qWait(3000);
    QCOMPARE(rig.rowCount(), 7);
    QVERIFY(!sim.said(QStringLiteral("CLOCK")));
    QCOMPARE(rig.link().session().snapshot().BufferRecordCount, 0);
}

void TstQxdSimulator::tcpLinkSetsADeviceClockThatIsAnHourAhead() {
    Simulator sim({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--clock-offset"),
                   QStringLiteral("3600")});
    const quint16 port = static_cast<quint16>(sim.waitFor(QStringLiteral("READY ")).toUInt());
    QVERIFY(port != 0);
    Rig rig;
    QVERIFY(rig.connectTcp(port));
    // With --clock-offset 3600 the simulator runs an hour ahead. The link sets its clock, which
    // the simulator logs as CLOCK and the collector records as audit 901.
    QTRY_VERIFY_WITH_TIMEOUT(sim.said(QStringLiteral("CLOCK ")), 15000);
    QVERIFY(rig.audits().contains(901));
    // The next settings request finds the clock in step: no second setting.
    rig.link().Queue_Orvel_Command(OrvelSession::Build_Orvel_Settings_Request());
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(sim.lines().filter(QStringLiteral("CMD 82")).size()), 2,
                              15000);
    QTest::qWait(500);
    QCOMPARE(static_cast<int>(sim.lines().filter(QStringLiteral("CLOCK ")).size()), 1);
    QCOMPARE(static_cast<int>(rig.audits().count(901)), 1);
}

void TstQxdSimulator::lanParametersReachTheDeviceAndComeBackInTheSettings() {
    Simulator sim({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--model"),
                   QStringLiteral("QXD_9001")});
    const quint16 port = static_cast<quint16>(sim.waitFor(QStringLiteral("READY ")).toUInt());
    Rig rig;
    QVERIFY(rig.connectTcp(port));
    QTRY_COMPARE_WITH_TIMEOUT(rig.link().session().snapshot().Buff_LAN_Report.Local_IP,
                              QStringLiteral("192.168.1.50"), 15000);
    DeviceLink& l = rig.link();
    // As the asserts below show, parameter 1 lands in PABX_IP, 2 in Local_IP, 4 in Local_Port and
    // 7 in Gateway. The settings request is queued last, so its reply reflects all four writes.
    l.Queue_Orvel_Command(OrvelSession::Build_Orvel_LAN_Parm(1, QStringLiteral("10.0.0.20")));
    l.Queue_Orvel_Command(OrvelSession::Build_Orvel_LAN_Parm(2, QStringLiteral("10.0.0.50")));
    l.Queue_Orvel_Command(OrvelSession::Build_Orvel_LAN_Parm(4, QStringLiteral("4001")));
    l.Queue_Orvel_Command(OrvelSession::Build_Orvel_LAN_Parm(7, QStringLiteral("10.0.0.1")));
    l.Queue_Orvel_Command(OrvelSession::Build_Orvel_Settings_Request());
    QTRY_COMPARE_WITH_TIMEOUT(l.session().snapshot().Buff_LAN_Report.Local_IP, QStringLiteral("10.0.0.50"),
                              15000);
    QCOMPARE(l.session().snapshot().Buff_LAN_Report.PABX_IP, QStringLiteral("10.0.0.20"));
    QCOMPARE(l.session().snapshot().Buff_LAN_Report.Local_Port, QStringLiteral("4001"));
    QCOMPARE(l.session().snapshot().Buff_LAN_Report.Gateway, QStringLiteral("10.0.0.1"));
    QVERIFY(sim.said(QStringLiteral("LAN 95 10.0.0.20")));
}

void TstQxdSimulator::serialLinkOverSocatFetchesEveryRecord() {
    // The test is skipped when socat cannot be found on PATH.
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty())
        QSKIP("socat is not installed");
    QTemporaryDir dir;
    const QString hostEnd = dir.filePath(QStringLiteral("host"));
    const QString deviceEnd = dir.filePath(QStringLiteral("device"));
    QProcess pair;
    // socat joins two raw, no-echo pseudo-terminals under symlinks at hostEnd and deviceEnd. The
    // simulator starts only after both links exist.
    pair.start(socat, {QStringLiteral("pty,raw,echo=0,link=") + hostEnd,
                       QStringLiteral("pty,raw,echo=0,link=") + deviceEnd});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(hostEnd) && QFile::exists(deviceEnd), 10000);

    {
        Simulator sim({QStringLiteral("--serial"), deviceEnd, QStringLiteral("--generate"),
                       QStringLiteral("3"), QStringLiteral("--chunk"), QStringLiteral("4"),
                       QStringLiteral("--power"), QStringLiteral("BATTERY")});
        QVERIFY(!sim.waitFor(QStringLiteral("READY SERIAL ")).isEmpty());

        Rig rig;
        QVERIFY(rig.openSerial(hostEnd));
        QTRY_COMPARE_WITH_TIMEOUT(rig.rowCount(), 3, 30000);
        // The simulator's --power BATTERY shows up as "Bat" on the PowerSource status panel.
        QCOMPARE(rig.view.panels.value(Panel::PowerSource), QStringLiteral("Bat"));
        QTRY_VERIFY_WITH_TIMEOUT(sim.said(QStringLiteral("RECORD 3 LEFT 0")), 5000);
    }
    pair.terminate();
    pair.waitForFinished(5000);
}

// QTEST_MAIN creates the application object and runs each private slot in declaration order,
// starting with initTestCase.
QTEST_MAIN(TstQxdSimulator)
#include "tst_qxdsimulator.moc"
