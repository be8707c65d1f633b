/*
 * Starts the Python SMTP and HTTP sink scripts as child processes and reads back what they stored.
 * Each start passes the sink's temporary folder and a port (0 lets the script pick one), then
 * takes the port the script really listens on from its "port " line. mails(), envelopes() and
 * posts() read that folder's files in name order. stop() ends the script by dropping its
 * ToolProcess, and makeTestCertificate runs openssl to make a key pair for the TLS cases.
 */
#include "support/sinks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {
// The scripts run from the source tree that the TEVRIN_SOURCE_DIR string macro names.
QString sinkScript(const char* name) {
    return QStringLiteral(TEVRIN_SOURCE_DIR "/tests/support/") + QLatin1String(name);
}

// Files come back as full paths, sorted by name, so the list is in the order of the names the
// script gave them; a missing folder gives an empty list.
QStringList sortedFiles(const QString& folder, const QString& pattern) {
    QStringList names = QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
    for (QString& n : names)
        n = folder + QLatin1Char('/') + n;
    return names;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

QString systemPython() {
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

bool SmtpSink::start(const QStringList& extraArgs, quint16 port) {
    m_process = std::make_unique<ToolProcess>(
        systemPython(), QStringList{sinkScript("smtpsink.py"), QStringLiteral("--out"), m_dir.path(),
                                    QStringLiteral("--port"), QString::number(port)} +
                            extraArgs);
    // waitFor gives an empty text on timeout or when the script exits, toUInt turns that into 0,
    // and start returns false; a line "port 40123" gives 40123.
    m_port = quint16(m_process->waitFor(QStringLiteral("port ")).toUInt());
    return m_port > 0;
}

void SmtpSink::stop() {
    // Destroying the ToolProcess terminates the script, and kills it if it does not end.
    m_process.reset();
}

QList<QByteArray> SmtpSink::mails() const {
    QList<QByteArray> out;
    for (const QString& f : sortedFiles(m_dir.path(), QStringLiteral("*.eml")))
        out << readAll(f);
    return out;
}

QStringList SmtpSink::envelopes() const {
    QStringList out;
    for (const QString& f : sortedFiles(m_dir.path(), QStringLiteral("*.env")))
        out << QString::fromUtf8(readAll(f));
    return out;
}

bool HttpSink::start(quint16 port) {
    m_process = std::make_unique<ToolProcess>(
        systemPython(), QStringList{sinkScript("httpsink.py"), QStringLiteral("--out"), m_dir.path(),
                                    QStringLiteral("--port"), QString::number(port)});
    m_port = quint16(m_process->waitFor(QStringLiteral("port ")).toUInt());
    return m_port > 0;
}

void HttpSink::stop() {
    m_process.reset();
}

QList<HttpSink::Post> HttpSink::posts() const {
    QList<Post> out;
    for (const QString& f : sortedFiles(m_dir.path(), QStringLiteral("*.json"))) {
        const QByteArray all = readAll(f);
        // Each .json file holds the arrival time on its first line and the body after the newline,
        // so "1.5\n{}" gives arrived 1.5 and body "{}".
        const qsizetype nl = all.indexOf('\n');
        out.append({all.left(nl).toDouble(), all.mid(nl + 1)});
    }
    return out;
}

bool makeTestCertificate(const QString& folder, QString* certFile, QString* keyFile) {
    *certFile = folder + QStringLiteral("/cert.pem");
    *keyFile = folder + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), *keyFile,
                   QStringLiteral("-out"), *certFile, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // All three checks must hold, and the certificate file must exist; if openssl is missing it
    // never starts, and waitForFinished returns false.
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0 && QFileInfo::exists(*certFile);
}
