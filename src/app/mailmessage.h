#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// A plain-text mail as it goes over the wire: RFC 5322 headers (Date,
// Message-ID, From, To, Subject, MIME), a subject in encoded words when it is
// not ASCII, the body in quoted-printable UTF-8, CRLF line ends.
namespace MailMessage {

// The bare address of "Name <a@b>" or "a@b"; empty when it holds no '@' or
// characters no address may hold.
QString address(const QString& mailbox);
// The addresses of a comma-separated list; *bad gets the first item that is
// not an address.
QStringList addresses(const QString& list, QString* bad = nullptr);
// "Mon, 14 Dec 2026 22:05:07 +0000".
QByteArray dateHeader(const QDateTime& when);
// An unstructured header value: as it is when printable ASCII, otherwise
// UTF-8 encoded words; line breaks never survive.
QByteArray headerText(const QString& text);
QByteArray quotedPrintable(const QByteArray& utf8);

QByteArray compose(const QString& from, const QStringList& to, const QString& subject, const QString& body,
                   const QDateTime& when, const QByteArray& messageId);
// A fresh "<random.time@domain>" with the sender's domain.
QByteArray newMessageId(const QString& from, const QDateTime& when);

} // namespace MailMessage
