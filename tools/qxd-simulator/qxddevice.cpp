/*
 * Simulates a QXD buffer device's side of the conversation with no port attached. feed() buffers
 * incoming bytes, cuts them into frames checked by length and XOR sum, and hands each good frame
 * to answer(); the reply frames are joined and returned. answer() reads and changes the shared
 * settings and the queue of stored records, and reports each step through the event sink. A record
 * handed out by the fetch command waits in m_releasedPending until the caller reports its reply as
 * sent (announceReleased) or lost (takeBackPending). A device that is set off ignores input and
 * drops any partial frame.
 */
#include "qxddevice.h"

#include <utility>

QxdDevice::QxdDevice(QxdSettings settings, QList<QByteArray> records, EventSink events)
    : m_settings(std::move(settings)), m_records(std::move(records)), m_events(std::move(events)) {}

// A frame is the start byte, a two-byte big-endian payload length, the command code, the payload,
// and then the XOR of all preceding bytes including the start byte. For frame(0x83) with no
// payload the bytes are 60 00 00 83, and the sum is 0x60^0x83 = 0xE3: five bytes in all, the n + 5
// size that feed() expects.
QByteArray QxdDevice::frame(quint8 code, const QByteArray& payload) {
    QByteArray f;
    const int n = static_cast<int>(payload.size());
    f.append(char(0x60));
    f.append(static_cast<char>((n >> 8) & 0xFF));
    f.append(static_cast<char>(n & 0xFF));
    f.append(static_cast<char>(code));
    f.append(payload);
    quint8 sum = 0;
    for (char c : f)
        sum ^= static_cast<quint8>(c);
    f.append(static_cast<char>(sum));
    return f;
}

QByteArray QxdDevice::feed(const QByteArray& bytes) {
    if (m_off)
        return {};
    // Bytes accumulate across calls, so a frame split over several reads is completed later. The
    // loop answers every complete frame present and leaves any tail in m_pending.
    m_pending += bytes;
    QByteArray out;
    for (;;) {
        const qsizetype start = m_pending.indexOf(char(0x60));
        // With no start byte anywhere, nothing buffered can become a frame, so all of it is
        // discarded.
        if (start < 0) {
            m_pending.clear();
            break;
        }
        // Garbage before the start byte is dropped. Five bytes are the minimum frame: a four-byte
        // header plus the checksum.
        m_pending.remove(0, start);
        if (m_pending.size() < 5)
            break;
        // The length is big-endian: 60 00 0C means a 12-byte payload, so the whole frame needs 17
        // bytes.
        const int n = static_cast<quint8>(m_pending.at(1)) * 256 + static_cast<quint8>(m_pending.at(2));
        if (n > 255) { // no command is that long: not a frame start
            // Only the candidate start byte is dropped, so a real frame beginning inside these
            // bytes is still found. For example, 60 01 02 reads n = 258 and resyncs one byte
            // further on.
            m_pending.remove(0, 1);
            continue;
        }
        // The frame is incomplete, so nothing is consumed until more bytes arrive.
        if (m_pending.size() < n + 5)
            break;
        const QByteArray f = m_pending.left(n + 5);
        // The frame is removed before its sum is checked, so a bad sum discards all of it rather
        // than resyncing inside it.
        m_pending.remove(0, n + 5);
        quint8 sum = 0;
        for (qsizetype i = 0; i < n + 4; ++i)
            sum ^= static_cast<quint8>(f.at(i));
        if (sum != static_cast<quint8>(f.at(n + 4))) {
            m_events(QStringLiteral("BADSUM %1").arg(QString::fromLatin1(f.toHex(' '))));
            continue;
        }
        // Byte 3 is the command code, and the payload follows it.
        out += answer(static_cast<quint8>(f.at(3)), f.mid(4, n));
    }
    return out;
}

QDateTime QxdDevice::deviceNow() const {
    // Device time is the PC clock shifted by the offset, so it keeps running after 0x88 sets it.
    return QDateTime::currentDateTime().addSecs(m_settings.clockOffsetSecs);
}

