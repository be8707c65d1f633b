#pragma once

#include "platform/smtpsender.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class Clock;

// The [Mail] group of tevrin.ini: where alert mails go.
struct MailSettings {
    static constexpr int DefaultMinIntervalMinutes = 5;

    QString server; // host:port as written
    SmtpSender::Security security = SmtpSender::Security::StartTls;
    QString user;
    QString password;
    QString from;
    QStringList to;
    // No two mails closer than this ([Mail] MinIntervalMinutes).
    int minIntervalSeconds = DefaultMinIntervalMinutes * 60;
    // Absolute path (a relative one is taken in the application folder).
    QString caFile;
    // What is wrong with the settings as written; empty when none.
    QString problem;

    // Mails go out when a server, a sender and a recipient are set.
    bool configured() const { return !server.isEmpty() && !from.isEmpty() && !to.isEmpty(); }
    SmtpSender::Server smtpServer() const;

    static MailSettings fromIni(const QString& iniFile, const QString& appFolder);
    // "none", "starttls", "tls".
    static std::optional<SmtpSender::Security> securityFrom(const QString& text);
    static QString securityName(SmtpSender::Security security);
    // host and port of "host:port" or "[v6]:port"; the port is the usual one
    // of the security when none is written. Nothing when it is no address.
    static bool splitServer(const QString& text, SmtpSender::Security security, QString* host, quint16* port);
};

// One raise or clear of a warning, as a mail tells it.
struct MailEvent {
    QString id;
    bool raised = true;
    QString text;
    QDateTime since; // when the warning began
    QDateTime at;    // when it was raised or cleared
};

// Sends a mail for every raise and clear of a warning. The changes of a few
// seconds go into one mail, and no two mails go closer than the interval:
// what comes in between waits and goes in the next one, each change listed.
// The mail is handed to the server off the event loop, so a slow or dead
// server never holds up collection or uploads; a failed mail is tried again
// with a pause that grows, and what waits to go is kept in a file (owner
// only) that a restart picks up.
class MailAlerts : public QObject {
    Q_OBJECT
public:
    static constexpr const char* QueueFileName = "mailqueue.json";
    // The changes of one moment (a round of the status monitor, a burst)
    // go together.
    static constexpr std::chrono::seconds GatherDelay{5};
    static constexpr std::chrono::seconds FirstRetry{15};
    static constexpr std::chrono::seconds LongestRetry{30 * 60};
    // What is kept when the server stays away: the newest changes.
    static constexpr int MaxQueued = 500;

    struct Context {
        const Clock& clock;
        QString appFolder; // ending in "/"
        std::function<QString()> deviceId;
        // The health summary of the moment.
        std::function<QString()> summary;
        std::chrono::milliseconds gatherDelay = GatherDelay;
        std::chrono::milliseconds firstRetry = FirstRetry;
    };
    explicit MailAlerts(Context context);
    ~MailAlerts() override;

    void setSettings(const MailSettings& settings);
    void add(const MailEvent& event);
    // Why mails cannot go; empty while they can.
    const QString& failure() const { return m_failure; }
    int queued() const { return int(m_queue.size()); }

    // The subject and body of a mail telling these changes.
    static QString subject(const QString& deviceId, const QList<MailEvent>& events);
    static QString body(const QString& deviceId, const QList<MailEvent>& events, const QString& summary,
                        int leftOut);

signals:
    // A mail was taken by the server, or a try failed.
    void attempted(bool sent, const QString& error);

private:
    void schedule();
    void sendNow();
    void finished(const SmtpSender::Outcome& outcome, int count);
    void load();
    void save();
    QString queueFile() const;

    Context m_context;
    MailSettings m_settings;
    QList<MailEvent> m_queue;
    int m_leftOut = 0;
    QTimer m_timer;
    QDateTime m_lastSent;
    QDateTime m_retryAt;
    std::chrono::milliseconds m_retryPause{0};
    QString m_failure;
    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
    bool m_sending = false;
};
