#pragma once

#include "storage/records.h"
#include "transport/pbxframing.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// What the PABX link is doing, as the operator sees it.
enum class PbxLinkState {
    Off = 0,
    Connecting = 1,
    LoggingIn = 2,
    Connected = 3,
    WaitingToReconnect = 4,
    Listening = 5,
    BadSettings = 6,
};

// One exchange of the login dialogue: wait for a prompt, then answer it.
struct PbxLoginStep {
    QByteArray waitFor;
    QByteArray send;
    // The answer holds the password: it never reaches a log, a record or
    // the raw view.
    bool secret = false;

    bool operator==(const PbxLoginStep&) const = default;
};

// The settings one connection works with.
struct PbxSessionSettings {
    // The texts that mean "the login failed" when the exchange answers the
    // last login step with one of them (compared without regard to case).
    static QList<QByteArray> defaultFailureTexts();

    PbxLineEnding ending = PbxLineEnding::TwoBreaks;
    QList<PbxLoginStep> login;
    QList<QByteArray> ignore;
    QList<QByteArray> failureTexts = defaultFailureTexts();
    // The login dialogue must be through within this time.
    std::chrono::milliseconds loginTimeout{20000};
    // 0: a silent connection is never dropped.
    std::chrono::seconds silenceLimit{0};
    // The PABX calls in: nothing is logged into and nothing called again.
    bool listening = false;

    // From the stored settings record. The login runs in client mode only.
    static PbxSessionSettings from(const PBXHostSettingsRecord& record);
};

// One connection with the PABX, without a socket, a timer or a QObject: the
// telnet filter, the login dialogue (its echo, its success or failure), the
// line cutter, the silence watchdog and the pause before the next connect.
//
// Inputs are the connection being made, bytes received, the connection
// ending, a failed connect attempt and ticks, each with the monotonic time
// in milliseconds. Outputs are the calls of Outputs below; every input runs
// to its end on the caller's thread.
class PbxSession {
public:
    using Ms = std::chrono::milliseconds;

    // The login dialogue must be through within this time (the default).
    static constexpr Ms LoginTimeout{20000};
    // After the last answer of the login, the exchange is listened to for
    // this long (or until SettleLines lines have come) before its lines
    // count as records: a failure text or a prompt in that time means the
    // login failed.
    static constexpr Ms LoginSettle{3000};
    static constexpr int SettleLines = 8;
    // A prompt counts as come back once nothing has followed it for this long
    // (or at once when a line end or the same prompt follows it).
    static constexpr Ms PromptQuiet{400};
    // Prompts this long or longer are recognised when said several times on
    // one line; shorter ones ("-", ">") only as a line of their own.
    static constexpr qsizetype RepeatablePromptLength = 3;
    // What the login check holds of the exchange's text before it decides.
    static constexpr qsizetype CheckBufferLimit = 64 * 1024;
    // What the login keeps of the text received while it waits for a prompt.
    static constexpr qsizetype LoginBufferLimit = 4096;
    // After the PABX closes the connection, a connect attempt fails or a
    // login fails, the next attempt follows after a pause that doubles up to
    // its cap.
    static constexpr Ms FirstReconnectPause{1000};
    static constexpr Ms MaxReconnectPause{60000};
    // A connection dropped for silence is made again after this pause.
    static constexpr Ms SilenceReconnectPause{60000};
    // An exchange that does not take what is sent to it: bytes waiting to be
    // sent for longer than this, or more than this many at once, drop the
    // connection; it is made again after a pause that grows.
    static constexpr Ms UnsentLimit{10000};
    static constexpr qint64 MaxUnsentBytes = 64 * 1024;
    // Telnet requests repeated before their answer could leave: beyond this
    // many on one connection the exchange is flooding, not negotiating.
    static constexpr qint64 MaxUnansweredRepeats = 1024;

    struct Outputs {
        // Bytes for the PABX (telnet answers, login answers).
        std::function<void(const QByteArray& bytes)> send;
        // Every line cut from the stream, for the raw view.
        std::function<void(const QByteArray& line)> rawViewLine;
        // A call record: it must be stored.
        std::function<void(const QByteArray& line)> record;
        // A line a skip rule (the text given) kept out of the records.
        std::function<void(const QByteArray& rule)> skipped;
        std::function<void(PbxLinkState state, const QString& text)> state;
        std::function<void(int auditId, const QString& text)> audit;
        // The error log: what happened, and what is done about it.
        std::function<void(const QString& what, const QString& action)> error;
        // A line for the log (the line ending detected, a login accepted).
        std::function<void(const QString& text)> note;
        // The next connect attempt is due after this pause.
        std::function<void(Ms pause)> reconnectAfter;
        // The connection is to be ended now (disconnected() follows).
        std::function<void()> close;
        // A login failed (the reason), or a login succeeded (empty).
        std::function<void(const QString& failure)> loginResult;
    };

