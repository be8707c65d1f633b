#include "transport/pbxlink.h"

#include "app/clock.h"
#include "app/formats.h"
#include "app/guarded.h"
#include "app/logging.h"
#include "app/statusview.h"
#include "storage/audit.h"
#include "storage/callrecordstore.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <algorithm>
#include <exception>

namespace {
const QString kForm = QStringLiteral("frmMain");
const QString kLastPabxLabel = QStringLiteral("lblLabel_LastPABX");
const QString kStateLabel = QStringLiteral("lblLabel_PABXState");
const QByteArray kPasswordToken = QByteArrayLiteral("{password}");

bool samePeer(const QHostAddress& peer, const QString& allowed) {
    const QHostAddress want(allowed.trimmed());
    return !want.isNull() && peer.isEqual(want, QHostAddress::TolerantConversion);
}
} // namespace

PbxLink::PbxLink(const PbxLinkContext& context) : m_context(context) {
    IdTelnet_PBX_TCPIP.setObjectName(QStringLiteral("IdTelnet_PBX_TCPIP"));
    IdTelnet_PBX_TCPIP.setReadBufferSize(SocketReadBuffer);
    PBX_Listener.setObjectName(QStringLiteral("PBX_Listener"));
    // One connection at a time: a second one is dealt with at once.
    PBX_Listener.setMaxPendingConnections(4);
    m_connectTimer.setObjectName(QStringLiteral("PBX_ConnectTimeout"));
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(ConnectTimeout);
    m_reconnectTimer.setObjectName(QStringLiteral("PBX_Reconnect"));
    m_reconnectTimer.setSingleShot(true);
    m_loginTimer.setObjectName(QStringLiteral("PBX_LoginTimeout"));
    m_loginTimer.setSingleShot(true);
    m_loginTimer.setInterval(LoginTimeout);

    connect(&IdTelnet_PBX_TCPIP, &QTcpSocket::connected, this, &PbxLink::IdTelnet_PBX_TCPIPConnected);
    connect(&IdTelnet_PBX_TCPIP, &QTcpSocket::disconnected, this, &PbxLink::IdTelnet_PBX_TCPIPDisconnected);
    connect(&IdTelnet_PBX_TCPIP, &QTcpSocket::readyRead, this, &PbxLink::onReadyRead);
    connect(&IdTelnet_PBX_TCPIP, &QTcpSocket::stateChanged, this, &PbxLink::onClientStateChanged);
    connect(&PBX_Listener, &QTcpServer::newConnection, this,
            [this] { guarded(kForm, "PBX_ListenerConnect", [this] { onNewConnection(); }); });
    connect(&m_connectTimer, &QTimer::timeout, this, &PbxLink::onConnectTimeout);
    connect(&m_reconnectTimer, &QTimer::timeout, this,
            [this] { guarded(kForm, "PBX_Reconnect", [this] { onReconnectTimer(); }); });
    connect(&m_loginTimer, &QTimer::timeout, this,
            [this] { guarded(kForm, "PBX_LoginTimeout", [this] { onLoginTimeout(); }); });
    // Reading goes on as soon as the rows that waited are written.
    connect(&m_context.records, &CallRecordStore::rowsWritten, this, &PbxLink::onRowsWritten);
}

PbxLink::~PbxLink() {
    // The connection ends with the client; no events after this point.
    IdTelnet_PBX_TCPIP.disconnect(this);
    IdTelnet_PBX_TCPIP.abort();
    if (m_accepted) {
        m_accepted->disconnect(this);
        m_accepted->abort();
    }
}

// ---------------------------------------------------------------------------
// Settings and state

const PBXHostSettingsRecord& PbxLink::settings() const {
    return m_context.settings;
}

int PbxLink::freshIdleCountdown() const {
    // The silence limit in watchdog ticks (rounded up); 0 never drops.
    const int seconds = settings().PBX_SilenceLimit;
    return seconds <= 0 ? 0 : (seconds + WatchdogTickSeconds - 1) / WatchdogTickSeconds;
}

