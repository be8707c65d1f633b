#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>

// Hands one finished mail message to an SMTP server, by libcurl: EHLO,
// STARTTLS or TLS from the first byte with the server's certificate checked
// (against the system's store, or a private CA file), AUTH with what the
// server offers, and the dot-stuffing of the message. It blocks until the
// server took the message or refused it, so it runs off the event loop.
namespace SmtpSender {

enum class Security { None, StartTls, Tls };

struct Server {
    QString host;
    quint16 port = 25;
    Security security = Security::StartTls;
    QString user;
    QString password;
    // PEM file of a private CA; empty: the system's trust store.
    QString caFile;
    int connectTimeoutSeconds = 15;
    int totalTimeoutSeconds = 60;
};

struct Outcome {
    bool sent = false;
    // What failed, in words a person acts on; never the password.
    QString error;
};

// Sets the library up once, before any thread sends; safe to call again.
void initialise();

// Sends message (CRLF line ends) from the envelope sender to each recipient
// (bare addresses). A cancel flag that turns true ends the exchange within a
// second.
Outcome send(const Server& server, const QByteArray& sender, const QList<QByteArray>& recipients,
             const QByteArray& message, const std::atomic<bool>* cancel = nullptr);

} // namespace SmtpSender