    void setOutputs(Outputs outputs) { m_out = std::move(outputs); }
    // Taken at the next connection.
    void setSettings(const PbxSessionSettings& settings) { m_settings = settings; }
    const PbxSessionSettings& settings() const { return m_settings; }

    // ---- Inputs ------------------------------------------------------------
    void connected(const QString& address, const QString& port, Ms now);
    // Bytes as received (telnet commands included).
    void received(QByteArrayView bytes, Ms now);
    // The connection has ended: everything it brought is handed on (a line
    // without its end as a record of its own), and in client mode the next
    // attempt is asked for.
    void disconnected(Ms now);
    // A connect attempt failed; why, in the operator's words.
    void connectFailed(const QString& why);
    // Bytes handed to the connection that have not been sent yet (0: all
    // of them have left).
    void outputWaiting(qint64 bytes, Ms now);
    void tick(Ms now);
    // Nothing is called again until started().
    void stop() { m_stopped = true; }
    void started() { m_stopped = false; }
    // A new start with new settings: the pause begins afresh.
    void resetPause() { m_reconnectStep = 0; }

    // ---- What the session is doing ------------------------------------------
    enum class Phase { Idle, LoggingIn, CheckingLogin, Receiving };
    Phase phase() const { return m_phase; }
    // The pause before the next connect attempt.
    Ms reconnectPause() const;
    // When the silence watchdog drops a receiving connection unless a line
    // comes first (monotonic time); 0 when it never does.
    Ms silenceDue() const {
        return m_active.silenceLimit.count() > 0 ? m_lastRecord + Ms(m_active.silenceLimit) : Ms{0};
    }
    // Lines taken as records since the connection was made.
    int sessionCount() const { return m_sessionCount; }
    // The last login failure; empty when the last login succeeded.
    QString loginFailure() const { return m_loginFailure; }
    const PbxLineCutter& cutter() const { return m_cutter; }

private:
    void takeData(QByteArray data, Ms now);
    void feedLogin(Ms now);
    void checkLogin(Ms now, bool ending);
    void loginSucceeded(Ms now);
    void loginFailed(const QString& reason);
    void dropForNotReading(const QString& why);
    // What a line of the exchange's text is to the login.
    struct DialogueLine {
        enum class Kind { Record, Dialogue, Prompt, Failure };
        Kind kind = Kind::Record;
        int step = -1;   // for a prompt: the login step it belongs to
        int prompts = 0; // how many times a prompt stands in it
    };
    DialogueLine dialogueLine(QByteArrayView line) const;
    // For text that may hold line breaks and comes after the login: why it
    // says the login failed (a prompt asked again, with nothing but dialogue
    // around it), or empty.
    QString loginRefusal(QByteArrayView text) const;
    // True when text holds a login failure text (on a line without digits)
    // and nothing but dialogue around it.
    bool onlyFailureWords(QByteArrayView text) const;
    // True when text holds a line that is no dialogue.
    bool holdsRecords(QByteArrayView text) const;
    // The login step, already answered, whose prompt the held text asks
    // again (a complete line at once; the unended rest when settled or said
    // twice), or -1.
    int promptCameBack(const QByteArray& held, bool tailSettled) const;
    QString askedAgainText(int step) const;
    void cut(QByteArrayView data);
    void handOn(const PbxLine& line);
    void scheduleReconnect(const QString& why, Ms pause);
    void setState(PbxLinkState state, const QString& text);
    void showWaiting(const QString& why, Ms pause);
    bool isDialogue(QByteArrayView line) const {
        return dialogueLine(line).kind != DialogueLine::Kind::Record;
    }
    void send(const QByteArray& bytes);

    Outputs m_out;
    PbxSessionSettings m_settings;
    PbxSessionSettings m_active;
    PbxTelnetFilter m_telnet;
    PbxLineCutter m_cutter;
    Phase m_phase = Phase::Idle;
    bool m_stopped = false;
    bool m_overlongRun = false;
    int m_sessionCount = 0;
    int m_reconnectStep = 0;
    QString m_address;
    QString m_port;

    // Login dialogue.
    int m_loginStep = 0;
    QByteArray m_loginBuffer;
    Ms m_loginDeadline{0};
    // What came after the last answer, held until the login is known good.
    QByteArray m_checkBuffer;
    Ms m_checkUntil{0};
    Ms m_lastReceived{0};
    QString m_loginFailure;
    bool m_closingForFailure = false;
    // The connection has already ended: nothing more to close.
    bool m_ending = false;
    // A failure text came after the login on this connection (logged once).
    bool m_failureWordsSeen = false;

    // What the exchange does not take: since when bytes wait to be sent.
    std::optional<Ms> m_unsentSince;
    bool m_closingForNotReading = false;
    // Connections in a row dropped for not reading: the pause grows.
    int m_notReadingStep = 0;

    // Silence watchdog.
    Ms m_lastRecord{0};
    bool m_closingForSilence = false;
};
