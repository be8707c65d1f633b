#include "transport/pbxlink.h"

#include "app/clock.h"
#include "app/collector.h"
#include "app/formats.h"
#include "app/guarded.h"
#include "app/logging.h"
#include "app/statusview.h"
#include "storage/callrecordstore.h"

#include <QElapsedTimer>
#include <exception>

namespace {
const QString kForm = QStringLiteral("frmMain");
const QString kLastPabxLabel = QStringLiteral("lblLabel_LastPABX");
} // namespace

// ---------------------------------------------------------------------------
// Telnet filter

QByteArray PbxTelnetFilter::feed(QByteArrayView block, QByteArray& reply) {
    QByteArray data;
    data.reserve(block.size());
    for (const char ch : block) {
        const auto b = static_cast<unsigned char>(ch);
        switch (m_state) {
        case State::Data:
            if (b == IAC)
                m_state = State::Command;
            else
                data.append(ch);
            break;
        case State::Command:
            if (b == IAC) {
                data.append(ch); // an escaped 0xFF is data
                m_state = State::Data;
            } else if (b >= WILL && b <= DONT) {
                m_verb = b;
                m_state = State::Option;
            } else if (b == SB) {
                m_state = State::SubNegotiation;
            } else {
                m_state = State::Data; // NOP, GA, AYT ... carry no data
            }
            break;
        case State::Option:
            // Offers are refused, requests declined; refusals need no answer.
            if (m_verb == WILL)
                reply.append(static_cast<char>(IAC)).append(static_cast<char>(DONT)).append(ch);
            else if (m_verb == DO)
                reply.append(static_cast<char>(IAC)).append(static_cast<char>(WONT)).append(ch);
            m_state = State::Data;
            break;
        case State::SubNegotiation:
            if (b == IAC)
                m_state = State::SubNegotiationIac;
            break;
        case State::SubNegotiationIac:
            m_state = b == SE ? State::Data : State::SubNegotiation;
            break;
        }
    }
    return data;
}

// ---------------------------------------------------------------------------
// Link

PbxLink::PbxLink(Collector& collector) : m_collector(collector) {
    IdTelnet_PBX_TCPIP.setObjectName(QStringLiteral("IdTelnet_PBX_TCPIP"));
    IdTelnet_PBX_TCPIP.setReadBufferSize(SocketReadBuffer);
    m_connectTimer.setObjectName(QStringLiteral("PBX_ConnectTimeout"));
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(ConnectTimeout);

    connect(&IdTelnet_PBX_TCPIP, &QTcpSocket::connected, this, &PbxLink::IdTelnet_PBX_TCPIPConnected);
    connect(&IdTelnet_PBX_TCPIP, &QTcpSocket::disconnected, this, &PbxLink::IdTelnet_PBX_TCPIPDisconnected);
    connect(&IdTelnet_PBX_TCPIP, &QTcpSocket::readyRead, this, &PbxLink::onReadyRead);
    connect(&IdTelnet_PBX_TCPIP, &QTcpSocket::stateChanged, this, &PbxLink::onStateChanged);
    connect(&m_connectTimer, &QTimer::timeout, this, &PbxLink::onConnectTimeout);
}

PbxLink::~PbxLink() {
    // The connection ends with the client; no events after this point.
    IdTelnet_PBX_TCPIP.disconnect(this);
    IdTelnet_PBX_TCPIP.abort();
}

void PbxLink::Restart_PBX_Link() {
    if (m_collector.PBXHost_Settings_Record.PBX_Communicate) {
        m_collector.Timer_PBX_TCPIPUnpack_RxBuffer.start();
        // The watchdog runs with the link, so a connection gone silent is
        // dropped and made again.
        if (!m_collector.Timer_VT50_TCPIP_KeepAlive.isActive())
            m_collector.Timer_VT50_TCPIP_KeepAlive.start();
        Set_PBX_Connection(true);
    } else {
        m_collector.Timer_VT50_TCPIP_KeepAlive.stop();
        m_collector.Timer_PBX_TCPIPUnpack_RxBuffer.stop();
        Set_PBX_Connection(false);
    }
}

