#include "transport/pbxsession.h"

#include <algorithm>

namespace {
const QByteArray kPasswordToken = QByteArrayLiteral("{password}");

QByteArray trimmedBytes(QByteArrayView text) {
    return text.toByteArray().trimmed();
}

} // namespace

// ---------------------------------------------------------------------------
// Settings

QList<QByteArray> PbxSessionSettings::defaultFailureTexts() {
    return {"incorrect", "invalid", "denied", "failed"};
}

PbxSessionSettings PbxSessionSettings::from(const PBXHostSettingsRecord& s) {
    PbxSessionSettings out;
    out.ending = lineEndingFromStored(s.PBX_LineEnding);
    out.silenceLimit = std::chrono::seconds(std::max(0, s.PBX_SilenceLimit));
    out.listening = s.listening();
    for (const QString& text : s.PBX_Ignore.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!text.trimmed().isEmpty())
            out.ignore << text.trimmed().toLatin1();
    QList<QByteArray> failures;
    for (const QString& text : s.PBX_LoginFailure.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!text.trimmed().isEmpty())
            failures << text.trimmed().toLower().toLatin1();
    if (!failures.isEmpty())
        out.failureTexts = failures;
    if (out.listening)
        return out;
    for (const QString& line : s.PBX_Login.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString text = line;
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        if (text.trimmed().isEmpty())
            continue;
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        PbxLoginStep step{(tab < 0 ? text : text.left(tab)).toLatin1(),
                          tab < 0 ? QByteArray() : text.mid(tab + 1).toLatin1()};
        step.secret = step.send.contains(kPasswordToken);
        step.send.replace(kPasswordToken, s.PBX_LoginPassword.toLatin1());
        out.login << step;
    }
    return out;
}

// ---------------------------------------------------------------------------
// State

namespace {
PbxSession::Ms pauseAfter(int step) {
    PbxSession::Ms pause = PbxSession::FirstReconnectPause;
    for (int i = 0; i < step && pause < PbxSession::MaxReconnectPause; ++i)
        pause *= 2;
    return std::min(pause, PbxSession::MaxReconnectPause);
}
} // namespace

PbxSession::Ms PbxSession::reconnectPause() const {
    return pauseAfter(m_reconnectStep);
}

void PbxSession::setState(PbxLinkState state, const QString& text) {
    if (m_out.state)
        m_out.state(state, text);
}

void PbxSession::showWaiting(const QString& why, Ms pause) {
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(pause).count();
    setState(PbxLinkState::WaitingToReconnect,
             QStringLiteral("PABX %1, next try in %2 s").arg(why).arg(seconds));
}

void PbxSession::scheduleReconnect(const QString& why, Ms pause) {
    if (m_stopped || m_active.listening)
        return;
    showWaiting(why, pause);
    if (m_out.reconnectAfter)
        m_out.reconnectAfter(pause);
}

void PbxSession::send(const QByteArray& bytes) {
    if (m_out.send && !bytes.isEmpty())
        m_out.send(bytes);
}

// ---------------------------------------------------------------------------
// The connection

void PbxSession::connected(const QString& address, const QString& port, Ms now) {
    m_active = m_settings;
    m_address = address;
    m_port = port;
    m_telnet.reset();
    m_cutter.setMode(m_active.ending);
    m_overlongRun = false;
    m_sessionCount = 0;
    m_loginStep = 0;
    m_loginBuffer.clear();
    m_checkBuffer.clear();
    m_closingForFailure = false;
    m_closingForSilence = false;
    m_closingForNotReading = false;
    m_failureWordsSeen = false;
    m_ending = false;
    m_unsentSince.reset();
    m_lastRecord = now;
    m_lastReceived = now;
    if (m_out.audit)
        m_out.audit(722, QStringLiteral("PBX TCPIP Connected: ") + address + QStringLiteral(" [") + port +
                             QStringLiteral("]"));
    if (!m_active.login.isEmpty()) {
        m_phase = Phase::LoggingIn;
        m_loginDeadline = now + m_active.loginTimeout;
        setState(PbxLinkState::LoggingIn, QStringLiteral("PABX logging in"));
    } else {
        m_phase = Phase::Receiving;
        setState(PbxLinkState::Connected, QStringLiteral("PABX connected"));
    }
}