QByteArray QxdDevice::answer(quint8 code, const QByteArray& payload) {
    const QString codeHex = QString::number(code, 16);
    // trimmed() removes the trailing space when the payload is empty.
    m_events(QStringLiteral("CMD %1 %2").arg(codeHex, QString::fromLatin1(payload)).trimmed());
    // Muted or ignored commands are logged but get no reply at all, not even an acknowledgement.
    if (m_settings.mute || m_settings.ignoredCodes.contains(code)) {
        m_events(QStringLiteral("IGNORED %1").arg(codeHex));
        return {};
    }
    switch (code) {
    case 0x81:
        return frame(0x81, statusPayload());
    case 0x82:
        return frame(0x82, settingsPayload());
    case 0x83:
        // The records are counted before the list is emptied; the reply is an empty 0x83 frame.
        m_events(QStringLiteral("CLEARED %1").arg(m_records.size()));
        m_records.clear();
        return frame(0x83);
    case 0x85:
        if (m_records.isEmpty()) {
            // Nothing stored: an answer that carries no record.
            m_events(QStringLiteral("NORECORD"));
            // emptyWhenNone chooses between an empty 0x85 frame and an empty 0x87 frame.
            return m_settings.emptyWhenNone ? frame(0x85) : frame(0x87);
        }
        // The first record is queued in m_releasedPending before it is taken, so takeBackPending()
        // can put it back at the front and undo this count. With three records stored, the first
        // fetch logs RECORD 1 LEFT 2.
        ++m_handedOver;
        m_events(QStringLiteral("RECORD %1 LEFT %2").arg(m_handedOver).arg(m_records.size() - 1));
        m_releasedPending.append(m_records.first());
        return frame(0x85, m_records.takeFirst());
    case 0x88: {
        // The payload is ddMMyyHHmmss. Qt places a two-digit year in the 1900s, which is why the
        // year is rebuilt below as year % 100 + 2000.
        const QDateTime set =
            QDateTime::fromString(QString::fromLatin1(payload), QStringLiteral("ddMMyyHHmmss"));
        if (set.isValid()) {
            // Two-digit years are this century.
            const QDateTime full(QDate(2000 + set.date().year() % 100, set.date().month(), set.date().day()),
                                 set.time());
            // The time is kept as an offset from the PC clock, not as a fixed value. noClock and
            // clockText are cleared so that the settings reply shows this clock.
            m_settings.clockOffsetSecs = QDateTime::currentDateTime().secsTo(full);
            m_settings.noClock = false;
            m_settings.clockText.clear();
            m_events(QStringLiteral("CLOCK %1").arg(full.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
        } else {
            m_events(QStringLiteral("CLOCK-BAD %1").arg(QString::fromLatin1(payload)));
        }
        // The command is acknowledged with an empty 0x88 frame whether or not the time parsed.
        return frame(0x88);
    }
    case 0x93:
    case 0x95:
    case 0x96:
    case 0x97:
    case 0x98:
    case 0x99:
    case 0x9A:
    case 0x9B:
    // Each of these codes stores the payload text as one LAN setting and echoes its code in an
    // empty frame. The inner default branch is reached only by 0xA0.
    case 0xA0: {
        const QString value = QString::fromLatin1(payload);
        QString* field = nullptr;
        switch (code) {
        case 0x93:
            field = &m_settings.connectionType;
            break;
        case 0x95:
            field = &m_settings.pabxIp;
            break;
        case 0x96:
            field = &m_settings.localIp;
            break;
        case 0x97:
            field = &m_settings.pabxPort;
            break;
        case 0x98:
            field = &m_settings.localPort;
            break;
        case 0x99:
            field = &m_settings.subnetMask;
            break;
        case 0x9A:
            field = &m_settings.dhcpEnable;
            break;
        case 0x9B:
            field = &m_settings.gateway;
            break;
        default:
            field = &m_settings.password;
            break;
        }
        *field = value;
        m_events(QStringLiteral("LAN %1 %2").arg(codeHex, value).trimmed());
        return frame(code);
    }
    default:
        // Any other code is acknowledged with an empty frame of the same code and changes nothing.
        return frame(code);
    }
}

QByteArray QxdDevice::statusPayload() const {
    // announceExtra may be negative, so the count is clamped at 0. With 5 records and
    // announceExtra 2, the reply says RECORD 7.
    const qint64 announced = m_records.size() + m_settings.announceExtra;
    // The first arg() fills %1 to %3 in one call. PERCENTAGE is 0 when nothing is stored, else
    // 3.5.
    return QStringLiteral("ID %1,VERSION %2,POWER %3,CHARGE NO,BAT_LEVEL 4.1,SD YES,RECORD %4,PERCENTAGE %5")
        .arg(m_settings.id, m_settings.version, m_settings.power)
        .arg(qMax<qint64>(0, announced))
        .arg(m_records.isEmpty() ? 0.0 : 3.5)
        .toLatin1();
}

QByteArray QxdDevice::settingsPayload() const {
    QString clock;
    // DATE_TIME is empty when noClock is set, the fixed clockText when one is given, and otherwise
    // the running device clock.
    if (!m_settings.noClock)
        clock = m_settings.clockText.isEmpty() ? deviceNow().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))
                                               : m_settings.clockText;
    const QList<std::pair<const char*, QString>> items = {
        {"LOCATION", m_settings.location},
        {"SERIAL_NUMBER", m_settings.serialNumber},
        {"DATE_TIME", clock},
        {"INSERT_DATE", QStringLiteral("01/01/2015")},
        {"PABX_BAUDRATE", QStringLiteral("9600")},
        {"PABX_ENABLE", QStringLiteral("1")},
        {"MAC", QStringLiteral("00:1E:C0:00:00:01")},
        {"DHCP_ENABLE", m_settings.dhcpEnable},
        {"DHCP_IP", m_settings.dhcpIp},
        {"LOCAL_IP", m_settings.localIp},
        {"LOCAL_PORT", m_settings.localPort},
        {"PABX_IP", m_settings.pabxIp},
        {"PABX_PORT", m_settings.pabxPort},
        {"SUBNET_MASK", m_settings.subnetMask},
        {"DHCP_SUBNET_MASK", m_settings.dhcpSubnetMask},
        {"GATEWAY", m_settings.gateway},
        {"DHCP_GATEWAY", m_settings.dhcpGateway},
        {"PABX_PASSWORD", m_settings.password},
    };
    // Items go out in list order as KEY value pairs joined by commas, for example LOCATION
    // SIMULATOR,SERIAL_NUMBER QXD000001,...
    QStringList parts;
    for (const auto& [key, value] : items)
        parts << QString::fromLatin1(key) + QLatin1Char(' ') + value;
    return parts.join(QLatin1Char(',')).toLatin1();
}
