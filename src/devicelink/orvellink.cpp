#include "devicelink/orvellink.h"

#include "core/guarded.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "core/statusview.h"
#include "storage/audit.h"
#include "storage/callrecordstore.h"
#include "storage/records.h"

#include <QSerialPort>
#include <QTcpSocket>
#include <algorithm>
#include <array>
#include <utility>

namespace {
const QString kForm = QStringLiteral("frmMain");
} // namespace

OrvelLink::OrvelLink(const OrvelLinkContext& context) : m_context(context), m_session(context.clock) {
    m_hostSerial = std::make_unique<SerialOrvelPort>(m_context.serial);
    m_hostTcp = std::make_unique<TcpOrvelPort>(m_context.tcp);
    connect(&m_context.serial, &QSerialPort::readyRead, this, &OrvelLink::portDataAvailable);
    connect(&m_context.tcp, &QTcpSocket::readyRead, this, &OrvelLink::portDataAvailable);

    OrvelSession::Outputs out;
    out.record = [this](const QByteArray& line) { storeDeviceRecord(line); };
    out.rawViewLine = [this](const QByteArray& line) { m_context.records.Add_RawView_Line(line); };
    out.deviceSilent = [this] { emit deviceSilent(); };
    out.switchPolls = [this](bool run) { Set_Buff_PollTimers(run); };
    out.clearBufferDropped = [this] {
        m_context.messages.warning(QStringLiteral(
            "The Clear Buffer command could not be sent to the buffer device and has been dropped.\r\n"
            "The records in the device are kept. Give the command again if it is still wanted."));
    };
    out.panel = [this](int index, const QString& text) { m_context.view.setPanel(index, text); };
    out.label = [this](const QString& name, const QString& text) { m_context.view.setLabel(name, text); };
    out.audit = [this](int id, const QString& text) { m_context.audit.WriteAudit(id, text); };
    m_session.setOutputs(std::move(out));

    setupGuardedTimer(m_unpackTxCue, "Timer_Unpack_TxCue", 50, this, &OrvelLink::transmitTick);
    setupGuardedTimer(m_unpackRxBuffer, "Timer_Unpack_RxBuffer", 50, this, &OrvelLink::receiveTick);
    setupGuardedTimer(m_status, "Timer_Status", 500, this, &OrvelLink::Timer_StatusTimer);
    setupGuardedTimer(m_getRecords, "Timer_GetRecords", 85, this, &OrvelLink::Timer_GetRecordsTimer);
    setupGuardedTimer(m_tcpUnpackTxCue, "Timer_TCPUnpack_TxCue", 50, this, &OrvelLink::transmitTick);
    setupGuardedTimer(m_tcpUnpackRxBuffer, "Timer_TCPUnpack_RxBuffer", 50, this, &OrvelLink::receiveTick);
}

OrvelLink::~OrvelLink() {
    stopTimers();
}

// ---- Ports ------------------------------------------------------------------

void OrvelLink::setSerialPort(OrvelPort* port) {
    m_serialOverride = port;
}
void OrvelLink::setTcpPort(OrvelPort* port) {
    m_tcpOverride = port;
}
OrvelPort* OrvelLink::port() const {
    if (m_transport == OrvelTransport::Tcp)
        return m_tcpOverride ? m_tcpOverride : m_hostTcp.get();
    return m_serialOverride ? m_serialOverride : m_hostSerial.get();
}

// ---- Receive ----------------------------------------------------------------

qint64 OrvelLink::takeFromPort(OrvelPort* from) {
    if (!from)
        return 0;
    // Only what fits: the rest waits in the port's own buffer for the next pass.
    const qint64 want = std::min<qint64>(from->bytesAvailable(), m_session.receiveRoom());
    if (want <= 0)
        return 0;
    QByteArray bytes(want, Qt::Uninitialized);
    const qint64 got = from->read(bytes.data(), want);
    if (got < 0) {
        ReportError(kForm, from->errorString(),
                    m_transport == OrvelTransport::Tcp ? QStringLiteral("IdTelnet1DataAvailable Exception ?")
                                                       : QStringLiteral("TriggerAvail Exception ?"));
        return 0;
    }
    bytes.truncate(got);
    m_session.feed(bytes);
    return got;
}

void OrvelLink::receive(bool tick) {
    OrvelPort* from = port();
    CallRecordStore& records = m_context.records;
    // The records cut from these bytes are committed together, before this
    // returns: a record is on disk as soon as its last byte has come in.
    records.beginCaptureBatch();
    qint64 got = takeFromPort(from);
    // A pass without new bytes counts towards giving up a frame cut short,
    // so only the unpack tick makes one.
    if (got > 0 || tick)
        m_session.unpackTick();
    // More than the ring holds came at once: the rest in further passes.
    for (int round = 1; got > 0 && round < MaxPassesPerRead && from && from->bytesAvailable() > 0; ++round) {
        got = takeFromPort(from);
        if (got > 0)
            m_session.unpackTick();
    }
    records.endCaptureBatch();
    if (!m_fetchStopped && m_session.fetchOnward(records.acceptsMore(), m_context.cloud.Tevrin_Cloud))
        sendOutgoing();
    pace();
}

void OrvelLink::portDataAvailable() {
    receive(false);
}

void OrvelLink::receiveTick() {
    // Bytes that did not fit when they arrived come in now.
    receive(true);
    OrvelPort* from = port();
    const bool atRest = m_session.receiveAtRest() && !(from && from->bytesAvailable() > 0);
    rest(m_unpackRxBuffer, atRest);
    rest(m_tcpUnpackRxBuffer, atRest);
}

