#include "transport/pbxlink.h"

#include "core/clock.h"
#include "core/formats.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/statusview.h"
#include "platform/tcpsockets.h"
#include "storage/audit.h"
#include "storage/callrecordstore.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <algorithm>

namespace {
const QString kErrorSource = QStringLiteral("frmMain");
const QString kLastPabxLabel = QStringLiteral("lblLabel_LastPABX");
const QString kStateLabel = QStringLiteral("lblLabel_PABXState");

bool samePeer(const QHostAddress& peer, const QString& allowed) {
    const QHostAddress want(allowed.trimmed());
    return !want.isNull() && peer.isEqual(want, QHostAddress::TolerantConversion);
}
} // namespace

PbxLink::PbxLink(const PbxLinkContext& context) : m_context(context) {
    m_monotonic.start();
    m_client.setObjectName(QStringLiteral("IdTelnet_PBX_TCPIP"));
    m_client.setReadBufferSize(SocketReadBuffer);
    m_listener.setObjectName(QStringLiteral("PBX_Listener"));
    // One connection at a time: a second one is dealt with at once.
    m_listener.setMaxPendingConnections(4);
    m_connectTimer.setObjectName(QStringLiteral("PBX_ConnectTimeout"));
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(ConnectTimeout);
    m_reconnectTimer.setObjectName(QStringLiteral("PBX_Reconnect"));
    m_reconnectTimer.setSingleShot(true);
    setupGuardedTimer(m_rxBufferTimer, "Timer_PBX_TCPIPUnpack_RxBuffer", 200, this,
                      &PbxLink::Timer_PBX_TCPIPUnpack_RxBufferTimer);
    setupGuardedTimer(m_keepAliveTimer, "Timer_VT50_TCPIP_KeepAlive", 5000, this,
                      &PbxLink::Timer_VT50_TCPIP_KeepAliveTimer);

    connect(&m_client, &QTcpSocket::connected, this,
            [this] { guarded(kErrorSource, "IdTelnet_PBX_TCPIPConnected", [this] { connectionMade(); }); });
    connect(&m_client, &QTcpSocket::disconnected, this, [this] {
        guarded(kErrorSource, "IdTelnet_PBX_TCPIPDisconnected", [this] { connectionEnded(); });
    });
    connect(&m_client, &QTcpSocket::readyRead, this, &PbxLink::onReadyRead);
    connect(&m_client, &QTcpSocket::bytesWritten, this, &PbxLink::onBytesWritten);
    connect(&m_client, &QTcpSocket::stateChanged, this, &PbxLink::onClientStateChanged);
    connect(&m_listener, &QTcpServer::newConnection, this,
            [this] { guarded(kErrorSource, "PBX_ListenerConnect", [this] { onNewConnection(); }); });
    m_silenceTimer.setObjectName(QStringLiteral("PBX_SilenceWatch"));
    m_silenceTimer.setSingleShot(true);
    connect(&m_silenceTimer, &QTimer::timeout, this,
            [this] { guarded(kErrorSource, "PBX_SilenceWatch", [this] { tick(); }); });
    connect(&m_connectTimer, &QTimer::timeout, this, &PbxLink::onConnectTimeout);
    connect(&m_reconnectTimer, &QTimer::timeout, this,
            [this] { guarded(kErrorSource, "PBX_Reconnect", [this] { onReconnectTimer(); }); });
    // Reading goes on as soon as the rows that waited are written.
    connect(&m_context.records, &CallRecordStore::rowsWritten, this, [this] {
        if (m_readingPaused)
            guarded(kErrorSource, "IdTelnet_PBX_TCPIPDataAvailable", [this] { readAvailable(false); });
    });
    wireSession();
}

PbxLink::~PbxLink() {
    switchTimers(false);
    // The connection ends with the client; no events after this point.
    m_client.disconnect(this);
    m_client.abort();
    if (m_accepted) {
        m_accepted->disconnect(this);
        m_accepted->abort();
    }
}