void PbxSession::received(QByteArrayView bytes, Ms now) {
    if (m_phase == Phase::Idle || bytes.isEmpty())
        return;
    m_lastReceived = now;
    QByteArray reply;
    QByteArray data = m_telnet.feed(bytes, reply);
    send(reply);
    if (m_telnet.unansweredRepeats() > MaxUnansweredRepeats)
        dropForNotReading(
            QStringLiteral("the PABX asks for telnet options faster than it takes the answers"));
    takeData(std::move(data), now);
}

void PbxSession::outputWaiting(qint64 bytes, Ms now) {
    if (m_phase == Phase::Idle)
        return;
    if (bytes <= 0) {
        m_unsentSince.reset();
        m_telnet.answersSent();
        return;
    }
    if (!m_unsentSince)
        m_unsentSince = now;
    if (bytes > MaxUnsentBytes)
        dropForNotReading(QStringLiteral("%1 bytes for the PABX wait to be sent").arg(bytes));
}

void PbxSession::dropForNotReading(const QString& why) {
    if (m_closingForNotReading || m_phase == Phase::Idle)
        return;
    m_closingForNotReading = true;
    m_unsentSince.reset();
    if (m_out.error)
        m_out.error(why, QStringLiteral("PBX connection closed; made again after a pause"));
    if (m_out.close && !m_ending)
        m_out.close();
}

void PbxSession::takeData(QByteArray data, Ms now) {
    if (data.isEmpty())
        return;
    switch (m_phase) {
    case Phase::Idle:
        return;
    case Phase::LoggingIn:
        m_loginBuffer += data;
        feedLogin(now);
        return;
    case Phase::CheckingLogin:
        m_checkBuffer += data;
        checkLogin(now, false);
        return;
    case Phase::Receiving:
        cut(data);
        return;
    }
}

void PbxSession::feedLogin(Ms now) {
    while (m_phase == Phase::LoggingIn && m_loginStep < m_active.login.size()) {
        const PbxLoginStep& step = m_active.login.at(m_loginStep);
        const qsizetype at = m_loginBuffer.indexOf(step.waitFor);
        if (at < 0) {
            // A prompt already answered, asked again: the answer was refused.
            if (const int again = promptCameBack(m_loginBuffer, false); again >= 0) {
                loginFailed(askedAgainText(again));
                return;
            }
            // Only the tail can still hold the start of the prompt.
            if (m_loginBuffer.size() > LoginBufferLimit)
                m_loginBuffer.remove(0, m_loginBuffer.size() - LoginBufferLimit);
            return;
        }
        m_loginBuffer.remove(0, at + step.waitFor.size());
        send(step.send + "\r\n");
        ++m_loginStep;
    }
    // Every prompt answered: what the exchange says next tells whether it
    // took the answers.
    m_phase = Phase::CheckingLogin;
    m_checkUntil = now + LoginSettle;
    m_checkBuffer = m_loginBuffer;
    m_loginBuffer.clear();
    checkLogin(now, false);
}

