/*
 * Runs the buffer-device protocol as three tick-driven machines over shared state. The transmit
 * machine moves the head of TxCue into TxBuffer, waits for its reply and resends it up to MaxSends
 * times. The status poll counts ticks and then queues a status request. The record fetch asks for
 * one record at a time while RecordsToFetch lasts. Received bytes go into RxBuffer, the unpacker
 * cuts frames and Process_Orvel_Reply decodes them, hands records out through the m_out callbacks
 * and clears InFlight.awaitingReply so the transmit machine can advance. Busy flags keep a tick
 * from re-entering its own machine.
 */
#include "devicelink/orvelsession.h"

#include "core/clock.h"
#include "core/formats.h"
#include "core/logging.h"
#include "core/statusview.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

const QString kErrorSource = QStringLiteral("frmMain");

// The value of a "KEY value" item: everything after the key's first
// occurrence up to the next comma or the end. False when the key is absent.
bool itemValue(const QString& payload, const QString& key, QString* value) {
    // The key matches its first occurrence anywhere in the payload, not only at the start of an
    // item.
    const qsizetype at = payload.indexOf(key);
    if (at < 0)
        return false;
    const qsizetype start = at + key.size();
    const qsizetype comma = payload.indexOf(QLatin1Char(','), start);
    *value = payload.mid(start, comma < 0 ? -1 : comma - start);
    return true;
}