void PbxLink::wireSession() {
    PbxSession::Outputs out;
    out.send = [this](const QByteArray& bytes) {
        QTcpSocket* socket = activeSocket();
        if (socket && socket->state() == QAbstractSocket::ConnectedState && !m_sendingClosed)
            socket->write(bytes);
    };
    out.rawViewLine = [this](const QByteArray& line) {
        // The raw view shows the last lines only: of a block, those are
        // enough.
        if (m_rawView.size() >= CallRecordStore::RawViewLineCount)
            m_rawView.removeFirst();
        m_rawView << line;
    };
    out.record = [this](const QByteArray& line) {
        ++m_recordsTaken;
        if (m_context.recordTaken)
            m_context.recordTaken();
        // Stored whether or not the platform is switched on: nobody else
        // keeps a PABX line, and the rows go out once uploads run again.
        m_context.records.Save_Record_CloudData(line, RecordSource::Pabx);
    };
    out.skipped = [this](const QByteArray& rule) {
        m_context.records.countSkipped(RecordSource::Pabx, QString::fromLatin1(rule));
    };
    out.state = [this](PbxLinkState state, const QString& text) { setState(state, text); };
    out.audit = [this](int id, const QString& text) { m_context.audit.WriteAudit(id, text); };
    out.error = [](const QString& what, const QString& action) { ReportError(kErrorSource, what, action); };
    out.reconnectAfter = [this](Ms pause) {
        if (m_stopped || !settings().PBX_Communicate || m_listenMode)
            return;
        m_reconnectTimer.start(pause);
    };
    out.close = [this] { closeRequested(); };
    out.note = [](const QString& text) { qCInfo(lcPbx).noquote() << text; };
    m_session.setOutputs(std::move(out));
}

// ---------------------------------------------------------------------------
// State

void PbxLink::setState(PbxLinkState state, const QString& text) {
    const bool changed = state != m_state || text != m_stateText;
    m_state = state;
    m_stateText = text;
    if (!changed)
        return;
    m_context.view.setLabel(kStateLabel, text);
    emit stateChanged(state);
}

bool PbxLink::isConnected() const {
    if (m_listenMode)
        return m_accepted && m_accepted->state() == QAbstractSocket::ConnectedState;
    return m_client.state() == QAbstractSocket::ConnectedState;
}

QTcpSocket* PbxLink::activeSocket() {
    if (m_listenMode)
        return m_accepted.data();
    return &m_client;
}

// ---------------------------------------------------------------------------
// Starting and stopping

void PbxLink::Restart_PBX_Link() {
    m_stopped = false;
    m_session.started();
    PbxSessionSettings sessionSettings = PbxSessionSettings::from(settings());
    sessionSettings.loginTimeout = m_loginTimeout;
    m_session.setSettings(sessionSettings);
    if (settings().PBX_Communicate) {
        // The ticks run with the link: the login's time, the silence limit.
        switchTimers(true);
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
        switchTimers(false);
        m_reconnectTimer.stop();
        Set_PBX_Connection(false);
        stopListening();
        setState(PbxLinkState::Off, QStringLiteral("PABX link off"));
    }
}

