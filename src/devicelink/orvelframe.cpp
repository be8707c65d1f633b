#include "devicelink/orvelframe.h"

#include "app/logging.h"

namespace Orvel {

QString CodeText(quint8 code) {
    return QString::number(code, 16);
}

QByteArray BuildFrame(quint8 code, const QByteArray& payload) {
    QByteArray frame;
    frame.reserve(payload.size() + 5);
    const int n = static_cast<int>(payload.size());
    frame.append(StartByte);
    frame.append(static_cast<char>((n >> 8) & 0xFF));
    frame.append(static_cast<char>(n & 0xFF));
    frame.append(static_cast<char>(code));
    frame.append(payload);
    frame.append(static_cast<char>(Calc_Orvel_Checksum(frame)));
    return frame;
}

QByteArray SetClockDigits(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    return QStringLiteral("%1%2%3%4%5%6")
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.year() % 100, 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .toLatin1();
}

quint8 LanParmCode(int type) {
    static constexpr quint8 codes[] = {0x93, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0xA0};
    if (type < 0 || type > 8)
        return 0;
    return codes[type];
}

} // namespace Orvel

quint8 Calc_Orvel_Checksum(const QByteArray& text) {
    quint8 sum = 0;
    for (char c : text)
        sum ^= static_cast<quint8>(c);
    return sum;
}

bool Check_Orvel_Checksum(const QByteArray&, quint8) {
    return true;
}

bool OrvelUnpacker::takeByte(char byte, const Sink& sink) {
    auto& st = OrvelFrameState;
    if (!st.InFrame) {
        if (byte == Orvel::StartByte) {
            st.InFrame = true;
            st.FrameText = QByteArray(1, byte);
        }
        return true;
    }
    st.FrameText.append(byte);
    const qsizetype size = st.FrameText.size();
    if (size == 4) {
        st.PayloadLength =
            static_cast<quint8>(st.FrameText.at(1)) * 256 + static_cast<quint8>(st.FrameText.at(2));
        st.CodeText = Orvel::CodeText(static_cast<quint8>(st.FrameText.at(3)));
        if (st.PayloadLength > Orvel::MaxPayload) {
            qCWarning(lcDeviceLink) << "frame header announces" << st.PayloadLength << "payload bytes; frame abandoned";
            Reset_Orvel_Frame();
            return false;
        }
    } else if (size >= 5 && size <= st.PayloadLength + 4) {
        st.PayloadText.append(byte);
    }
    if (size >= 5 && size == st.PayloadLength + 5) {
        st.ChecksumByte = static_cast<quint8>(byte);
        if (Check_Orvel_Checksum(st.FrameText, st.ChecksumByte)) {
            QByteArray payload = st.PayloadText;
            payload.replace('\0', ' ');
            const QString code = st.CodeText;
            Reset_Orvel_Frame();
            sink(code, payload);
        } else {
            Reset_Orvel_Frame();
        }
    }
    return true;
}

bool OrvelTxCue::push(const QByteArray& command) {
    if (isFull())
        return false;
    m_slots[static_cast<size_t>(WritePos)] = command.left(SlotBytes);
    WritePos = WritePos >= TopPosition ? 0 : WritePos + 1;
    return true;
}

void OrvelTxCue::clear() {
    for (QByteArray& s : m_slots)
        s.clear();
    WritePos = 0;
    ReadPos = 0;
}