PbxSession::DialogueLine PbxSession::dialogueLine(QByteArrayView line) const {
    using Kind = DialogueLine::Kind;
    const QByteArray text = trimmedBytes(line);
    if (text.isEmpty())
        return {Kind::Dialogue};
    // A password echoed as stars.
    if (std::all_of(text.begin(), text.end(), [](char ch) { return ch == '*'; }))
        return {Kind::Dialogue};
    for (int i = 0; i < m_active.login.size(); ++i) {
        const QByteArray prompt = trimmedBytes(m_active.login.at(i).waitFor);
        if (!prompt.isEmpty() && text == prompt)
            return {Kind::Prompt, i, 1};
        // A longer prompt at the end of a line of the exchange's own
        // ("Enter Password:" for "Password:"), as the login found it.
        if (prompt.size() >= RepeatablePromptLength && text.endsWith(prompt))
            return {Kind::Prompt, i, int(text.count(prompt))};
    }
    // A failure text on a line without a digit: the exchange's word on the
    // login. A call record always carries digits (its date, time, number).
    if (std::none_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        const QByteArray lower = text.toLower();
        for (const QByteArray& failure : m_active.failureTexts)
            if (!failure.isEmpty() && lower.contains(failure))
                return {Kind::Failure};
    }
    // Prompts said over and over on one line, perhaps with the echo of an
    // answer among them.
    QByteArray rest = text;
    int prompts = 0;
    int firstStep = -1;
    for (int i = 0; i < m_active.login.size(); ++i) {
        const QByteArray prompt = trimmedBytes(m_active.login.at(i).waitFor);
        if (prompt.size() < RepeatablePromptLength || !rest.contains(prompt))
            continue;
        prompts += int(rest.count(prompt));
        if (firstStep < 0)
            firstStep = i;
        rest.replace(prompt, QByteArray());
    }
    if (prompts > 0) {
        int answers = 0;
        for (const PbxLoginStep& step : m_active.login) {
            const QByteArray answer = trimmedBytes(step.send);
            if (answer.isEmpty() || !rest.contains(answer))
                continue;
            answers += int(rest.count(answer));
            rest.replace(answer, QByteArray());
        }
        if (isBlankLine(rest)) {
            // One prompt with the echo of its answer is the dialogue as it
            // went; a prompt without one, or the prompt again, asks anew.
            if (prompts >= 2 || answers == 0)
                return {Kind::Prompt, firstStep, prompts};
            return {Kind::Dialogue};
        }
    }
    for (const PbxLoginStep& step : m_active.login) {
        const QByteArray answer = trimmedBytes(step.send);
        if (answer.isEmpty() || !text.endsWith(answer))
            continue;
        // The echo of an answer, alone or typed after a prompt.
        const QByteArray before = text.chopped(answer.size()).trimmed();
        if (before.isEmpty() || before.endsWith(':') || before.endsWith('>') || before.endsWith('-'))
            return {Kind::Dialogue};
        for (const PbxLoginStep& other : m_active.login)
            if (!trimmedBytes(other.waitFor).isEmpty() && before.endsWith(trimmedBytes(other.waitFor)))
                return {Kind::Dialogue};
    }
    return {Kind::Record};
}

QString PbxSession::loginRefusal(QByteArrayView text) const {
    QString reason;
    qsizetype from = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text.at(i) != '\r' && text.at(i) != '\n')
            continue;
        const DialogueLine line = dialogueLine(text.sliced(from, i - from));
        if (line.kind == DialogueLine::Kind::Record)
            return {};
        if (reason.isEmpty() && line.kind == DialogueLine::Kind::Prompt)
            reason = askedAgainText(line.step);
        from = i + 1;
    }
    return reason;
}

bool PbxSession::onlyFailureWords(QByteArrayView text) const {
    bool failure = false;
    qsizetype from = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text.at(i) != '\r' && text.at(i) != '\n')
            continue;
        const DialogueLine line = dialogueLine(text.sliced(from, i - from));
        if (line.kind == DialogueLine::Kind::Record)
            return false;
        failure = failure || line.kind == DialogueLine::Kind::Failure;
        from = i + 1;
    }
    return failure;
}

bool PbxSession::holdsRecords(QByteArrayView text) const {
    qsizetype from = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text.at(i) != '\r' && text.at(i) != '\n')
            continue;
        if (!isDialogue(text.sliced(from, i - from)))
            return true;
        from = i + 1;
    }
    return false;
}

int PbxSession::promptCameBack(const QByteArray& held, bool tailSettled) const {
    // Only a prompt already answered can come back.
    const auto answered = [this](const DialogueLine& line) {
        return line.kind == DialogueLine::Kind::Prompt && line.step >= 0 && line.step < m_loginStep;
    };
    qsizetype from = 0;
    for (qsizetype i = 0; i < held.size(); ++i) {
        if (held.at(i) != '\r' && held.at(i) != '\n')
            continue;
        if (const DialogueLine line = dialogueLine(QByteArrayView(held).sliced(from, i - from));
            answered(line))
            return line.step;
        from = i + 1;
    }
    // The unended rest may still grow into something else, unless it says
    // the prompt twice or nothing has followed it for a moment.
    const DialogueLine tail = dialogueLine(QByteArrayView(held).sliced(from));
    if (answered(tail) && (tailSettled || tail.prompts >= 2))
        return tail.step;
    return -1;
}