void PbxLink::Set_PBX_Connection(bool on) {
    if (!on) {
        m_connectTimer.stop();
        const auto state = IdTelnet_PBX_TCPIP.state();
        if (state == QAbstractSocket::ConnectedState) {
            IdTelnet_PBX_TCPIP.disconnectFromHost();
        } else if (state != QAbstractSocket::UnconnectedState) {
            // An attempt still under way is given up, and a close that hangs
            // on a dead peer is cut short.
            IdTelnet_PBX_TCPIP.abort();
        }
        return;
    }

    // A connection (or an attempt) already under way stays as it is.
    if (IdTelnet_PBX_TCPIP.state() != QAbstractSocket::UnconnectedState) {
        qCDebug(lcPbx) << "connect request ignored: the client is busy or connected";
        return;
    }
    const auto& settings = m_collector.PBXHost_Settings_Record;
    bool ok = false;
    const int port = settings.PBX_Port.trimmed().toInt(&ok);
    if (!ok || port <= 0 || port > 65535) {
        qCDebug(lcPbx) << "connect request ignored: port is not a number:" << settings.PBX_Port;
        return;
    }
    // Whatever the last connection left in the socket is kept before the
    // socket is reused.
    holdSocketRemainder();
    m_sessionAddress = settings.PBX_IPAddress;
    m_sessionPort = settings.PBX_Port;
    m_telnet.reset();
    m_connectTimer.start();
    IdTelnet_PBX_TCPIP.connectToHost(settings.PBX_IPAddress.trimmed(), static_cast<quint16>(port));
}

void PbxLink::onConnectTimeout() {
    if (IdTelnet_PBX_TCPIP.state() != QAbstractSocket::ConnectedState) {
        qCDebug(lcPbx) << "connect attempt timed out";
        IdTelnet_PBX_TCPIP.abort();
    }
}

void PbxLink::onStateChanged(QAbstractSocket::SocketState state) {
    // A failed attempt ends here without a message; the watchdog retries.
    if (state == QAbstractSocket::UnconnectedState) {
        if (m_connectTimer.isActive())
            qCDebug(lcPbx) << "connect attempt failed:" << IdTelnet_PBX_TCPIP.errorString();
        m_connectTimer.stop();
    }
}

void PbxLink::Show_PBX_LinkState(bool online) {
    if (online) {
        m_collector.view().setPanel(Panel::PbxLink, QStringLiteral("Online"));
        m_collector.WriteAudit(722, QStringLiteral("PBX TCPIP Connected: ") + m_sessionAddress +
                                        QStringLiteral(" [") + m_sessionPort + QStringLiteral("]"));
        PBX_SessionCount = 0;
    } else {
        m_collector.view().setPanel(Panel::PbxLink, QStringLiteral("Offline"));
        m_collector.WriteAudit(723, QStringLiteral("PBX TCPIP Disconnected. ") + m_sessionAddress +
                                        QStringLiteral(" [") + m_sessionPort + QStringLiteral("]"));
        m_collector.WriteAudit(726, QStringLiteral("PBX TCPIP Session Count: [") +
                                        QString::number(PBX_SessionCount) + QStringLiteral("]"));
    }
}

void PbxLink::IdTelnet_PBX_TCPIPConnected() {
    guarded(kForm, "IdTelnet_PBX_TCPIPConnected", [this] {
        m_connectTimer.stop();
        Show_PBX_LinkState(true);
        m_collector.view().setLabel(kLastPabxLabel, Formats::weekdayFirst(m_collector.clock().now()) +
                                                        QStringLiteral(" -->"));
        PBX_IdleCountdown = FreshIdleCountdown;
        qCInfo(lcPbx) << "connected to" << m_sessionAddress << m_sessionPort;
    });
}

void PbxLink::IdTelnet_PBX_TCPIPDisconnected() {
    guarded(kForm, "IdTelnet_PBX_TCPIPDisconnected", [this] {
        // The lines the session brought are handed on before its count is
        // reported.
        holdSocketRemainder();
        if (!PBX_UnpackBusy)
            unpackReceived(false);
        Show_PBX_LinkState(false);
        m_collector.view().setLabel(kLastPabxLabel, Formats::weekdayFirst(m_collector.clock().now()) +
                                                        QStringLiteral(" <--"));
        qCInfo(lcPbx) << "disconnected from" << m_sessionAddress << m_sessionPort << "after"
                      << PBX_SessionCount << "lines";
    });
}

int PbxLink::PBX_RxCount() const {
    const int n = PBX_RxWriteIndex - PBX_RxReadIndex;
    return n >= 0 ? n : n + RxBufferSize;
}

qsizetype PbxLink::IdTelnet_PBX_TCPIPDataAvailable(QByteArrayView block) {
    const qsizetype take = std::min<qsizetype>(block.size(), PBX_RxFree());
    for (qsizetype i = 0; i < take; ++i) {
        PBX_RxBuffer[static_cast<size_t>(PBX_RxWriteIndex)] = block[i];
        ++PBX_RxWriteIndex;
        if (PBX_RxWriteIndex >= RxBufferSize)
            PBX_RxWriteIndex = 0;
    }
    return take;
}