// ---- Commands ---------------------------------------------------------------

bool OrvelLink::Queue_Orvel_Command(const QByteArray& frame) {
    const bool queued = m_session.Queue_Orvel_Command(frame);
    pace();
    return queued;
}

bool OrvelLink::Queue_Clear_Buffer() {
    const bool queued = m_session.Queue_Clear_Buffer();
    pace();
    return queued;
}

void OrvelLink::Restart_Orvel_Link() {
    m_session.Restart_Orvel_Link();
    m_outBufferFullShown = false;
    pace();
}

void OrvelLink::Set_Buff_PollTimers(bool enabled) {
    for (QTimer* t : {&m_status, &m_getRecords}) {
        if (enabled)
            switchOn(*t);
        else
            switchOff(*t);
    }
    pace();
}

// ---- Timers at rest -----------------------------------------------------------

void OrvelLink::switchOn(QTimer& timer) {
    m_switchedOn.insert(&timer);
    if (!timer.isActive())
        timer.start();
}

void OrvelLink::switchOff(QTimer& timer) {
    m_switchedOn.remove(&timer);
    timer.stop();
}

void OrvelLink::rest(QTimer& timer, bool atRest) {
    if (atRest && timer.isActive())
        timer.stop();
}

void OrvelLink::pace() {
    // Wakes every timer switched on whose machine has work; a timer rests
    // only at its own tick (see rest()), so one switched on ticks at least
    // once.
    OrvelPort* from = port();
    const bool transmitWork = !m_session.transmitAtRest();
    const bool receiveWork = !m_session.receiveAtRest() || (from && from->bytesAvailable() > 0);
    const bool recordsWork = !m_session.recordsAtRest(m_context.cloud.Tevrin_Cloud);
    for (const auto& [timer, work] :
         {std::pair{&m_unpackTxCue, transmitWork}, std::pair{&m_tcpUnpackTxCue, transmitWork},
          std::pair{&m_unpackRxBuffer, receiveWork}, std::pair{&m_tcpUnpackRxBuffer, receiveWork},
          std::pair{&m_getRecords, recordsWork}})
        if (work && isSwitchedOn(*timer) && !timer->isActive())
            timer->start();
}

void OrvelLink::switchDeviceTimers(bool tcp, bool on) {
    if (on)
        useTransport(tcp ? OrvelTransport::Tcp : OrvelTransport::Serial);
    const auto timers =
        tcp ? std::array<QTimer*, 4>{&m_tcpUnpackRxBuffer, &m_tcpUnpackTxCue, &m_getRecords, &m_status}
            : std::array<QTimer*, 4>{&m_unpackTxCue, &m_unpackRxBuffer, &m_status, &m_getRecords};
    for (QTimer* timer : timers) {
        if (!on)
            switchOff(*timer);
        else
            switchOn(*timer);
    }
}

void OrvelLink::stopAsking() {
    for (QTimer* t : {&m_status, &m_getRecords, &m_unpackTxCue, &m_tcpUnpackTxCue})
        switchOff(*t);
}

void OrvelLink::stopReceiveTimers() {
    switchOff(m_unpackRxBuffer);
    switchOff(m_tcpUnpackRxBuffer);
}

void OrvelLink::stopTimers() {
    stopAsking();
    stopReceiveTimers();
}

// ---- Transmit ---------------------------------------------------------------

void OrvelLink::transmitTick() {
    if (m_session.transmitTick())
        sendOutgoing();
    pace();
    rest(m_unpackTxCue, m_session.transmitAtRest());
    rest(m_tcpUnpackTxCue, m_session.transmitAtRest());
}

void OrvelLink::sendOutgoing() {
    OrvelPort* to = port();
    if (!to || !to->isOpen())
        return;
    const bool serial = m_transport == OrvelTransport::Serial;
    const QByteArray chunk = m_session.takeOutgoing(to->writeRoom());
    if (!chunk.isEmpty() && !to->write(chunk))
        ReportError(kForm, to->errorString(),
                    serial ? QStringLiteral("Send_TxBuffer_ComPort()")
                           : QStringLiteral("Send_TxBuffer_TCP()"));
    if (m_session.hasOutgoing()) {
        // No room left in the port: the rest goes out with the next drain.
        if (!m_outBufferFullShown && serial)
            m_context.messages.error(QStringLiteral("Error... No Space in ApdComPort1.OutBuffer Size."));
        m_outBufferFullShown = true;
    } else {
        m_outBufferFullShown = false;
    }
}

void OrvelLink::Timer_StatusTimer() {
    m_session.statusTick();
    pace();
}

void OrvelLink::Timer_GetRecordsTimer() {
    // While the platform is disabled nothing is fetched: the records stay in
    // the device until it is enabled again.
    m_session.recordTick(m_context.records.acceptsMore(), m_context.cloud.Tevrin_Cloud);
    pace();
    rest(m_getRecords, m_session.recordsAtRest(m_context.cloud.Tevrin_Cloud));
}

// ---- Records ----------------------------------------------------------------

void OrvelLink::storeDeviceRecord(const QByteArray& line) {
    if (m_context.recordTaken)
        m_context.recordTaken();
    CallRecordStore& records = m_context.records;
    if (m_context.cloud.Tevrin_Cloud) {
        records.Save_Record_CloudData(line);
        return;
    }
    // The fetch asks for nothing while the platform is disabled, so this is
    // a record that was on its way when the platform was switched off. The
    // device has let go of it: keep it.
    qCWarning(lcDeviceLink) << "record arrived while the platform is disabled; stored so that it is not lost";
    records.Save_Record_CloudData(line);
}