QString PbxSession::askedAgainText(int step) const {
    return QStringLiteral("the PABX asked again for login step %1 of %2")
        .arg(step + 1)
        .arg(m_active.login.size());
}

void PbxSession::checkLogin(Ms now, bool ending) {
    if (m_phase != Phase::CheckingLogin)
        return;
    const QByteArray lower = m_checkBuffer.toLower();
    for (const QByteArray& failure : m_active.failureTexts) {
        if (!failure.isEmpty() && lower.contains(failure)) {
            loginFailed(QStringLiteral("the PABX answered \"%1\"").arg(QString::fromLatin1(failure)));
            return;
        }
    }
    // A prompt again, on a line of its own or at the end of what came with
    // nothing after it for a moment: the exchange asks again.
    const bool settled = ending || now - m_lastReceived >= PromptQuiet || now >= m_checkUntil;
    if (const int step = promptCameBack(m_checkBuffer, settled); step >= 0) {
        loginFailed(askedAgainText(step));
        return;
    }
    if (ending)
        return;
    // Enough lines that are no dialogue, or the time is up: logged in.
    int lines = 0;
    qsizetype from = 0;
    for (qsizetype i = 0; i < m_checkBuffer.size(); ++i) {
        if (m_checkBuffer.at(i) != '\r' && m_checkBuffer.at(i) != '\n')
            continue;
        if (!isDialogue(QByteArrayView(m_checkBuffer).sliced(from, i - from)))
            ++lines;
        from = i + 1;
    }
    // Held text beyond the limit is no dialogue either: it goes on as records.
    if (lines >= SettleLines || now >= m_checkUntil || m_checkBuffer.size() > CheckBufferLimit)
        loginSucceeded(now);
}

void PbxSession::loginSucceeded(Ms now) {
    Q_UNUSED(now);
    m_phase = Phase::Receiving;
    const bool wasFailing = !m_loginFailure.isEmpty();
    if (m_out.note)
        m_out.note(QStringLiteral("logged in"));
    m_loginFailure.clear();
    if (m_out.loginResult)
        m_out.loginResult(QString());
    if (m_out.audit && wasFailing)
        m_out.audit(728, QStringLiteral("PBX TCPIP Login accepted: ") + m_address + QStringLiteral(" [") +
                             m_port + QStringLiteral("]"));
    setState(PbxLinkState::Connected, QStringLiteral("PABX connected"));
    // The dialogue's end (the echo of the last answer, its line break, a
    // prompt) is no record: lines of the held text that hold only dialogue
    // are dropped, the rest is cut as records.
    const QByteArray held = std::move(m_checkBuffer);
    m_checkBuffer.clear();
    qsizetype from = 0;
    for (qsizetype i = 0; i < held.size(); ++i) {
        if (held.at(i) != '\r' && held.at(i) != '\n')
            continue;
        // The line with its break (CR LF as one).
        qsizetype end = i + 1;
        if (held.at(i) == '\r' && end < held.size() && held.at(end) == '\n')
            ++end;
        if (!isDialogue(QByteArrayView(held).sliced(from, i - from)))
            cut(QByteArrayView(held).sliced(from, end - from));
        from = end;
        i = end - 1;
    }
    // What follows the last break is the start of a record, unless it is
    // dialogue not yet ended.
    const QByteArrayView rest = QByteArrayView(held).sliced(from);
    if (!isDialogue(rest))
        cut(rest);
}

void PbxSession::loginFailed(const QString& reason) {
    m_phase = Phase::Idle;
    m_checkBuffer.clear();
    m_loginBuffer.clear();
    m_loginFailure = reason;
    m_closingForFailure = true;
    if (m_out.error)
        m_out.error(
            QStringLiteral("PABX login failed: %1").arg(reason),
            QStringLiteral("PBX connection closed; nothing of the dialogue stored; tried again later"));
    if (m_out.audit)
        m_out.audit(727, QStringLiteral("PBX TCPIP Login failed: ") + m_address + QStringLiteral(" [") +
                             m_port + QStringLiteral("] ") + reason);
    if (m_out.loginResult)
        m_out.loginResult(reason);
    if (m_out.close && !m_ending)
        m_out.close();
}

