#pragma once

// Shared rig of the buffer device link integration tests: the collector with
// its real timers, opened through the host port against the qxd-simulator.

#include "app/collector.h"
#include "core/clock.h"
#include "devicelink/devicelink.h"
#include "support/fakes.h"
#include "support/ptypair.h"
#include "support/settingsedits.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace Integration {

inline QString simulatorPath() {
    return QStringLiteral(TEVRIN_BINARY_DIR "/bin/qxd-simulator");
}

// The qxd-simulator as a child process; keeps every line it prints.
class Simulator : public ToolProcess {
public:
    explicit Simulator(const QStringList& args) : ToolProcess(simulatorPath(), args) {}
    // The commands the device received, in order ("82", "81", "85", ...).
    QStringList commands() {
        QStringList out;
        for (const QString& line : lines())
            if (line.startsWith(QStringLiteral("CMD ")))
                out << line.mid(4).trimmed();
        return out;
    }
};

// Call records as a device holds them: bytes of every kind a PABX line may
// carry (a 0x60 inside, quotes, commas, Latin-1 letters, bytes 0x80-0xFF),
// each one distinct.
inline QList<QByteArray> sampleRecords(int count) {
    QList<QByteArray> out;
    for (int i = 1; i <= count; ++i) {
        QByteArray line = QStringLiteral("%1 13/12/26 10:%2:%3 EXT%4 0412%5 00:01:%6 ")
                              .arg(i, 4, 10, QLatin1Char('0'))
                              .arg(i % 60, 2, 10, QLatin1Char('0'))
                              .arg((i * 7) % 60, 2, 10, QLatin1Char('0'))
                              .arg(200 + i)
                              .arg(100000 + i * 7919 % 900000)
                              .arg(i % 60, 2, 10, QLatin1Char('0'))
                              .toLatin1();
        switch (i % 5) {
        case 0:
            line += "caf\xe9 M\xfcller \xa3"
                    "1.20";
            break;
        case 1:
            line += "`tick` inside, 'quoted' \"text\"";
            break;
        case 2:
            line += QByteArray(1, char(0x80 + i)) + QByteArray(1, char(0xff - i));
            break;
        case 3:
            line += "a;b,c|d\\e";
            break;
        default:
            line += "  trailing spaces  ";
            break;
        }
        out << line;
    }
    return out;
}

inline bool writeRecordsFile(const QString& path, const QList<QByteArray>& records) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const QByteArray& r : records)
        f.write(r + "\n");
    return true;
}

// A collector on a temporary folder with the real system clock.
struct Rig {
    QTemporaryDir dir;
    QString folder = TestEnv::folder(dir);
    SystemClock clock;
    RecordingStatusView view;
    RecordingMessages msgs;
    std::unique_ptr<Collector> c;

    explicit Rig(bool platformEnabled = true) {
        c = std::make_unique<Collector>(folder, clock, view, msgs);
        c->openDatabase();
        editCloudSettings(*c, [&](CloudSettings& s) { s.Tevrin_Cloud = platformEnabled; });
    }
    ~Rig() {
        c->closeDown();
        c.reset();
    }
    void mapPort(int number, const QString& device) {
        QSettings s(c->settingsFile(), QSettings::IniFormat);
        s.beginGroup(QStringLiteral("Ports"));
        s.setValue(QStringLiteral("COM%1").arg(number), device);
        s.endGroup();
        s.sync();
    }
    // The host settings the test edits; open() saves them as the setup
    // dialog does, with the protocol layer and device chosen, and so puts
    // them to work.
    PCHostRecord staged;
    PCHostRecord& rec() { return staged; }
    void open(int transport, int device) {
        staged.Host_Transport = transport;
        staged.Comm_Device = device;
        if (device == DeviceLink::DeviceTcp)
            staged.HOST_ETH_Enabled = true;
        c->applyHostSettings(staged);
    }
    DeviceLinkSnapshot port() { return c->link().snapshot(); }
    DeviceLink& link() { return c->link(); }
    DeviceLink& host() { return c->link(); }

    // The stored rows, oldest first.
    QList<QByteArray> rows() {
        QList<QByteArray> out;
        QSqlQuery q(c->db().handle());
        q.exec(QStringLiteral("SELECT Record_RawData FROM CloudData_Table ORDER BY rowid"));
        while (q.next())
            out << q.value(0).toString().toLatin1();
        return out;
    }
    int rowCount() {
        QSqlQuery q(c->db().handle());
        return q.exec(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) && q.next() ? q.value(0).toInt()
                                                                                          : -1;
    }
    int pendingRowCount() {
        QSqlQuery q(c->db().handle());
        return q.exec(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE Record_Progress = 0 AND "
                                     "Record_DateTime IS NOT NULL AND Record_DateTime <> ''")) &&
                       q.next()
                   ? q.value(0).toInt()
                   : -1;
    }
    QStringList audits(int id) {
        QStringList out;
        QSqlQuery q(c->db().handle());
        q.prepare(QStringLiteral("SELECT AuditText FROM Audit_Trail WHERE AuditID = ? ORDER BY rowid"));
        q.addBindValue(id);
        q.exec();
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    int panelChanges(int index) const {
        int n = 0;
        for (const auto& entry : view.panelHistory)
            n += entry.first == index ? 1 : 0;
        return n;
    }
};

} // namespace Integration