void PbxLink::restartWithNewSettings() {
    m_reconnectTimer.stop();
    m_session.resetPause();
    Set_PBX_Connection(false);
    // A connection that hangs in its close is cut short.
    if (m_client.state() != QAbstractSocket::UnconnectedState)
        m_client.abort();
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
        if (m_client.state() == QAbstractSocket::ConnectedState) {
            // Everything the PABX has let go of is kept before the close.
            drainConnection(DrainLimit, DrainPoll);
            readAvailable(true);
        }
        const auto state = m_client.state();
        if (state == QAbstractSocket::ConnectedState) {
            m_client.disconnectFromHost();
        } else if (state != QAbstractSocket::UnconnectedState) {
            // An attempt still under way is given up, and a close that hangs
            // on a dead peer is cut short.
            m_client.abort();
        }
        return;
    }

    // A connection (or an attempt) already under way stays as it is; a
    // socket made for a call that never started is made anew.
    if (m_client.state() == QAbstractSocket::BoundState)
        m_client.abort();
    if (m_client.state() != QAbstractSocket::UnconnectedState) {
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
    m_sessionAddress = settings().PBX_IPAddress;
    m_sessionPort = settings().PBX_Port;
    m_client.setReadBufferSize(SocketReadBuffer);
    // The socket is made before the call, so that its small receive buffer
    // is what the handshake offers the PABX.
    const QHostAddress target(settings().PBX_IPAddress.trimmed());
    if (m_client.bind(target.protocol() == QAbstractSocket::IPv6Protocol
                          ? QHostAddress(QHostAddress::AnyIPv6)
                          : QHostAddress(QHostAddress::AnyIPv4)))
        m_client.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, KernelReceiveBuffer);
    else
        qCDebug(lcPbx) << "the client socket cannot be made before the call:" << m_client.errorString();
    m_connectTimer.start();
    setState(PbxLinkState::Connecting,
             QStringLiteral("PABX connecting to %1 [%2]").arg(settings().PBX_IPAddress.trimmed()).arg(port));
    m_client.connectToHost(settings().PBX_IPAddress.trimmed(), static_cast<quint16>(port));
}

void PbxLink::onConnectTimeout() {
    if (m_client.state() != QAbstractSocket::ConnectedState) {
        qCDebug(lcPbx) << "connect attempt timed out";
        m_client.abort();
    }
}

void PbxLink::onClientStateChanged(QAbstractSocket::SocketState state) {
    // A failed attempt ends here without a message; the next one follows
    // after a pause.
    if (state != QAbstractSocket::UnconnectedState || m_inSession)
        return;
    if (m_connectTimer.isActive()) {
        qCDebug(lcPbx) << "connect attempt failed:" << m_client.errorString();
        m_connectTimer.stop();
        if (m_stopped || !settings().PBX_Communicate)
            return;
        const bool refused = m_client.error() == QAbstractSocket::ConnectionRefusedError;
        m_session.connectFailed(refused ? QStringLiteral("refused the connection")
                                        : QStringLiteral("not reached"));
    }
}

void PbxLink::onReconnectTimer() {
    if (m_stopped || !settings().PBX_Communicate)
        return;
    if (m_listenMode) {
        startListening();
        return;
    }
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
    if (m_listener.isListening() && m_listener.serverPort() == port)
        return;
    stopListening();
    m_reconnectTimer.stop();
    if (!m_listener.listen(QHostAddress::Any, static_cast<quint16>(port))) {
        ReportError(kErrorSource, m_listener.errorString(),
                    QStringLiteral("PBX listen on port %1: tried again later").arg(port));
        const Ms pause = m_session.reconnectPause();
        setState(PbxLinkState::WaitingToReconnect,
                 QStringLiteral("PABX cannot listen on port %1, next try in %2 s")
                     .arg(port)
                     .arg(std::chrono::duration_cast<std::chrono::seconds>(pause).count()));
        m_session.connectFailed(QString()); // the pause grows
        m_reconnectTimer.start(pause);
        return;
    }
    // Every connection taken inherits the listening socket's receive buffer.
    if (!TcpSockets::setReceiveBuffer(m_listener.socketDescriptor(), KernelReceiveBuffer))
        qCWarning(lcPbx) << "the receive buffer of the listening socket cannot be made small";
    qCInfo(lcPbx) << "listening on port" << port << "for" << settings().PBX_IPAddress;
    if (!m_inSession)
        setState(PbxLinkState::Listening, QStringLiteral("PABX listening on port %1").arg(port));
}

void PbxLink::stopListening() {
    if (m_listenMode)
        closeAccepted();
    if (m_listener.isListening())
        m_listener.close();
}