void PbxSession::disconnected(Ms now) {
    const Phase was = m_phase;
    m_ending = true;
    m_unsentSince.reset();
    if (was == Phase::CheckingLogin) {
        // The exchange closed before the check was through: its last words
        // decide.
        checkLogin(now, true);
        // Records held by the check are kept; a check that holds nothing but
        // dialogue gives no verdict.
        if (m_phase == Phase::CheckingLogin && holdsRecords(m_checkBuffer))
            loginSucceeded(now);
    }
    if (was != Phase::Idle || m_closingForFailure) {
        const QByteArray held = m_telnet.flush();
        if (m_phase == Phase::Receiving && !held.isEmpty())
            cut(held);
        if (m_phase == Phase::Receiving) {
            if (const auto partial = m_cutter.flush()) {
                if (m_out.error)
                    m_out.error(QStringLiteral("the connection ended in the middle of a line"),
                                QStringLiteral("PBX line of %1 bytes stored as a record of its own")
                                    .arg(partial->text.size()));
                handOn(*partial);
            }
        }
        // What the login had not matched is no record.
        m_loginBuffer.clear();
        m_checkBuffer.clear();
        m_phase = Phase::Idle;
        if (m_out.audit) {
            m_out.audit(723, QStringLiteral("PBX TCPIP Disconnected. ") + m_address + QStringLiteral(" [") +
                                 m_port + QStringLiteral("]"));
            m_out.audit(726, QStringLiteral("PBX TCPIP Session Count: [") + QString::number(m_sessionCount) +
                                 QStringLiteral("]"));
        }
    }
    if (m_closingForNotReading) {
        m_closingForNotReading = false;
        const Ms pause = pauseAfter(std::max(m_reconnectStep, m_notReadingStep));
        ++m_notReadingStep;
        scheduleReconnect(QStringLiteral("does not take what is sent"), pause);
        return;
    }
    if (was != Phase::Idle)
        m_notReadingStep = 0;
    if (m_closingForSilence) {
        m_closingForSilence = false;
        if (!m_stopped && !m_active.listening) {
            setState(PbxLinkState::WaitingToReconnect, QStringLiteral("PABX silent, link made again soon"));
            if (m_out.reconnectAfter)
                m_out.reconnectAfter(SilenceReconnectPause);
        }
        return;
    }
    if (m_closingForFailure) {
        m_closingForFailure = false;
        const Ms pause = reconnectPause();
        ++m_reconnectStep;
        scheduleReconnect(QStringLiteral("login failed"), pause);
        return;
    }
    if (was == Phase::Idle)
        return;
    const Ms pause = reconnectPause();
    if (!m_stopped && !m_active.listening)
        ++m_reconnectStep;
    scheduleReconnect(QStringLiteral("closed the connection"), pause);
}

void PbxSession::connectFailed(const QString& why) {
    const Ms pause = reconnectPause();
    if (!m_stopped)
        ++m_reconnectStep;
    scheduleReconnect(why, pause);
}