void PbxLink::onReadyRead() {
    guarded(kForm, "IdTelnet_PBX_TCPIPDataAvailable", [this] { pullReceived(); });
}

void PbxLink::pullReceived() {
    if (m_heldBackPos < m_heldBack.size()) {
        m_heldBackPos += IdTelnet_PBX_TCPIPDataAvailable(QByteArrayView(m_heldBack).sliced(m_heldBackPos));
        if (m_heldBackPos < m_heldBack.size())
            return; // the socket's bytes come after these
        m_heldBack.clear();
        m_heldBackPos = 0;
    }
    // The filter never makes more data bytes than it is given, so a read of
    // at most the free room always fits.
    while (PBX_RxFree() > 0 && IdTelnet_PBX_TCPIP.bytesAvailable() > 0) {
        const QByteArray raw = IdTelnet_PBX_TCPIP.read(PBX_RxFree());
        if (raw.isEmpty())
            break;
        QByteArray reply;
        const QByteArray data = m_telnet.feed(raw, reply);
        IdTelnet_PBX_TCPIPDataAvailable(data);
        if (!reply.isEmpty() && IdTelnet_PBX_TCPIP.state() == QAbstractSocket::ConnectedState)
            IdTelnet_PBX_TCPIP.write(reply);
    }
}

void PbxLink::holdSocketRemainder() {
    if (IdTelnet_PBX_TCPIP.bytesAvailable() <= 0)
        return;
    if (m_heldBackPos > 0) {
        m_heldBack.remove(0, m_heldBackPos);
        m_heldBackPos = 0;
    }
    QByteArray reply; // nobody is left to answer
    m_heldBack += m_telnet.feed(IdTelnet_PBX_TCPIP.readAll(), reply);
}

void PbxLink::unpackRing() {
    CallRecordStore& records = m_collector.records();
    while (PBX_RxReadIndex != PBX_RxWriteIndex) {
        PBX_UnpackBusy = true;
        char ch = PBX_RxBuffer[static_cast<size_t>(PBX_RxReadIndex)];
        ++PBX_RxReadIndex;
        if (ch == '\r')
            ch = '\n';
        PBX_RxLine.append(ch);
        if (ch == '\n' && PBX_LastChar == u'\n') {
            const QByteArray line = PBX_RxLine;
            PBX_RxLine.clear();
            PBX_IdleCountdown = FreshIdleCountdown;
            ++PBX_SessionCount;
            records.Capture_Record(line);
            records.Add_RawView_Line(line);
        }
        PBX_LastChar = static_cast<char16_t>(static_cast<unsigned char>(ch));
        if (PBX_RxReadIndex >= RxBufferSize)
            PBX_RxReadIndex = 0;
    }
}

void PbxLink::Timer_PBX_TCPIPUnpack_RxBufferTimer() {
    if (PBX_UnpackBusy)
        return;
    unpackReceived(true);
}

void PbxLink::unpackReceived(bool withinBudget) {
    QElapsedTimer budget;
    budget.start();
    // The lines of one pass are stored together, with one commit.
    CallRecordStore& records = m_collector.records();
    records.beginCaptureBatch();
    try {
        pullReceived();
        unpackRing();
        // What waits beyond the ring is worked off while the pass has time
        // (a burst), or entirely (a connection that has ended).
        while (!withinBudget || !budget.hasExpired(UnpackBudget.count())) {
            pullReceived();
            if (PBX_RxReadIndex == PBX_RxWriteIndex)
                break;
            unpackRing();
        }
    } catch (...) {
        PBX_UnpackBusy = false;
        records.endCaptureBatch();
        throw;
    }
    PBX_UnpackBusy = false;
    records.endCaptureBatch();
}

void PbxLink::Timer_VT50_TCPIP_KeepAliveTimer() {
    if (!PBX_ReconnectWait)
        --PBX_IdleCountdown;
    if (PBX_IdleCountdown <= 0 && !PBX_ReconnectWait) {
        qCInfo(lcPbx) << "no complete line for a long time: dropping the link";
        Set_PBX_Connection(false);
        PBX_ReconnectWait = true;
    }
    if (PBX_ReconnectWait) {
        ++PBX_IdleCountdown;
        if (PBX_IdleCountdown >= ReconnectTicks) {
            PBX_ReconnectWait = false;
            Restart_PBX_Link();
        }
    }
}
