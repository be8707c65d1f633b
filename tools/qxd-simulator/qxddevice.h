#pragma once

// The conversation of a QXD buffer device, without any port: bytes from the
// PC go in, the device's reply frames come out. Frames are parsed here on
// their own, independently of the collector's unpacker.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <utility>

struct QxdSettings {
    QString id = QStringLiteral("QXD_9001");
    QString version = QStringLiteral("2.1");
    QString power = QStringLiteral("AC"); // BATTERY, AC, USB, INTERNAL
    QString location = QStringLiteral("SIMULATOR");
    QString serialNumber = QStringLiteral("QXD000001");
    qint64 clockOffsetSecs = 0; // device clock = PC clock + offset
    bool noClock = false;       // DATE_TIME item with an empty value
    QString clockText;          // a fixed DATE_TIME value, sent as given
    qint64 announceExtra = 0;   // added to the RECORD count of the status reply
    QString dhcpEnable = QStringLiteral("0");
    QString dhcpIp = QStringLiteral("0.0.0.0");
    QString localIp = QStringLiteral("192.168.1.50");
    QString localPort = QStringLiteral("2101");
    QString pabxIp = QStringLiteral("192.168.1.20");
    QString pabxPort = QStringLiteral("1752");
    QString subnetMask = QStringLiteral("255.255.255.0");
    QString dhcpSubnetMask = QStringLiteral("0.0.0.0");
    QString gateway = QStringLiteral("192.168.1.1");
    QString dhcpGateway = QStringLiteral("0.0.0.0");
    QString connectionType = QStringLiteral("0");
    QString password;
    QList<quint8> ignoredCodes; // commands left unanswered
    bool mute = false;          // no command is answered
    bool emptyWhenNone = false; // "nothing stored" as an empty 85 frame, not 87
};

class QxdDevice {
public:
    // One line per notable event ("CMD 82", "RECORD 3 LEFT 7", ...).
    using EventSink = std::function<void(const QString& line)>;

    QxdDevice(QxdSettings settings, QList<QByteArray> records, EventSink events);

    // Called with every record the device lets go of, once its reply is
    // handed to the line (announceReleased()).
    void setReleasedSink(std::function<void(const QByteArray& record)> sink) { m_released = std::move(sink); }
    // The replies fed() so far never went out (the connection was gone by
    // then): their records are kept, first in line again.
    void takeBackPending() {
        while (!m_releasedPending.isEmpty()) {
            m_records.prepend(m_releasedPending.takeLast());
            --m_handedOver;
        }
    }
    // The records of the replies fed() so far that have now gone out.
    void announceReleased() {
        const QList<QByteArray> gone = std::exchange(m_releasedPending, {});
        if (m_released)
            for (const QByteArray& r : gone)
                m_released(r);
    }
    // A device that is off (starting up, rebooting) takes no bytes.
    void setOff(bool off) {
        m_off = off;
        m_pending.clear();
    }
    bool isOff() const { return m_off; }
    QByteArray statusFrame() const { return frame(0x81, statusPayload()); }

    // Bytes from the PC; returns the device's answer (zero or more frames).
    QByteArray feed(const QByteArray& bytes);

    int recordsLeft() const { return static_cast<int>(m_records.size()); }
    int recordsHandedOver() const { return m_handedOver; }
    const QxdSettings& settings() const { return m_settings; }

    static QByteArray frame(quint8 code, const QByteArray& payload = {});

private:
    QByteArray answer(quint8 code, const QByteArray& payload);
    QByteArray settingsPayload() const;
    QByteArray statusPayload() const;
    QDateTime deviceNow() const;

    QxdSettings m_settings;
    QList<QByteArray> m_records;
    EventSink m_events;
    QByteArray m_pending;
    int m_handedOver = 0;
    bool m_off = false;
    std::function<void(const QByteArray&)> m_released;
    QList<QByteArray> m_releasedPending;
};