void PbxLink::onNewConnection() {
    while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
        const QHostAddress peer = socket->peerAddress();
        if (!m_listenMode || !samePeer(peer, settings().PBX_IPAddress)) {
            // Only the PABX named in the settings may deliver records.
            ReportError(kErrorSource, QStringLiteral("connection from %1 refused").arg(peer.toString()),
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
        connect(socket, &QTcpSocket::bytesWritten, this, &PbxLink::onBytesWritten);
        connect(socket, &QTcpSocket::disconnected, this, &PbxLink::onAcceptedDisconnected);
        m_sessionAddress = settings().PBX_IPAddress;
        m_sessionPort = settings().PBX_Port;
        guarded(kErrorSource, "IdTelnet_PBX_TCPIPConnected", [this] { connectionMade(); });
        // Bytes that came with the connection.
        if (socket->bytesAvailable() > 0)
            onReadyRead();
    }
}

void PbxLink::onAcceptedDisconnected() {
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket || socket != m_accepted)
        return;
    guarded(kErrorSource, "IdTelnet_PBX_TCPIPDisconnected", [this] { connectionEnded(); });
    socket->disconnect(this);
    socket->deleteLater();
    m_accepted = nullptr;
    if (!m_stopped && settings().PBX_Communicate && m_listenMode && m_listener.isListening())
        setState(PbxLinkState::Listening,
                 QStringLiteral("PABX listening on port %1").arg(m_listener.serverPort()));
}

void PbxLink::closeAccepted() {
    if (!m_accepted)
        return;
    drainConnection(DrainLimit, DrainPoll);
    // The PABX may have closed the connection meanwhile.
    if (!m_accepted)
        return;
    QTcpSocket* socket = m_accepted.data();
    readAvailable(true);
    connectionEnded();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    m_accepted = nullptr;
}

