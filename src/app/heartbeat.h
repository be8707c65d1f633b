#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>

class QNetworkReply;

// The [Heartbeat] group of tevrin.ini.
struct HeartbeatSettings {
    static constexpr int DefaultIntervalSeconds = 300;
    static constexpr int MinIntervalSeconds = 1;

    QUrl url; // empty: no heartbeat
    int intervalSeconds = DefaultIntervalSeconds;
    QString caFile; // the platform's private CA, when one is set
    QString problem;

    static HeartbeatSettings fromIni(const QString& iniFile, const QString& appFolder);
};

// Posts a small JSON document every interval, calls or none, so that a
// dead-man service notices when the posts stop: the device, the version, each
// source's state, the rows waiting and the oldest one's age, and the
// identifiers of the warnings standing. No call-record text and no secret.
// A failure is logged once per change; the uploads never wait for it.
class Heartbeat : public QObject {
    Q_OBJECT
public:
    // The state the status monitor published last, and the device identifier.
    using StateSource = std::function<QJsonObject()>;
    Heartbeat(StateSource state, std::function<QString()> deviceId);
    ~Heartbeat() override;

    void setSettings(const HeartbeatSettings& settings);
    void stop();

    // The document posted for this state.
    static QJsonObject document(const QJsonObject& state, const QString& deviceId);

signals:
    void posted(bool ok, const QString& error);

private:
    void beat();
    void onFinished(QNetworkReply* reply);

    StateSource m_state;
    std::function<QString()> m_deviceId;
    HeartbeatSettings m_settings;
    QNetworkAccessManager m_nam;
    QTimer m_timer;
    QPointer<QNetworkReply> m_reply;
    QString m_failure;
    bool m_failing = false;
};