void PbxSession::tick(Ms now) {
    if (m_phase != Phase::Idle && m_unsentSince && now - *m_unsentSince >= UnsentLimit)
        dropForNotReading(
            QStringLiteral("the PABX has taken nothing sent to it for %1 s")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(now - *m_unsentSince).count()));
    const bool quiet = now - m_lastReceived >= PromptQuiet;
    switch (m_phase) {
    case Phase::Idle:
        return;
    case Phase::LoggingIn:
        if (quiet) {
            if (const int step = promptCameBack(m_loginBuffer, true); step >= 0) {
                loginFailed(askedAgainText(step));
                return;
            }
        }
        if (now >= m_loginDeadline) {
            if (m_out.error)
                m_out.error(QStringLiteral("the PABX did not give the expected prompt"),
                            QStringLiteral("PBX login step %1 of %2 not done within %3 ms: connecting again")
                                .arg(m_loginStep + 1)
                                .arg(m_active.login.size())
                                .arg(m_active.loginTimeout.count()));
            m_phase = Phase::Idle;
            m_loginBuffer.clear();
            m_closingForFailure = true;
            // A prompt never seen is not a refused password: no warning,
            // but the pause grows as after a failed connect.
            if (m_out.close)
                m_out.close();
        }
        return;
    case Phase::CheckingLogin:
        checkLogin(now, false);
        return;
    case Phase::Receiving:
        break;
    }
    // A prompt waiting for an answer after the login: the exchange asks again.
    if (quiet && !m_active.login.isEmpty()) {
        const QByteArray pending = m_cutter.pending();
        if (!isBlankLine(pending)) {
            if (const QString refused = loginRefusal(pending); !refused.isEmpty()) {
                loginFailed(refused);
                return;
            }
        }
    }
    // A silence limit of 0 never drops a link for silence.
    if (m_active.silenceLimit.count() > 0 && now - m_lastRecord >= m_active.silenceLimit) {
        if (m_out.error)
            m_out.error(
                QStringLiteral("no complete line from the PABX for %1 s").arg(m_active.silenceLimit.count()),
                QStringLiteral("PBX link dropped and made again"));
        m_closingForSilence = true;
        m_lastRecord = now;
        if (m_out.close)
            m_out.close();
    }
}

// ---------------------------------------------------------------------------
// Lines

void PbxSession::cut(QByteArrayView data) {
    if (data.isEmpty())
        return;
    QList<PbxLine> lines;
    m_cutter.feed(data, lines);
    for (const PbxLine& line : lines) {
        // A login found failed on the way takes nothing more.
        if (m_phase != Phase::Receiving)
            return;
        handOn(line);
    }
    if (m_cutter.takeDetected() && m_out.note) {
        if (m_cutter.previousFraming() == PbxLineEnding::Detect)
            m_out.note(QStringLiteral("line ending detected: %1").arg(lineEndingName(m_cutter.framing())));
        else
            m_out.note(
                QStringLiteral("line ending changed from %1 to %2: the records end otherwise")
                    .arg(lineEndingName(m_cutter.previousFraming()), lineEndingName(m_cutter.framing())));
    }
}

void PbxSession::handOn(const PbxLine& line) {
    // A prompt of the login after the login: the exchange did not take it.
    // Nothing of the dialogue is a record.
    if (!m_active.login.isEmpty()) {
        if (const QString refused = loginRefusal(line.text); !refused.isEmpty()) {
            loginFailed(refused);
            return;
        }
        // "Login incorrect" and the like: no record. The prompt that
        // follows it tells the login failed.
        if (onlyFailureWords(line.text)) {
            if (m_out.rawViewLine)
                m_out.rawViewLine(line.text);
            if (!m_failureWordsSeen && m_out.error)
                m_out.error(
                    QStringLiteral("the PABX wrote a login failure text after the login"),
                    QStringLiteral("PBX line of %1 bytes kept out of the records").arg(line.text.size()));
            m_failureWordsSeen = true;
            return;
        }
    }
    if (line.kind == PbxLine::Kind::Overlong) {
        if (!m_overlongRun && m_out.error)
            m_out.error(
                QStringLiteral("line longer than %1 bytes without a line end").arg(line.text.size()),
                QStringLiteral("PBX line stored as it stands; what follows is stored as further records"));
        m_overlongRun = true;
    } else {
        m_overlongRun = false;
    }
    if (m_out.rawViewLine)
        m_out.rawViewLine(line.text);
    for (const QByteArray& text : m_active.ignore) {
        if (line.text.contains(text)) {
            // A page header or prompt: not a record, but counted per rule so
            // that a rule that is too broad shows.
            if (m_out.skipped)
                m_out.skipped(text);
            return;
        }
    }
    m_lastRecord = std::max(m_lastRecord, m_lastReceived);
    m_reconnectStep = 0; // a connection that delivers is a healthy one
    ++m_sessionCount;
    if (m_out.record)
        m_out.record(line.text);
}