// Clears a flag when a pass ends, however it ends.
class FlagGuard {
public:
    // The flag is raised on construction, so a nested call that checks it during the pass returns
    // at once.
    explicit FlagGuard(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagGuard() { m_flag = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& m_flag;
};

} // namespace

OrvelSession::OrvelSession(const Clock& clock) : m_clock(clock) {
    // Frames the unpacker drops come back through this sink, where they are counted, logged and
    // shown in the raw view.
    m_unpacker.setBrokenSink(
        [this](const QByteArray& bytes, const QString& reason) { reportBrokenFrame(bytes, reason); });
}

OrvelSnapshot OrvelSession::snapshot() const {
    OrvelSnapshot s;
    s.TxState = TxState;
    // Walks the ring from ReadPos to WritePos and wraps after TopPosition to 0, so queued lists
    // the pending commands oldest first, with the head included while it awaits its reply.
    for (int pos = TxCue.ReadPos; pos != TxCue.WritePos; pos = pos >= OrvelTxCue::TopPosition ? 0 : pos + 1)
        s.queued << TxCue.slot(pos);
    s.InFlight = InFlight;
    s.outgoingBytes = TxBuffer.used();
    s.receivedBytes = RxBuffer.used();
    s.StatusState = StatusState;
    s.StatusTickCount = StatusTickCount;
    s.RecordsState = RecordsState;
    s.RecordWaitTicks = RecordWaitTicks;
    s.RecordsToFetch = RecordsToFetch;
    s.Buff_Model = Buff_Model;
    s.Buff_DateTime = Buff_DateTime;
    s.BufferRecordCount = BufferRecordCount;
    s.PowerSource = PowerSource;
    s.BufferPercentFull = BufferPercentFull;
    s.Buff_LAN_Report = Buff_LAN_Report;
    return s;
}

void OrvelSession::rawViewLine(const QByteArray& line) const {
    if (m_out.rawViewLine)
        m_out.rawViewLine(line);
}

void OrvelSession::panel(int index, const QString& text) const {
    if (m_out.panel)
        m_out.panel(index, text);
}

// ---- Receive ----------------------------------------------------------------

int OrvelSession::feed(const QByteArray& bytes) {
    // Only the bytes that fit are logged and counted. The return value tells the caller how many
    // were taken.
    const int stored = RxBuffer.put(bytes.constData(), static_cast<int>(bytes.size()));
    qCDebug(lcDeviceLinkFrames) << "rx" << bytes.left(stored).toHex(' ');
    return stored;
}

void OrvelSession::unpackTick() {
    // A reply handler that leads back here mid-pass returns without unpacking, so two passes never
    // work on the ring at once.
    if (UnpackBusy)
        return;
    FlagGuard busy(UnpackBusy);
    m_unpacker.unpackPass(RxBuffer, [this](const QString& code, const QByteArray& payload) {
        // An exception from one reply is reported and caught here, so it does not leave the unpack
        // pass.
        try {
            Process_Orvel_Reply(code, payload);
        } catch (const std::exception& e) {
            ReportError(kErrorSource, QString::fromLocal8Bit(e.what()),
                        QStringLiteral("Process_Orvel_Reply()"));
        }
    });
}

void OrvelSession::Reset_Orvel_Frame() {
    m_unpacker.Reset_Orvel_Frame();
}

namespace {
// Whether bytes from the device may carry the SMDR logon password: the
// settings reply reports it, and the password command carries it.
bool mayHoldPassword(const QByteArray& bytes) {
    // As in frames built by Build_Orvel_LAN_Parm, the command code is byte 3. Shorter frames get 0
    // and rely on the text check.
    const quint8 code = bytes.size() > 3 ? static_cast<quint8>(bytes.at(3)) : 0;
    return code == Orvel::SettingsRequest || code == 0xA0 || bytes.contains("PASSWORD");
}
} // namespace

void OrvelSession::reportBrokenFrame(const QByteArray& bytes, const QString& reason) {
    ++m_brokenFrames;
    if (bytes.size() <= 1) {
        // A lone start byte among noise: nothing was lost with it.
        qCDebug(lcDeviceLink) << "stray start byte skipped";
        return;
    }
    // One test decides both the error text and the raw-view line, so a frame that may hold the
    // password is shown as a size only in both places.
    const bool secret = mayHoldPassword(bytes);
    const QString shown =
        secret ? QStringLiteral("%1 bytes of a settings frame, not shown").arg(bytes.size())
               : QStringLiteral("%1 bytes: %2").arg(bytes.size()).arg(QString::fromLatin1(bytes.toHex(' ')));
    ReportError(kErrorSource,
                QStringLiteral("broken frame from the buffer device (%1): %2").arg(reason, shown),
                QStringLiteral("Unpack_Orvel_Frame(): frame dropped"));
    rawViewLine(secret ? QByteArrayLiteral(" {X} settings frame dropped")
                       : QByteArrayLiteral(" {X}") + bytes.mid(4));
}

// ---- Commands ---------------------------------------------------------------

QByteArray OrvelSession::Build_Orvel_Status_Request() {
    return Orvel::BuildFrame(Orvel::StatusRequest);
}
QByteArray OrvelSession::Build_Orvel_Settings_Request() {
    return Orvel::BuildFrame(Orvel::SettingsRequest);
}
QByteArray OrvelSession::Build_Orvel_Clear_Buffer() {
    return Orvel::BuildFrame(Orvel::ClearBuffer);
}
QByteArray OrvelSession::Build_Orvel_Next_Record() {
    return Orvel::BuildFrame(Orvel::NextRecord);
}

QByteArray OrvelSession::Build_Orvel_LAN_Parm(int type, const QString& value) {
    const quint8 code = Orvel::LanParmCode(type);
    // A type with no code gets an empty frame back after the error is reported.
    if (code == 0) {
        ReportError(kErrorSource, QStringLiteral("unknown LAN parameter type %1").arg(type),
                    QStringLiteral("Build_Orvel_LAN_Parm(): Exception"));
        return {};
    }
    const QByteArray bytes = value.toLatin1();
    QByteArray frame;
    frame.append(Orvel::StartByte);
    frame.append('\0');
    // Only the low byte of the payload length is kept, so a 300-byte value would be marked 44.
    frame.append(static_cast<char>(bytes.size() % 256));
    frame.append(static_cast<char>(code));
    frame.append(bytes);
    // The checksum covers everything appended so far and becomes the last byte.
    frame.append(static_cast<char>(Calc_Orvel_Checksum(frame)));
    return frame;
}

QByteArray OrvelSession::Build_Orvel_Set_BufferDateTime() const {
    const QDateTime now = m_clock.now();
    // An invalid clock yields an empty frame instead of a set-clock frame built from it.
    if (!now.isValid()) {
        ReportError(kErrorSource, QStringLiteral("the PC clock gives no valid date-time"),
                    QStringLiteral("Build_Orvel_Set_BufferDateTime(): Exception"));
        return {};
    }
    return Orvel::BuildFrame(Orvel::SetClock, Orvel::SetClockDigits(now));
}

namespace {
// A command as the logs name it: its code and length, never its payload (a
// LAN parameter frame may carry the device's SMDR password).
QString describeCommand(const QByteArray& frame) {
    // The code sits at the same position commandCode() reads. -1 marks a frame too short to carry
    // one and is shown as "?".
    const int code = frame.size() > 3 ? static_cast<quint8>(frame.at(3)) : -1;
    // For example, code 10 in a 5-byte frame logs as "command 0A (5 bytes)".
    return QStringLiteral("command %1 (%2 bytes)")
        .arg(code < 0 ? QStringLiteral("?")
                      : QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper())
        .arg(frame.size());
}

// Hex dump of a frame for the low-level log, with the password frame's
// payload left out.
QByteArray dumpCommand(const QByteArray& frame) {
    // The first four bytes, through the code, stay in the dump.
    if (frame.size() > 3 && static_cast<quint8>(frame.at(3)) == Orvel::LanParmCode(8))
        return frame.left(4).toHex(' ') + " <password withheld>";
    return frame.toHex(' ');
}
} // namespace

bool OrvelSession::Queue_Orvel_Command(const QByteArray& frame) {
    // push fails when the ring has no free slot. The refused command is named by code and length
    // only.
    if (!TxCue.push(frame)) {
        ReportError(kErrorSource,
                    QStringLiteral("command queue full (%1 commands waiting); %2 refused")
                        .arg(TxCue.count())
                        .arg(describeCommand(frame)),
                    QStringLiteral("Queue_Orvel_Command()"));
        return false;
    }
    // An oversized frame is still accepted. The warning records that only SlotBytes of it are
    // kept.
    if (frame.size() > OrvelTxCue::SlotBytes)
        qCWarning(lcDeviceLink).noquote()
            << describeCommand(frame) << "cut to" << OrvelTxCue::SlotBytes << "bytes";
    return true;
}

void OrvelSession::Clear_TxCue() {
    TxCue.clear();
}

void OrvelSession::Reset_Orvel_Link() {
    // All three machines return to their starting states and their busy flags drop, so each one's
    // next tick starts afresh.
    TxState = OrvelTxState::Idle;
    StatusState = OrvelStatusState::Counting;
    RecordsState = OrvelRecordsState::Idle;
    TxBusy = false;
    StatusBusy = false;
    RecordsBusy = false;
    // An answer still awaited stays awaited; only the count of sends restarts.
    InFlight.timeouts = 0;
    Reset_Orvel_Frame();
}

bool OrvelSession::Queue_Clear_Buffer() {
    // The polls are switched off only once the command is queued. The BufferCleared reply switches
    // them back on in Process_Orvel_Reply.
    if (!Queue_Orvel_Command(Build_Orvel_Clear_Buffer()))
        return false;
    if (m_out.switchPolls)
        m_out.switchPolls(false);
    return true;
}

bool OrvelSession::transmitTick() {
    // TxBusy is raised only inside the Send step, so this stops a nested tick during it.
    if (TxBusy)
        return false;
    switch (TxState) {
    case OrvelTxState::Idle:
        // Idle only moves to Send, and the command goes into the buffer on the following tick.
        if (!TxCue.isEmpty())
            TxState = OrvelTxState::Send;
        return false;
    case OrvelTxState::Send: {
        FlagGuard busy(TxBusy);
        // The read position stays: a resend sends the same command.
        const QByteArray& command = TxCue.head();
        // A command that does not fit stays out of the buffer, but the machine still goes on to
        // await a reply, and the timeout leads to another send.
        if (TxBuffer.freeSpace() < command.size()) {
            // The drain is stalled; the command goes out on its next send.
            ReportError(kErrorSource, QStringLiteral("transmit buffer full"),
                        QStringLiteral("Timer_Unpack_TxCueTimer()"));
        } else {
            TxBuffer.put(command.constData(), static_cast<int>(command.size()));
            qCDebug(lcDeviceLinkFrames) << "tx" << dumpCommand(command);
            // Marks a next-record request as open, so its Record reply is never taken for a
            // repeated frame.
            if (commandCode(command) == Orvel::NextRecord)
                m_recordRequestOpen = true;
        }
        // InFlight keeps the head for matching replies and for the give-up log.
        InFlight.frame = command;
        InFlight.awaitingReply = true;
        TxState = OrvelTxState::AwaitReply;
        // Whatever waits in the transmit buffer goes out now.
        return true;
    }
    case OrvelTxState::AwaitReply:
        // The reply has cleared awaitingReply, so the head leaves the queue now, one tick after
        // its answer.
        if (!InFlight.awaitingReply) {
            InFlight.waitedTicks = 0;
            TxCue.advance();
            TxState = OrvelTxState::Done;
        } else if (++InFlight.waitedTicks >= ReplyWaitTicks) {
            InFlight.waitedTicks = 0;
            ++InFlight.timeouts;
            if (InFlight.timeouts >= MaxSends) {
                TxState = OrvelTxState::GivenUp;
                qCWarning(lcDeviceLink).noquote()
                    << "no answer to" << describeCommand(InFlight.frame) << "after" << MaxSends
                    << "sends; the link is started again";
                if (m_out.deviceSilent)
                    m_out.deviceSilent();
            } else {
                TxState = OrvelTxState::Send;
            }
        }
        return false;
    case OrvelTxState::Done:
        // Done takes one more tick before Idle, so a queued command never goes out on the tick its
        // predecessor finished.
        TxBusy = false;
        TxState = OrvelTxState::Idle;
        InFlight.timeouts = 0;
        return false;
    case OrvelTxState::GivenUp:
    default:
        return false;
    }
}

QByteArray OrvelSession::takeOutgoing(qint64 maxBytes) {
    // Takes byte by byte until the buffer is empty or maxBytes is reached. A maxBytes of 0 yields
    // an empty chunk and leaves everything buffered.
    QByteArray chunk;
    while (!TxBuffer.isEmpty() && chunk.size() < maxBytes)
        chunk.append(TxBuffer.take());
    return chunk;
}

void OrvelSession::statusTick() {
    if (StatusBusy)
        return;
    switch (StatusState) {
    case OrvelStatusState::Counting:
        ++StatusTickCount;
        // A count already past StatusDueTick still reaches a request once it hits StatusForceTick.
        if (StatusTickCount == StatusDueTick || StatusTickCount >= StatusForceTick)
            StatusState = OrvelStatusState::RequestDue;
        break;
    case OrvelStatusState::RequestDue: {
        FlagGuard busy(StatusBusy);
        // AwaitReply is left only by a status reply in Decode_Buff_Status or by a link reset; no
        // tick here ends the wait.
        StatusState = OrvelStatusState::AwaitReply;
        Queue_Orvel_Command(Build_Orvel_Status_Request());
        // The count restarts at the request, so the next interval is measured from it.
        StatusTickCount = 0;
        break;
    }
    case OrvelStatusState::AwaitReply:
        break;
    default:
        StatusState = OrvelStatusState::Counting;
        break;
    }
}

void OrvelSession::recordTick(bool storageAcceptsMore, bool fetching) {
    // The panel shows status state, records state and wait ticks as three numbers joined by
    // dashes. It is updated on every tick, even a busy one.
    panel(Panel::DevicePoll, QStringLiteral("%1-%2-%3")
                                 .arg(stateNumber(StatusState))
                                 .arg(stateNumber(RecordsState))
                                 .arg(RecordWaitTicks));
    if (RecordsBusy)
        return;
    // While the platform is disabled nothing is fetched: the records stay in
    // the device until it is enabled again.
    switch (RecordsState) {
    case OrvelRecordsState::Idle:
        // A round starts only after a status report of a nonzero count while fetching, and
        // RecordsToFetch is fixed at that count for the round.
        if (BufferRecordCount != 0 && fetching) {
            RecordsToFetch = BufferRecordCount;
            RecordsState = OrvelRecordsState::RequestNext;
        }
        break;
    case OrvelRecordsState::RequestNext:
        requestNextRecord(storageAcceptsMore, fetching);
        break;
    case OrvelRecordsState::AwaitRecord:
        // For example, with a limit of 3 and the wait starting at 0, the counter reaches 3 on the
        // third tick and the fourth tick ends the round.
        if (RecordWaitTicks >= RecordWaitLimit) {
            RecordsState = OrvelRecordsState::RoundEnded;
            RecordWaitTicks = 0;
        } else {
            ++RecordWaitTicks;
        }
        break;
    // RoundEnded waits for the next status reply, which returns the machine to Idle.
    case OrvelRecordsState::RoundEnded:
        break;
    default:
        RecordsState = OrvelRecordsState::Idle;
        break;
    }
}

void OrvelSession::requestNextRecord(bool storageAcceptsMore, bool fetching) {
    // A record the device hands over cannot be asked for again: while any
    // received row still waits to be written, nothing more is asked.
    if (!storageAcceptsMore || RecordsBusy)
        return;
    FlagGuard busy(RecordsBusy);
    // With RecordsToFetch spent or fetching off, the round ends instead of asking again.
    if (RecordsToFetch > 0 && fetching) {
        RecordsState = OrvelRecordsState::AwaitRecord;
        Queue_Orvel_Command(Build_Orvel_Next_Record());
    } else {
        RecordsState = OrvelRecordsState::RoundEnded;
    }
}

bool OrvelSession::fetchRoundRunning() const {
    // RequestNext with nothing left is not counted as running, since its next step would only end
    // the round.
    return (RecordsState == OrvelRecordsState::RequestNext && RecordsToFetch > 0) ||
           RecordsState == OrvelRecordsState::AwaitRecord;
}

// Lets the read path send the next record request without waiting for the timers. It asks for the
// record, takes the transmit machine through the steps that wait for nothing, and sends at once;
// true means bytes now wait in TxBuffer.
bool OrvelSession::fetchOnward(bool storageAcceptsMore, bool fetching) {
    // TxBusy means a Send step is in progress, so nothing is advanced under it.
    if (!fetchRoundRunning() || TxBusy)
        return false;
    if (RecordsState == OrvelRecordsState::RequestNext)
        requestNextRecord(storageAcceptsMore, fetching);
    // The transmit machine's steps that wait for nothing, in one go.
    if (TxState == OrvelTxState::AwaitReply && !InFlight.awaitingReply) {
        InFlight.waitedTicks = 0;
        TxCue.advance();
        TxState = OrvelTxState::Done;
    }
    if (TxState == OrvelTxState::Done) {
        TxState = OrvelTxState::Idle;
        InFlight.timeouts = 0;
    }
    if (TxState == OrvelTxState::Idle && !TxCue.isEmpty())
        TxState = OrvelTxState::Send;
    // transmitTick is entered only in Send, where it buffers the head and returns true.
    return TxState == OrvelTxState::Send && transmitTick();
}

// ---- Replies ----------------------------------------------------------------

void OrvelSession::Process_Orvel_Reply(const QString& codeText, const QByteArray& payload) {
    qCDebug(lcDeviceLink) << "reply" << codeText << payload.size() << "bytes";
    bool ok = false;
    // The code arrives as hex text. Text that does not parse becomes Reply::Other, and with ok
    // false it still ends the wait of the command in flight.
    const int code = codeText.toInt(&ok, 16);
    const Orvel::Reply reply = ok ? Orvel::ReplyOf(code) : Orvel::Reply::Other;
    bool repeated = false;
    try {
        switch (reply) {
        case Orvel::Reply::Status:
            Decode_Buff_Status(payload);
            break;
        case Orvel::Reply::Settings:
            Decode_Buff_Settings(payload);
            break;
        case Orvel::Reply::BufferCleared:
            // Polls switched off by Queue_Clear_Buffer come back on here, and nothing is left to
            // fetch.
            if (m_out.switchPolls)
                m_out.switchPolls(true);
            RecordsToFetch = 0;
            break;
        case Orvel::Reply::Record: {
            // The open flag is read and cleared together, so only the first Record reply after a
            // request counts as requested.
            const bool requested = m_recordRequestOpen;
            m_recordRequestOpen = false;
            // A payload with no byte above 0x20, including an empty one, is taken as the device
            // having nothing.
            if (isEmptyRecord(payload)) {
                // The device has nothing to hand over: the round ends.
                qCInfo(lcDeviceLink) << "empty record reply: no record";
                RecordsToFetch = 0;
                RecordsState = OrvelRecordsState::RoundEnded;
                RecordWaitTicks = 0;
            } else if (!requested && payload == m_lastRecord) {
                // The same record again with no request open: a repeated
                // frame, already stored.
                qCWarning(lcDeviceLink) << "repeated record frame ignored";
                // A repeated frame is not stored, counted or shown, though it still answers the
                // command in flight below.
                repeated = true;
            } else {
                // Each stored record decrements RecordsToFetch and returns to RequestNext. A count
                // of 3 therefore asks three times, and the fourth request step ends the round.
                if (m_out.record)
                    m_out.record(payload);
                m_lastRecord = payload;
                --RecordsToFetch;
                RecordsState = OrvelRecordsState::RequestNext;
                RecordWaitTicks = 0;
            }
            break;
        }
        // NoRecord only closes the open request. The fetch machine stays in AwaitRecord until its
        // wait runs out.
        case Orvel::Reply::NoRecord:
            m_recordRequestOpen = false;
            break;
        case Orvel::Reply::Other:
            break;
        }
    } catch (const std::exception& e) {
        // A decoding error is reported here, and the raw view and in-flight matching below still
        // run.
        ReportError(kErrorSource, QString::fromLocal8Bit(e.what()),
                    QStringLiteral("Process_Orvel_Reply(%1)").arg(codeText));
    }

    // The raw view shows fixed markers for status and clear replies, and the payload only for a
    // new, nonempty record.
    if (reply == Orvel::Reply::Status)
        rawViewLine(QByteArrayLiteral(" {S}") + QByteArray(5, '\x06'));
    else if (reply == Orvel::Reply::BufferCleared)
        rawViewLine(QByteArrayLiteral(" {R}") + QByteArray(5, '\x05'));
    else if (reply == Orvel::Reply::Record && !isEmptyRecord(payload) && !repeated)
        rawViewLine(payload);

    // An accepted frame answers the command in flight, unless it is plainly
    // the device's answer to another kind of command.
    if (InFlight.awaitingReply && ok && !answersCommand(code, commandCode(InFlight.frame)))
        qCInfo(lcDeviceLink).noquote()
            << "unrequested frame" << codeText << "while waiting for" << describeCommand(InFlight.frame);
    else
        InFlight.awaitingReply = false;
}

int OrvelSession::commandCode(const QByteArray& frame) {
    // -1 for a frame too short to hold a code; answersCommand treats it as not named.
    return frame.size() > 3 ? static_cast<quint8>(frame.at(3)) : -1;
}

bool OrvelSession::answersCommand(int replyCode, int commandCode) {
    // The replies that name the command they answer.
    static constexpr int named[] = {Orvel::StatusRequest, Orvel::SettingsRequest, Orvel::ClearBuffer,
                                    Orvel::NextRecord};
    const auto isNamed = [](int code) {
        return std::find(std::begin(named), std::end(named), code) != std::end(named);
    };
    // For example, a status reply while a next-record request is in flight is named, differs and
    // so does not answer it. A code outside the list, or a command outside it, always counts as
    // answered.
    if (replyCode == commandCode || !isNamed(replyCode) || !isNamed(commandCode))
        return true;
    // "Nothing stored" answers a next-record request.
    return false;
}

bool OrvelSession::isEmptyRecord(const QByteArray& payload) {
    for (char c : payload)
        if (static_cast<quint8>(c) > 0x20)
            return false;
    // An empty payload also counts as empty, since the loop finds no byte above 0x20.
    return true;
}

void OrvelSession::Restart_Orvel_Link() {
    // A clear-buffer command still waiting from before is not sent now: it
    // would erase the records the device gathered meanwhile.
    // The head of the queue stays there until the tick after its answer; a
    // command the device has already answered is not dropped, it was done.
    const bool headAnswered = TxState == OrvelTxState::AwaitReply && !InFlight.awaitingReply;
    int first = TxCue.ReadPos;
    if (headAnswered && !TxCue.isEmpty())
        first = first >= OrvelTxCue::TopPosition ? 0 : first + 1;
    bool clearDropped = false;
    // Every command not yet answered is checked, so a clear-buffer anywhere in the queue is
    // reported.
    for (int pos = first; pos != TxCue.WritePos; pos = pos >= OrvelTxCue::TopPosition ? 0 : pos + 1)
        clearDropped = clearDropped || commandCode(TxCue.slot(pos)) == Orvel::ClearBuffer;
    if (clearDropped) {
        qCWarning(lcDeviceLink) << "clear-buffer command not sent before the link went down: dropped";
        if (m_out.clearBufferDropped)
            m_out.clearBufferDropped();
    }
    Clear_TxCue();
    while (!TxBuffer.isEmpty())
        TxBuffer.take();
    // Unlike Reset_Orvel_Link alone, this also drops an awaited answer, so no reply from before
    // the restart is matched to a new command.
    InFlight = OrvelCommandInFlight{};
    RecordWaitTicks = 0;
    m_recordRequestOpen = false;
    m_lastRecord.clear();
    // What was learnt of the device's checksums stays.
    Reset_Orvel_Link();
}

void OrvelSession::Decode_Buff_Status(const QByteArray& payload) {
    if (m_out.label)
        m_out.label(QStringLiteral("lblLabel_QXDActivity"),
                    Formats::weekdayFirst(m_clock.now()) + QStringLiteral(" -->"));
    // Any status reply ends the poll's wait and clears its busy flag, even one that was not asked
    // for.
    StatusState = OrvelStatusState::Counting;
    StatusBusy = false;
    // A finished round is released here, so the next record tick can start a round from the count
    // decoded below.
    if (RecordsState == OrvelRecordsState::RoundEnded) {
        RecordWaitTicks = 0;
        RecordsState = OrvelRecordsState::Idle;
    }

    const QString text = QString::fromLatin1(payload);
    QString value;
    if (itemValue(text, QStringLiteral("ID "), &value))
        Set_Buff_Model(value);
    static const std::pair<const char*, const char*> power[] = {
        {"POWER BATTERY", "Bat"}, {"POWER AC", "Pwr"}, {"POWER USB", "Usb"}, {"POWER INTERNAL", "Int"}};
    // Every key in the table is checked, so if several appear, the last match in this table wins.
    for (const auto& [key, shown] : power) {
        if (text.contains(QLatin1String(key))) {
            panel(Panel::PowerSource, QString::fromLatin1(shown));
            // key + 6 skips "POWER ", so PowerSource holds the word after it, such as "AC".
            PowerSource = QString::fromLatin1(key + 6);
        }
    }
    if (itemValue(text, QStringLiteral("PERCENTAGE "), &value)) {
        bool ok = false;
        // A value that does not parse after trimming leaves the previous percentage.
        const double percent = Formats::trimControls(value).toDouble(&ok);
        if (ok)
            BufferPercentFull = percent;
    }
    if (itemValue(text, QStringLiteral("RECORD "), &value)) {
        QString digits;
        // Only digits are kept, so "12\r" becomes 12.
        for (QChar c : value)
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                digits.append(c);
        bool ok = false;
        const int count = digits.toInt(&ok);
        if (ok) {
            BufferRecordCount = count;
            panel(Panel::RecordCount, QString::number(count));
        } else {
            // No digits, or too large: the count stays as it was.
            qCWarning(lcDeviceLink) << "record count not understood:" << value;
        }
    }
}

void OrvelSession::Decode_Buff_Settings(const QByteArray& payload) {
    const QString text = QString::fromLatin1(payload);
    QString value;
    if (itemValue(text, QStringLiteral("DATE_TIME "), &value)) {
        const QString dateTime = Formats::trimControls(value);
        // A value that is empty after trimming queues a set-clock command at once, with no
        // comparison.
        if (dateTime.isEmpty()) {
            Queue_Orvel_Command(Build_Orvel_Set_BufferDateTime());
        } else {
            Decode_Buff_DateTime(dateTime);
            Sync_Buff_DateTime();
        }
    }
    BuffLanReport& r = Buff_LAN_Report;
    const std::pair<const char*, QString*> fields[] = {
        {"DHCP_ENABLE ", &r.DHCP_Enable}, {"DHCP_IP ", &r.DHCP_IP},
        {"LOCAL_IP ", &r.Local_IP},       {"LOCAL_PORT ", &r.Local_Port},
        {"PABX_IP ", &r.PABX_IP},         {"PABX_PORT ", &r.PABX_Port},
        {"SUBNET_MASK ", &r.Subnet_Mask}, {"DHCP_SUBNET_MASK ", &r.DHCP_Subnet_Mask},
        {"GATEWAY ", &r.Gateway},         {"DHCP_GATEWAY ", &r.DHCP_Gateway},
    };
    // A field changes only when its key is present; absent keys keep the value from the last
    // report.
    for (const auto& [key, field] : fields) {
        if (itemValue(text, QString::fromLatin1(key), &value))
            *field = value;
    }
}

void OrvelSession::Set_Buff_Model(const QString& identifier) {
    static const std::pair<const char*, const char*> models[] = {
        {"KOVA_9000", "QXD-9000"}, {"KOVA_9001", "QXD-9001"}, {"QXD_9000", "QXD-9000"},
        {"QXD_9001", "QXD-9001"},  {"QXD_9002", "QXD-9002"},  {"QXD_9003", "QXD-9003"},
        {"QXD_9004", "QXD-9004"},  {"QXD_9005", "QXD-9005"},
    };
    // Needs an exact match. An unknown identifier leaves Buff_Model unchanged and is only logged.
    for (const auto& [id, model] : models) {
        if (identifier == QLatin1String(id)) {
            Buff_Model = QString::fromLatin1(model);
            return;
        }
    }
    qCDebug(lcDeviceLink) << "unknown device identifier:" << identifier;
}

void OrvelSession::Decode_Buff_DateTime(const QString& text) {
    // Reads day, month, four-digit year, hour, minute and second at fixed offsets; the separator
    // characters between them are not checked.
    if (text.size() != 19)
        return;
    bool ok[6] = {};
    const int day = text.mid(0, 2).toInt(&ok[0]);
    const int month = text.mid(3, 2).toInt(&ok[1]);
    const int year = text.mid(6, 4).toInt(&ok[2]);
    const int hour = text.mid(11, 2).toInt(&ok[3]);
    const int minute = text.mid(14, 2).toInt(&ok[4]);
    const int second = text.mid(17, 2).toInt(&ok[5]);
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, 0);
    // A field that does not parse, or an impossible value such as day 31 of month 2, is reported
    // and leaves Buff_DateTime as it was.
    if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4] && ok[5]) || !date.isValid() || !time.isValid()) {
        ReportError(kErrorSource, QStringLiteral("'%1' is not a valid date and time").arg(text),
                    QStringLiteral("Encode DateTime Error: Decode_Buff_DateTime(Value)"));
        return;
    }
    Buff_DateTime = QDateTime(date, time);
}

void OrvelSession::Sync_Buff_DateTime() {
    const QDateTime pc = m_clock.now();
    // pcAhead is positive when the PC clock is later than the device's.
    const std::chrono::milliseconds pcAhead{Buff_DateTime.msecsTo(pc)};
    const auto audit = [this](int id, const QString& text) {
        if (m_out.audit)
            m_out.audit(id, text);
    };
    // A drift of at least ClockTolerance either way queues one set-clock command with its audit
    // entry: 900 when the device is behind, 901 when it is ahead. Within tolerance nothing is
    // sent.
    if (pcAhead >= ClockTolerance) {
        Queue_Orvel_Command(Build_Orvel_Set_BufferDateTime());
        audit(900, QStringLiteral("Sync Buffer[-] TDateTime: ") + Formats::auditText(pc));
    }
    if (-pcAhead >= ClockTolerance) {
        Queue_Orvel_Command(Build_Orvel_Set_BufferDateTime());
        audit(901, QStringLiteral("Sync Buffer[+] TDateTime: ") + Formats::auditText(pc));
    }
}