void PbxLink::drainConnection(Ms limit, Ms poll) {
    const QPointer<QTcpSocket> socket = activeSocket();
    if (!socket || !m_inSession || m_sendingClosed || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Everything is taken now, whether or not the record store takes more:
    // rows it refuses wait, and at a stop go to the rescue file.
    socket->setReadBufferSize(0);
    const qintptr fd = socket->socketDescriptor();
    TcpSockets::setReceiveBuffer(fd, int(SocketReadBuffer));
    // What the session still had to say goes out, then the end of the
    // link's side: an exchange that reads it closes its own side once its
    // last line has gone.
    socket->flush();
    m_sendingClosed = true;
    const bool halfClosed = TcpSockets::shutdownSending(fd);
    QDeadlineTimer deadline(limit);
    QElapsedTimer quiet;
    quiet.start();
    while (socket && m_inSession && socket->state() == QAbstractSocket::ConnectedState &&
           !deadline.hasExpired()) {
        readAvailable(true);
        if (socket->waitForReadyRead(int(poll.count()))) {
            quiet.restart();
            continue;
        }
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            break;
        if (TcpSockets::unreadBytes(fd) > 0 || socket->bytesAvailable() > 0) {
            quiet.restart();
            continue;
        }
        // Without the end of the stream sent, nothing tells the PABX to
        // close: what the system holds has been read, and that is all.
        if (!halfClosed || quiet.elapsed() >= DrainQuiet.count())
            break;
    }
    if (socket)
        readAvailable(true);
}

// ---------------------------------------------------------------------------
// Connections

void PbxLink::connectionMade() {
    m_connectTimer.stop();
    m_reconnectTimer.stop();
    m_inSession = true;
    m_closePending = false;
    m_sendingClosed = false;
    m_connectedSince = m_context.clock.now();
    if (QTcpSocket* socket = activeSocket())
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_context.view.setPanel(Panel::PbxLink, QStringLiteral("Online"));
    m_context.view.setLabel(kLastPabxLabel,
                            Formats::weekdayFirst(m_context.clock.now()) + QStringLiteral(" -->"));
    // The settings of the last start; a change applied since waits for the
    // next connection.
    m_session.connected(m_sessionAddress, m_sessionPort, now());
    qCInfo(lcPbx) << "connected to" << m_sessionAddress << m_sessionPort;
    pace();
}

void PbxLink::connectionEnded() {
    if (!m_inSession)
        return;
    // Whatever the socket still holds belongs to this connection.
    readAvailable(true);
    m_inSession = false;
    m_closePending = false;
    m_connectedSince = {};
    const bool paused = m_readingPaused;
    m_readingPaused = false;
    if (paused)
        qCInfo(lcPbx) << "reading resumed";
    m_context.records.beginCaptureBatch();
    try {
        m_session.disconnected(now());
    } catch (...) {
        m_context.records.endCaptureBatch();
        showBlock();
        throw;
    }
    m_context.records.endCaptureBatch();
    showBlock();
    m_context.view.setPanel(Panel::PbxLink, QStringLiteral("Offline"));
    m_context.view.setLabel(kLastPabxLabel,
                            Formats::weekdayFirst(m_context.clock.now()) + QStringLiteral(" <--"));
    qCInfo(lcPbx) << "disconnected from" << m_sessionAddress << m_sessionPort << "after"
                  << m_session.sessionCount() << "lines";
    if (!m_listenMode && !settings().PBX_Communicate && !m_stopped)
        setState(PbxLinkState::Off, QStringLiteral("PABX link off"));
    pace();
}

void PbxLink::closeRequested() {
    // The session asks from within a call that is still running: the close
    // follows once it has returned.
    if (m_closePending)
        return;
    m_closePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            guarded(kErrorSource, "IdTelnet_PBX_TCPIPDisconnected", [this] {
                if (!m_closePending)
                    return;
                m_closePending = false;
                if (m_listenMode) {
                    if (m_accepted) {
                        QTcpSocket* socket = m_accepted.data();
                        connectionEnded();
                        socket->disconnect(this);
                        socket->abort();
                        socket->deleteLater();
                        m_accepted = nullptr;
                    }
                    return;
                }
                // What the socket already holds is handed on before the
                // close throws it away (a drop for silence or for not
                // reading may come while records arrive).
                readAvailable(true);
                m_client.abort();
                // A socket that was no longer connected said nothing.
                connectionEnded();
            });
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Receiving

void PbxLink::onReadyRead() {
    guarded(kErrorSource, "IdTelnet_PBX_TCPIPDataAvailable", [this] {
        readAvailable(false);
        pace();
    });
}

void PbxLink::onBytesWritten() {
    guarded(kErrorSource, "IdTelnet_PBX_TCPIPDataAvailable", [this] { reportOutput(); });
}

void PbxLink::reportOutput() {
    QTcpSocket* socket = activeSocket();
    if (!socket || !m_inSession)
        return;
    m_session.outputWaiting(socket->bytesToWrite(), now());
}

void PbxLink::holdBack(bool held) {
    if (held == m_readingPaused)
        return;
    m_readingPaused = held;
    QTcpSocket* socket = activeSocket();
    // A small buffer here while refused: the PABX is held back by TCP (the
    // system's small receive window) instead of its lines piling up here.
    if (socket)
        socket->setReadBufferSize(held ? HeldReadBuffer : SocketReadBuffer);
    if (held)
        qCInfo(lcPbx) << "reading paused: call records wait to be written";
    else
        qCInfo(lcPbx) << "reading resumed";
}

void PbxLink::feed(const QByteArray& raw) {
    // The lines of one block are stored together, with one commit.
    CallRecordStore& records = m_context.records;
    records.beginCaptureBatch();
    try {
        m_session.received(raw, now());
        // Answers the exchange does not take are counted, not piled up.
        reportOutput();
    } catch (...) {
        records.endCaptureBatch();
        showBlock();
        throw;
    }
    records.endCaptureBatch();
    showBlock();
}

void PbxLink::showBlock() {
    for (const QByteArray& line : std::as_const(m_rawView))
        m_context.records.Add_RawView_Line(line);
    m_rawView.clear();
}

void PbxLink::readAvailable(bool force) {
    QTcpSocket* socket = activeSocket();
    if (!socket || m_reading || !m_inSession)
        return;
    m_reading = true;
    try {
        while (socket->bytesAvailable() > 0 && (force || !m_closePending)) {
            if (!force && !m_context.records.acceptsMore()) {
                holdBack(true);
                break;
            }
            if (!force)
                holdBack(false);
            const QByteArray raw = socket->read(ReadChunk);
            if (raw.isEmpty())
                break;
            feed(raw);
        }
        if (!force && m_readingPaused && socket->bytesAvailable() == 0 && m_context.records.acceptsMore())
            holdBack(false);
    } catch (...) {
        m_reading = false;
        throw;
    }
    m_reading = false;
}

// ---------------------------------------------------------------------------
// Ticks

void PbxLink::tick() {
    if (m_readingPaused && m_context.records.acceptsMore())
        readAvailable(false);
    // A login found good hands on the lines it held.
    m_context.records.beginCaptureBatch();
    try {
        m_session.tick(now());
    } catch (...) {
        m_context.records.endCaptureBatch();
        showBlock();
        throw;
    }
    m_context.records.endCaptureBatch();
    showBlock();
    pace();
}

void PbxLink::switchTimers(bool run) {
    m_timersOn = run;
    if (!run) {
        m_keepAliveTimer.stop();
        m_rxBufferTimer.stop();
        m_silenceTimer.stop();
        return;
    }
    m_rxBufferTimer.start();
    if (!m_keepAliveTimer.isActive())
        m_keepAliveTimer.start();
}

void PbxLink::pace() {
    if (!m_timersOn)
        return;
    // Receiving and taking lines: the socket's arrivals drive the reading.
    // Logging in, checking a login, held back, closing or waiting for the
    // next connection: the receive timer ticks.
    const bool atRest = m_inSession && !m_readingPaused && !m_closePending &&
                        m_session.phase() == PbxSession::Phase::Receiving;
    if (!atRest) {
        m_silenceTimer.stop();
        if (!m_rxBufferTimer.isActive())
            m_rxBufferTimer.start();
        return;
    }
    m_rxBufferTimer.stop();
    const Ms due = m_session.silenceDue();
    if (due.count() == 0) {
        m_silenceTimer.stop();
        return;
    }
    // Lines coming in move the limit on; the watch looks when the earlier
    // limit comes and sets itself again from there.
    if (!m_silenceTimer.isActive())
        m_silenceTimer.start(std::max<qint64>(0, (due - now()).count()) + 1);
}

void PbxLink::Timer_PBX_TCPIPUnpack_RxBufferTimer() {
    tick();
}

void PbxLink::Timer_VT50_TCPIP_KeepAliveTimer() {
    tick();
}

// ---------------------------------------------------------------------------
// The stop

void PbxLink::drainForStop(std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    m_stopped = true;
    m_session.stop();
    m_reconnectTimer.stop();
    m_connectTimer.stop();
    QTcpSocket* socket = activeSocket();
    if (socket) {
        // A connection the PABX has already accepted may bring lines before
        // the link has seen it made.
        if (socket->state() == QAbstractSocket::ConnectingState)
            socket->waitForConnected(int(std::min<qint64>(limit.count(), 200)));
        if (socket->state() == QAbstractSocket::ConnectedState && !m_inSession)
            connectionMade();
        // Everything the PABX has let go of is read and handed on; rows the
        // database refuses are kept for the rescue file.
        drainConnection(limit, poll);
        readAvailable(true);
        if (m_listenMode) {
            closeAccepted();
        } else {
            connectionEnded();
            m_client.abort();
        }
    }
    m_listener.close();
    setState(PbxLinkState::Off, QStringLiteral("PABX link off"));
}
