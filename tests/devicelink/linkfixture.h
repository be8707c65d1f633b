#pragma once

// A collector on a temporary folder whose buffer device link talks to a
// recording fake port instead of the host port.

#include "app/collector.h"
#include "devicelink/devicelink.h"
#include "devicelink/orvelframe.h"
#include "devicelink/orvelport.h"
#include "orveltestframes.h"
#include "storage/callrecordstore.h"
#include "support/fakes.h"
#include "support/settingsedits.h"
#include "support/testenv.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

// Records every byte the link writes and hands it bytes "from the device".
// With a device function set, every complete frame written is answered at
// once (the answer waits in the port until the link reads it).
class FakeOrvelPort final : public OrvelPort {
public:
    struct Event {
        bool fromLink; // true: the link sent it; false: the device answered
        QByteArray frame;
        int tick;
    };

    bool isOpen() const override { return open; }
    qint64 bytesAvailable() const override { return incoming.size(); }
    qint64 read(char* data, qint64 maxLen) override {
        if (failRead)
            return -1;
        const qint64 n = qMin<qint64>(maxLen, incoming.size());
        memcpy(data, incoming.constData(), static_cast<size_t>(n));
        incoming.remove(0, n);
        return n;
    }
    qint64 writeRoom() const override { return room; }
    bool write(const QByteArray& bytes) override {
        written += bytes;
        m_pending += bytes;
        // Cut what was written into frames.
        for (const QByteArray& frame : takeWholeFrames(m_pending)) {
            sent << frame;
            events.push_back({true, frame, tick});
            if (device) {
                const QByteArray answer = device(frame);
                if (!answer.isEmpty())
                    deviceSends(answer);
            }
        }
        return true;
    }
    QString errorString() const override { return QStringLiteral("fake port error"); }

    void deviceSends(const QByteArray& frame) {
        incoming += frame;
        events.push_back({false, frame, tick});
    }
    // The frames the link sent with the given code.
    int countSent(quint8 code) const {
        int n = 0;
        for (const QByteArray& f : sent)
            n += static_cast<quint8>(f.at(3)) == code ? 1 : 0;
        return n;
    }

    bool open = true;
    bool failRead = false;
    qint64 room = 1 << 20;
    QByteArray incoming;
    QByteArray written;
    QList<QByteArray> sent;
    std::vector<Event> events;
    std::function<QByteArray(const QByteArray& frame)> device;
    int tick = 0;

private:
    QByteArray m_pending;
};

struct LinkFixture {
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2015, 12, 12), QTime(14, 3, 9))};
    RecordingStatusView view;
    RecordingMessages msgs;
    std::unique_ptr<Collector> collector;
    FakeOrvelPort port;

    explicit LinkFixture(bool tcp = false) {
        collector = std::make_unique<Collector>(dir.path(), clock, view, msgs);
        collector->openDatabase();
        editCloudSettings(*collector, [&](CloudSettings& s) { s.Tevrin_Cloud = true; });
        if (tcp)
            link().setTcpPort(&port);
        else
            link().setSerialPort(&port);
        link().useTransport(tcp ? OrvelTransport::Tcp : OrvelTransport::Serial);
    }
    ~LinkFixture() { collector->stopTimers(); }

    DeviceLink& link() { return collector->link(); }
    CallRecordStore& records() { return collector->records(); }
    QString dbFile() const { return dir.path() + QStringLiteral("/data/tevrin.db"); }

    // What the host port does after a successful opening.
    void linkStart() {
        link().session().Clear_TxCue();
        link().session().Reset_Orvel_Link();
        link().Queue_Orvel_Command(OrvelSession::Build_Orvel_Settings_Request());
        link().Queue_Orvel_Command(OrvelSession::Build_Orvel_Status_Request());
    }

    // One 50 ms tick of the serial link: receive pass, then transmit.
    void tick50() {
        ++port.tick;
        link().receiveTick();
        link().transmitTick();
    }

    // Runs the four serial link timers for ms milliseconds of simulated time,
    // each at its own interval (50, 50, 500 and 85 ms), advancing the clock.
    void runMs(int ms) {
        for (int i = 0; i < ms; i += 5) {
            m_elapsed += 5;
            clock.advanceMs(5);
            if (m_elapsed % 50 == 0)
                tick50();
            if (m_elapsed % 500 == 0)
                link().Timer_StatusTimer();
            if (m_elapsed % 85 == 0)
                link().Timer_GetRecordsTimer();
        }
    }

    QList<QStringList> rows(const QString& sql) {
        QList<QStringList> out;
        QSqlQuery q(collector->db().handle());
        if (!q.exec(sql))
            return out;
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i).toString();
            out << row;
        }
        return out;
    }

private:
    qint64 m_elapsed = 0;
};