std::chrono::milliseconds PbxLink::reconnectPause() const {
    auto pause = FirstReconnectPause;
    for (int i = 0; i < m_reconnectStep && pause < MaxReconnectPause; ++i)
        pause *= 2;
    return std::min(pause, MaxReconnectPause);
}

void PbxLink::setState(PbxLinkState state, const QString& text) {
    const bool changed = state != m_state || text != m_stateText;
    m_state = state;
    m_stateText = text;
    if (!changed)
        return;
    m_context.view.setLabel(kStateLabel, text);
    emit stateChanged(state);
}

void PbxLink::showWaiting(const QString& why) {
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(reconnectPause()).count();
    setState(PbxLinkState::WaitingToReconnect,
             QStringLiteral("PABX %1, next try in %2 s").arg(why).arg(seconds));
}

QTcpSocket* PbxLink::activeSocket() {
    if (m_listenMode)
        return m_accepted.data();
    return &IdTelnet_PBX_TCPIP;
}

// ---------------------------------------------------------------------------
// Starting and stopping

void PbxLink::Restart_PBX_Link() {
    m_stopped = false;
    if (settings().PBX_Communicate) {
        // The watchdog runs with the link, so a connection gone silent is
        // dropped and made again.
        m_context.switchTimers(true);
        const bool listen = settings().listening();
        if (listen != m_listenMode) {
            // The role changed: the connection of the old role ends first.
            Set_PBX_Connection(false);
            if (!listen)
                stopListening();
            m_listenMode = listen;
        }
        Set_PBX_Connection(true);
    } else {
        m_context.switchTimers(false);
        m_reconnectTimer.stop();
        Set_PBX_Connection(false);
        stopListening();
        setState(PbxLinkState::Off, QStringLiteral("PABX link off"));
    }
}

void PbxLink::restartWithNewSettings() {
    m_reconnectTimer.stop();
    PBX_ReconnectWait = false;
    m_reconnectStep = 0;
    Set_PBX_Connection(false);
    // A connection that hangs in its close is cut short.
    if (IdTelnet_PBX_TCPIP.state() != QAbstractSocket::UnconnectedState)
        IdTelnet_PBX_TCPIP.abort();
    stopListening();
    Restart_PBX_Link();
}

