#pragma once

#include "storage/records.h"
#include "transport/pbxframing.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>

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
    // A prompt counts as come back once nothing has followed it for this long.
    static constexpr Ms PromptQuiet{400};
    // What the login keeps of the text received while it waits for a prompt.
    static constexpr qsizetype LoginBufferLimit = 4096;
    // After the PABX closes the connection, a connect attempt fails or a
    // login fails, the next attempt follows after a pause that doubles up to
    // its cap.
    static constexpr Ms FirstReconnectPause{1000};
    static constexpr Ms MaxReconnectPause{60000};
    // A connection dropped for silence is made again after this pause.
    static constexpr Ms SilenceReconnectPause{60000};

    struct Outputs {
        // Bytes for the PABX (telnet answers, login answers).
        std::function<void(const QByteArray& bytes)> send;
        // Every line cut from the stream, for the raw view.
        std::function<void(const QByteArray& line)> rawViewLine;
        // A call record: it must be stored.
        std::function<void(const QByteArray& line)> record;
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
    void tick(Ms now);
    // Nothing is called again until started().
    void stop() { m_stopped = true; }
    void started() { m_stopped = false; }
    // A new start with new settings: the pause begins afresh.
    void resetPause() { m_reconnectStep = 0; }

    // ---- What the session is doing ------------------------------------------
    enum class Phase { Idle, LoggingIn, CheckingLogin, Receiving };
    Phase phase() const { return m_phase; }
    bool inSession() const { return m_phase != Phase::Idle; }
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
    void cut(QByteArrayView data);
    void handOn(const PbxLine& line);
    void scheduleReconnect(const QString& why, Ms pause);
    void setState(PbxLinkState state, const QString& text);
    void showWaiting(const QString& why, Ms pause);
    bool isDialogue(QByteArrayView line) const;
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

    // Silence watchdog.
    Ms m_lastRecord{0};
    bool m_closingForSilence = false;
};
