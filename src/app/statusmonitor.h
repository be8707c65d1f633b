#pragma once

#include "app/warnings.h"
#include "storage/records.h"
#include "storage/recordsource.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class AppApi;
class AuditTrail;
class Clock;
class CloudUploader;
class Database;
class DeviceLink;
class MetricsServer;
class PbxLink;
class StatusView;
class MailAlerts;
class Heartbeat;

// What the status monitor works with, and nothing more.
struct StatusMonitorContext {
    Database& db;
    const Clock& clock;
    StatusView& view;
    AuditTrail& audit;
    // The application folder, ending in "/", and its tevrin.ini.
    QString appFolder;
    QString settingsFile;
    // The owner's settings records.
    const PCHostRecord& host;
    const PBXHostSettingsRecord& pbxSettings;
    const CloudSettings& cloud;
    // The parts whose state is published.
    const DeviceLink& device;
    const PbxLink& pbx;
    CloudUploader& uploader;
    // The settings service of the windows: settings another program (the
    // config command) stored in the database are put to work through it.
    AppApi& settings;
    // Whether the disk was found full and its reserve is in use.
    std::function<bool()> diskReserveInUse;
    // The disk reserve's size and the room it has left for call records (its
    // size while it is whole); both 0 without a reserve.
    std::function<std::pair<qint64, qint64>()> diskReserveRoom;
    // What the stamps of a source say of its clock, against a limit in
    // minutes; empty while it is within the limit.
    std::function<QString(RecordSource source, int limitMinutes)> clockSkewText;
};

// Watches the running collector for people who do not sit at its window:
// every few seconds it gathers the state of both sources and the upload,
// keeps the completeness ledger, raises and clears warnings, and publishes
// the state as "status.json" in the application folder (written whole, never
// half) and, when [Status] Listen names an address, over HTTP.
class StatusMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr const char* StatusFileName = "status.json";
    static constexpr std::chrono::seconds DefaultPublishInterval{5};
    // How often the database is asked whether another program (the config
    // command) has changed it.
    static constexpr std::chrono::seconds SettingsCheckInterval{2};
    // Audit entries of the warnings.
    static constexpr int AuditWarningRaised = 5000;
    static constexpr int AuditWarningCleared = 5001;

    explicit StatusMonitor(const StatusMonitorContext& context);
    ~StatusMonitor() override;

    // Starts publishing (reads tevrin.ini); stop() writes the last counters
    // and removes the status file.
    void start();
    void stop();
    // Reads the [Warnings] and [Status] groups of tevrin.ini again.
    void reloadSettings();

    // A link has taken a call record.
    void recordTaken(RecordSource source);
    // The link to the buffer device came up or went down just now: "connected
    // since" is this moment, not the next publication.
    void deviceConnectionChanged(bool connected);
    // A post has ended: accepted, rejected by the platform, or failed. (What
    // an accepted batch adds to the ledger is counted where its rows are
    // deleted.)
    void postAccepted();
    void postRejected(const QString& error);
    void postFailed(const QString& error);

    // One round: gather, evaluate, publish.
    void tick();
    // A round as soon as the event loop is free (a gap opened or closed).
    void tickSoon();
    // Takes settings that another program stored in the database (the config
    // command) into the running collector, as the setup dialogs would.
    void checkStoredSettings();

    // The last published state.
    const QJsonObject& current() const { return m_current; }
    QString statusFile() const;
    const WarningEvaluator& warnings() const { return *m_evaluator; }
    // The port the HTTP endpoint listens on; 0 when it does not.
    quint16 metricsPort() const;
    const MailAlerts& mail() const { return *m_mail; }

    // The day the ledger of the published state starts from.
    static QDate ledgerStart(const QDate& today) { return today.addDays(-6); }

signals:
    void warningChanged(const WarningChange& change);
    // A new state was published.
    void published(const QJsonObject& state);

private:
    struct SourceState {
        bool connected = false;
        QDateTime connectedSince;
        QDateTime lastRecord;
        qint64 today = 0;
        qint64 unflushed = 0;
        QDateTime unflushedLast;
    };
    QJsonObject gather();
    // The disk: its free room and the reserve's.
    QJsonObject diskJson(qint64 freeBytes, bool reserveInUse) const;
    QJsonObject sourceJson(const char* name, SourceState& s, bool enabled, bool connected,
                           const QDateTime& now);
    void flushLedger();
    void act(const WarningChange& change);
    void publish();
    void onPostFinished(bool ok, const QString& replyOrError);
    // Reads the client certificate of [Cloud] again when tevrin.ini or one
    // of its files changed; a problem is said once when it starts.
    // `reread`: tevrin.ini changed, its [Cloud] group is read again.
    void checkClientCertificate(bool reread);
    SourceState& state(RecordSource source) { return source == RecordSource::Device ? m_device : m_pabx; }

    StatusMonitorContext m_context;
    QTimer m_timer;
    QTimer m_settingsTimer;
    qint64 m_dataVersion = -1;
    PCHostRecord m_storedHost;
    EthernetRecord m_storedEth;
    CloudSettings m_storedCloud;
    PBXHostSettingsRecord m_storedPbx;
    std::unique_ptr<WarningEvaluator> m_evaluator;
    std::unique_ptr<MetricsServer> m_http;
    std::unique_ptr<MailAlerts> m_mail;
    std::unique_ptr<Heartbeat> m_heartbeat;
    // The [Mail] and [Heartbeat] problems last logged.
    QString m_mailProblem;
    QString m_heartbeatProblem;
    QString m_listen;
    // When and how large tevrin.ini was when last read.
    QString m_iniStamp;
    // The client certificate's files as last checked, and what is wrong with them.
    QString m_clientCertStamp;
    QString m_clientCertProblem;
    QString m_clientCertFile;
    QString m_clientKeyFile;
    QByteArray m_clientKeyPassword;
    QDate m_day;
    SourceState m_device;
    SourceState m_pabx;
    QDateTime m_startedAt;
    QDateTime m_lastAccepted;
    QDateTime m_failingSince;
    QString m_lastError;
    // The platform's message of the last refusal; empty after an acceptance.
    QString m_refusedMessage;
    qint64 m_postsAccepted = 0;
    qint64 m_postsFailed = 0;
    qint64 m_postsRejected = 0;
    bool m_started = false;
    bool m_tickQueued = false;
    // Failures that are logged once when they start and once when they end.
    bool m_ledgerFailing = false;
    bool m_pendingUnreadable = false;
    bool m_publishFailing = false;
    QJsonObject m_current;
};
