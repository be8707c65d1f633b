#pragma once

#include "support/toolprocess.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// The loopback servers that take what the collector sends out: an SMTP sink
// (plain, STARTTLS, TLS, AUTH; support/smtpsink.py) and an HTTP sink
// (support/httpsink.py). Each keeps what it received as files in a folder of
// its own.
class SmtpSink {
public:
    // extraArgs: --cert FILE --key FILE, --tls, --user U --password P, --refuse.
    bool start(const QStringList& extraArgs = {}, quint16 port = 0);
    void stop();
    quint16 port() const { return m_port; }
    // Each mail received (as the DATA carried it, dot-stuffing undone) and
    // its envelope ("from", "to", "tls", "user" lines), oldest first.
    QList<QByteArray> mails() const;
    QStringList envelopes() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ToolProcess> m_process;
    quint16 m_port = 0;
};

class HttpSink {
public:
    bool start(quint16 port = 0);
    void stop();
    quint16 port() const { return m_port; }
    struct Post {
        double arrived = 0; // seconds since 1970
        QByteArray body;
    };
    QList<Post> posts() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ToolProcess> m_process;
    quint16 m_port = 0;
};

// A self-signed certificate for 127.0.0.1 made by openssl in folder; false
// when openssl is missing or fails.
bool makeTestCertificate(const QString& folder, QString* certFile, QString* keyFile);
QString systemPython();