void PbxLink::Set_PBX_Connection(bool on) {
    if (m_listenMode) {
        if (!on) {
            closeAccepted();
            return;
        }
        startListening();
        return;
    }

    if (!on) {
        m_connectTimer.stop();
        m_loginTimer.stop();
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
    m_reconnectTimer.stop();
    bool ok = false;
    const int port = settings().PBX_Port.trimmed().toInt(&ok);
    if (!ok || port <= 0 || port > 65535) {
        qCDebug(lcPbx) << "connect request ignored: port is not a number from 1 to 65535:"
                       << settings().PBX_Port;
        setState(PbxLinkState::BadSettings, QStringLiteral("PABX port not valid: ") + settings().PBX_Port);
        return;
    }
    // Whatever the last connection left in the socket is kept before the
    // socket is reused.
    holdSocketRemainder();
    m_sessionAddress = settings().PBX_IPAddress;
    m_sessionPort = settings().PBX_Port;
    m_telnet.reset();
    m_connectTimer.start();
    setState(PbxLinkState::Connecting,
             QStringLiteral("PABX connecting to %1 [%2]").arg(settings().PBX_IPAddress.trimmed()).arg(port));
    IdTelnet_PBX_TCPIP.connectToHost(settings().PBX_IPAddress.trimmed(), static_cast<quint16>(port));
}

void PbxLink::onConnectTimeout() {
    if (IdTelnet_PBX_TCPIP.state() != QAbstractSocket::ConnectedState) {
        qCDebug(lcPbx) << "connect attempt timed out";
        IdTelnet_PBX_TCPIP.abort();
    }
}

void PbxLink::onClientStateChanged(QAbstractSocket::SocketState state) {
    // A failed attempt ends here without a message; the next one follows
    // after a pause.
    if (state != QAbstractSocket::UnconnectedState || m_inSession)
        return;
    if (m_connectTimer.isActive()) {
        const QString error = IdTelnet_PBX_TCPIP.errorString();
        qCDebug(lcPbx) << "connect attempt failed:" << error;
        m_connectTimer.stop();
        const bool refused = IdTelnet_PBX_TCPIP.error() == QAbstractSocket::ConnectionRefusedError;
        scheduleReconnect(refused ? QStringLiteral("refused the connection") : QStringLiteral("not reached"));
    }
}

void PbxLink::scheduleReconnect(const QString& why) {
    // The watchdog's own wait, a stop, or a link switched off: no prompt call.
    if (m_stopped || PBX_ReconnectWait || !settings().PBX_Communicate)
        return;
    showWaiting(why);
    m_reconnectTimer.start(reconnectPause());
    ++m_reconnectStep;
}

void PbxLink::onReconnectTimer() {
    if (m_stopped || !settings().PBX_Communicate)
        return;
    Set_PBX_Connection(true);
}

// ---------------------------------------------------------------------------
// Listening mode

void PbxLink::startListening() {
    bool ok = false;
    const int port = settings().PBX_Port.trimmed().toInt(&ok);
    if (!ok || port <= 0 || port > 65535) {
        stopListening();
        setState(PbxLinkState::BadSettings, QStringLiteral("PABX port not valid: ") + settings().PBX_Port);
        return;
    }
    if (PBX_Listener.isListening() && PBX_Listener.serverPort() == port)
        return;
    stopListening();
    m_reconnectTimer.stop();
    if (!PBX_Listener.listen(QHostAddress::Any, static_cast<quint16>(port))) {
        ReportError(kForm, PBX_Listener.errorString(),
                    QStringLiteral("PBX listen on port %1: tried again later").arg(port));
        scheduleReconnect(QStringLiteral("cannot listen on port %1").arg(port));
        return;
    }
    qCInfo(lcPbx) << "listening on port" << port << "for" << settings().PBX_IPAddress;
    if (!m_inSession)
        setState(PbxLinkState::Listening, QStringLiteral("PABX listening on port %1").arg(port));
}

void PbxLink::stopListening() {
    if (m_listenMode)
        closeAccepted();
    if (PBX_Listener.isListening())
        PBX_Listener.close();
}

void PbxLink::onNewConnection() {
    while (QTcpSocket* socket = PBX_Listener.nextPendingConnection()) {
        const QHostAddress peer = socket->peerAddress();
        if (!m_listenMode || !samePeer(peer, settings().PBX_IPAddress)) {
            // Only the PABX named in the settings may deliver records.
            ReportError(kForm, QStringLiteral("connection from %1 refused").arg(peer.toString()),
                        QStringLiteral("PBX listen: only %1 may connect").arg(settings().PBX_IPAddress));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A new call from the PABX replaces the connection it left behind.
        if (m_accepted) {
            qCInfo(lcPbx) << "the PABX called again: the old connection is closed";
            closeAccepted();
        }
        m_accepted = socket;
        socket->setParent(this);
        socket->setReadBufferSize(SocketReadBuffer);
        connect(socket, &QTcpSocket::readyRead, this, &PbxLink::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &PbxLink::onAcceptedDisconnected);
        m_sessionAddress = settings().PBX_IPAddress;
        m_sessionPort = settings().PBX_Port;
        m_telnet.reset();
        IdTelnet_PBX_TCPIPConnected();
        // Bytes that came with the connection.
        if (socket->bytesAvailable() > 0)
            onReadyRead();
    }
}

void PbxLink::onAcceptedDisconnected() {
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket || socket != m_accepted)
        return;
    IdTelnet_PBX_TCPIPDisconnected();
    socket->disconnect(this);
    socket->deleteLater();
    m_accepted = nullptr;
    if (!m_stopped && settings().PBX_Communicate && m_listenMode && PBX_Listener.isListening())
        setState(PbxLinkState::Listening,
                 QStringLiteral("PABX listening on port %1").arg(PBX_Listener.serverPort()));
}

void PbxLink::closeAccepted() {
    if (!m_accepted)
        return;
    QTcpSocket* socket = m_accepted.data();
    endSession();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    m_accepted = nullptr;
    m_heldBack.clear();
    m_heldBackPos = 0;
}

// ---------------------------------------------------------------------------
// Sessions

void PbxLink::Show_PBX_LinkState(bool online) {
    if (online) {
        m_context.view.setPanel(Panel::PbxLink, QStringLiteral("Online"));
        m_context.audit.WriteAudit(722, QStringLiteral("PBX TCPIP Connected: ") + m_sessionAddress +
                                            QStringLiteral(" [") + m_sessionPort + QStringLiteral("]"));
        PBX_SessionCount = 0;
    } else {
        m_context.view.setPanel(Panel::PbxLink, QStringLiteral("Offline"));
        m_context.audit.WriteAudit(723, QStringLiteral("PBX TCPIP Disconnected. ") + m_sessionAddress +
                                            QStringLiteral(" [") + m_sessionPort + QStringLiteral("]"));
        m_context.audit.WriteAudit(726, QStringLiteral("PBX TCPIP Session Count: [") +
                                            QString::number(PBX_SessionCount) + QStringLiteral("]"));
    }
}

void PbxLink::beginSession() {
    const PBXHostSettingsRecord& s = settings();
    m_cutter.setMode(lineEndingFromStored(s.PBX_LineEnding));
    m_overlongRun = false;
    m_ignore.clear();
    for (const QString& text : s.PBX_Ignore.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!text.trimmed().isEmpty())
            m_ignore << text.trimmed().toLatin1();
    m_loginSteps.clear();
    m_loginStep = 0;
    m_loginBuffer.clear();
    if (!m_listenMode) {
        for (const QString& line : s.PBX_Login.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QString text = line;
            if (text.endsWith(QLatin1Char('\r')))
                text.chop(1);
            if (text.trimmed().isEmpty())
                continue;
            const qsizetype tab = text.indexOf(QLatin1Char('\t'));
            LoginStep step{(tab < 0 ? text : text.left(tab)).toLatin1(),
                           tab < 0 ? QByteArray() : text.mid(tab + 1).toLatin1()};
            step.send.replace(kPasswordToken, s.PBX_LoginPassword.toLatin1());
            m_loginSteps << step;
        }
    }
}

void PbxLink::IdTelnet_PBX_TCPIPConnected() {
    guarded(kForm, "IdTelnet_PBX_TCPIPConnected", [this] {
        m_connectTimer.stop();
        m_reconnectTimer.stop();
        m_inSession = true;
        m_connectedSince = m_context.clock.now();
        if (QTcpSocket* socket = activeSocket())
            socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        beginSession();
        Show_PBX_LinkState(true);
        m_context.view.setLabel(kLastPabxLabel,
                                Formats::weekdayFirst(m_context.clock.now()) + QStringLiteral(" -->"));
        PBX_IdleCountdown = freshIdleCountdown();
        if (!m_loginSteps.isEmpty()) {
            m_loginTimer.start();
            setState(PbxLinkState::LoggingIn, QStringLiteral("PABX logging in"));
        } else {
            setState(PbxLinkState::Connected, QStringLiteral("PABX connected"));
        }
        qCInfo(lcPbx) << "connected to" << m_sessionAddress << m_sessionPort;
    });
}

void PbxLink::IdTelnet_PBX_TCPIPDisconnected() {
    guarded(kForm, "IdTelnet_PBX_TCPIPDisconnected", [this] {
        endSession();
        if (!m_listenMode) {
            // The PABX closed the connection: it is called again soon.
            scheduleReconnect(QStringLiteral("closed the connection"));
            if (!settings().PBX_Communicate && !m_stopped)
                setState(PbxLinkState::Off, QStringLiteral("PABX link off"));
        }
    });
}

void PbxLink::endSession() {
    if (!m_inSession)
        return;
    m_loginTimer.stop();
    // The lines the session brought are handed on before its count is
    // reported; what the login had not yet matched is no record.
    holdSocketRemainder();
    const QByteArray held = m_telnet.flush();
    if (!held.isEmpty())
        takeData(held);
    m_loginSteps.clear();
    m_loginBuffer.clear();
    unpackReceived(false, true);
    if (const auto partial = m_cutter.flush()) {
        ReportError(
            kForm, QStringLiteral("the connection ended in the middle of a line"),
            QStringLiteral("PBX line of %1 bytes stored as a record of its own").arg(partial->text.size()));
        m_context.records.beginCaptureBatch();
        handOn(*partial);
        m_context.records.endCaptureBatch();
    }
    m_inSession = false;
    m_connectedSince = {};
    Show_PBX_LinkState(false);
    m_context.view.setLabel(kLastPabxLabel,
                            Formats::weekdayFirst(m_context.clock.now()) + QStringLiteral(" <--"));
    qCInfo(lcPbx) << "disconnected from" << m_sessionAddress << m_sessionPort << "after" << PBX_SessionCount
                  << "lines";
}

void PbxLink::drainForStop() {
    m_stopped = true;
    m_reconnectTimer.stop();
    m_loginTimer.stop();
    m_connectTimer.stop();
    if (m_inSession) {
        endSession();
    } else {
        // Nothing connected, but bytes may still wait in the ring.
        holdSocketRemainder();
        unpackReceived(false, true);
        if (const auto partial = m_cutter.flush()) {
            m_context.records.beginCaptureBatch();
            handOn(*partial);
            m_context.records.endCaptureBatch();
        }
    }
    IdTelnet_PBX_TCPIP.abort();
    closeAccepted();
    PBX_Listener.close();
    setState(PbxLinkState::Off, QStringLiteral("PABX link off"));
}

// ---------------------------------------------------------------------------
// Receiving

qsizetype PbxLink::IdTelnet_PBX_TCPIPDataAvailable(QByteArrayView block) {
    return PBX_RxBuffer.put(block.data(), static_cast<int>(block.size()));
}

bool PbxLink::storeAcceptsMore() {
    return m_context.records.acceptsMore();
}

void PbxLink::onRowsWritten() {
    if (m_readingPaused && !PBX_UnpackBusy)
        guarded(kForm, "Timer_PBX_TCPIPUnpack_RxBufferTimer", [this] { unpackReceived(true, false); });
}

void PbxLink::onReadyRead() {
    guarded(kForm, "IdTelnet_PBX_TCPIPDataAvailable", [this] {
        // While captured rows wait for the database, the bytes stay in the
        // socket: TCP holds the PABX back.
        if (!storeAcceptsMore()) {
            m_readingPaused = true;
            return;
        }
        pullReceived();
    });
}

void PbxLink::takeData(QByteArray data) {
    if (data.isEmpty())
        return;
    if (!m_loginSteps.isEmpty() && m_loginStep < m_loginSteps.size()) {
        feedLogin(data);
        return;
    }
    if (m_heldBackPos < m_heldBack.size()) {
        m_heldBack += data;
        return;
    }
    m_heldBack.clear();
    m_heldBackPos = 0;
    const qsizetype took = IdTelnet_PBX_TCPIPDataAvailable(data);
    if (took < data.size())
        m_heldBack = data.mid(took);
}

void PbxLink::feedLogin(const QByteArray& data) {
    m_loginBuffer += data;
    while (m_loginStep < m_loginSteps.size()) {
        const LoginStep& step = m_loginSteps.at(m_loginStep);
        const qsizetype at = m_loginBuffer.indexOf(step.waitFor);
        if (at < 0) {
            // Only the tail can still hold the start of the prompt.
            if (m_loginBuffer.size() > LoginBufferLimit)
                m_loginBuffer.remove(0, m_loginBuffer.size() - LoginBufferLimit);
            return;
        }
        m_loginBuffer.remove(0, at + step.waitFor.size());
        if (QTcpSocket* socket = activeSocket(); socket && socket->state() == QAbstractSocket::ConnectedState)
            socket->write(step.send + "\r\n");
        ++m_loginStep;
        // The text sent may hold the password: only the step is logged.
        qCInfo(lcPbx) << "login step" << m_loginStep << "of" << m_loginSteps.size() << "answered";
    }
    // Logged in: what follows the last prompt is the start of the records.
    m_loginTimer.stop();
    setState(PbxLinkState::Connected, QStringLiteral("PABX connected"));
    const QByteArray rest = m_loginBuffer;
    m_loginBuffer.clear();
    m_loginSteps.clear();
    takeData(rest);
}

void PbxLink::onLoginTimeout() {
    if (!m_inSession || m_loginSteps.isEmpty())
        return;
    ReportError(kForm, QStringLiteral("the PABX did not give the expected prompt"),
                QStringLiteral("PBX login step %1 of %2 not done within %3 ms: connecting again")
                    .arg(m_loginStep + 1)
                    .arg(m_loginSteps.size())
                    .arg(m_loginTimer.interval()));
    // Retried like a failed connect.
    IdTelnet_PBX_TCPIP.abort();
}

void PbxLink::pullReceived() {
    if (m_heldBackPos < m_heldBack.size()) {
        m_heldBackPos += IdTelnet_PBX_TCPIPDataAvailable(QByteArrayView(m_heldBack).sliced(m_heldBackPos));
        if (m_heldBackPos < m_heldBack.size())
            return; // the socket's bytes come after these
        m_heldBack.clear();
        m_heldBackPos = 0;
    }
    QTcpSocket* socket = activeSocket();
    if (!socket)
        return;
    // A read of at most the free room; the rare excess (a sub-negotiation
    // given up) is held back for the next pull.
    while (PBX_RxFree() > 0 && m_heldBack.isEmpty() && socket->bytesAvailable() > 0) {
        const QByteArray raw = socket->read(PBX_RxFree());
        if (raw.isEmpty())
            break;
        QByteArray reply;
        takeData(m_telnet.feed(raw, reply));
        if (!reply.isEmpty() && socket->state() == QAbstractSocket::ConnectedState)
            socket->write(reply);
    }
}

void PbxLink::holdSocketRemainder() {
    QTcpSocket* socket = activeSocket();
    if (!socket || socket->bytesAvailable() <= 0)
        return;
    if (m_heldBackPos > 0) {
        m_heldBack.remove(0, m_heldBackPos);
        m_heldBackPos = 0;
    }
    QByteArray reply; // nobody is left to answer
    const QByteArray data = m_telnet.feed(socket->readAll(), reply);
    if (!m_loginSteps.isEmpty() && m_loginStep < m_loginSteps.size())
        feedLogin(data);
    else
        m_heldBack += data;
}

void PbxLink::handOn(const PbxLine& line) {
    if (line.kind == PbxLine::Kind::Overlong) {
        if (!m_overlongRun)
            ReportError(
                kForm, QStringLiteral("line longer than %1 bytes without a line end").arg(line.text.size()),
                QStringLiteral("PBX line stored as it stands; what follows is stored as further records"));
        m_overlongRun = true;
    } else {
        m_overlongRun = false;
    }
    CallRecordStore& records = m_context.records;
    records.Add_RawView_Line(line.text);
    for (const QByteArray& text : m_ignore)
        if (line.text.contains(text))
            return; // a page header or prompt: not a record
    PBX_IdleCountdown = freshIdleCountdown();
    m_reconnectStep = 0; // a session that delivers is a healthy one
    ++PBX_SessionCount;
    ++m_recordsTaken;
    m_lastRecordTime = m_context.clock.now();
    if (m_context.recordTaken)
        m_context.recordTaken();
    records.Capture_Record(line.text, RecordSource::Pabx);
}

void PbxLink::unpackRing() {
    while (!PBX_RxBuffer.isEmpty() && m_batchLines < LinesPerBatch) {
        PBX_UnpackBusy = true;
        if (m_cutter.push(PBX_RxBuffer.take())) {
            handOn(m_cutter.takeLine());
            ++m_batchLines;
        }
        if (m_cutter.takeDetected())
            qCInfo(lcPbx).noquote() << "line ending detected:" << lineEndingName(m_cutter.framing());
    }
}

void PbxLink::Timer_PBX_TCPIPUnpack_RxBufferTimer() {
    if (PBX_UnpackBusy)
        return;
    unpackReceived(true, false);
}

void PbxLink::unpackReceived(bool withinBudget, bool force) {
    // Rows still waiting for the database: nothing more is taken until they
    // are written. The bytes wait in the ring and the socket.
    if (!force && !storeAcceptsMore()) {
        if (!m_readingPaused)
            qCInfo(lcPbx) << "reading paused: call records wait to be written";
        m_readingPaused = true;
        return;
    }
    if (m_readingPaused && !force)
        qCInfo(lcPbx) << "reading resumed";
    m_readingPaused = false;
    PBX_UnpackBusy = true;

    QElapsedTimer budget;
    budget.start();
    // The lines of a batch are stored together, with one commit.
    CallRecordStore& records = m_context.records;
    m_batchLines = 0;
    records.beginCaptureBatch();
    try {
        pullReceived();
        unpackRing();
        // What waits beyond the ring is worked off while the pass has time
        // (a burst), or entirely (a connection that has ended).
        while (!withinBudget || !budget.hasExpired(UnpackBudget.count())) {
            if (m_batchLines >= LinesPerBatch && !nextBatch(force))
                break;
            pullReceived();
            if (PBX_RxBuffer.isEmpty())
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

bool PbxLink::nextBatch(bool force) {
    CallRecordStore& records = m_context.records;
    records.endCaptureBatch();
    m_batchLines = 0;
    records.beginCaptureBatch();
    if (force || storeAcceptsMore())
        return true;
    qCInfo(lcPbx) << "reading paused: call records wait to be written";
    m_readingPaused = true;
    return false;
}

// ---------------------------------------------------------------------------
// Watchdog

void PbxLink::Timer_VT50_TCPIP_KeepAliveTimer() {
    // A silence limit of 0 never drops a link for silence.
    if (freshIdleCountdown() == 0 && !PBX_ReconnectWait)
        return;
    if (!PBX_ReconnectWait)
        --PBX_IdleCountdown;
    if (PBX_IdleCountdown <= 0 && !PBX_ReconnectWait) {
        qCInfo(lcPbx) << "no complete line for a long time: dropping the link";
        // The watchdog makes the link again after its own wait.
        PBX_ReconnectWait = true;
        m_reconnectTimer.stop();
        Set_PBX_Connection(false);
        setState(PbxLinkState::WaitingToReconnect, QStringLiteral("PABX silent, link made again soon"));
    }
    if (PBX_ReconnectWait) {
        ++PBX_IdleCountdown;
        if (PBX_IdleCountdown >= ReconnectTicks) {
            PBX_ReconnectWait = false;
            Restart_PBX_Link();
        }
    }
}
