/*
 * Queues warning changes and mails them in batches over SMTP. fromIni parses the [Mail] group into
 * MailSettings and gathers every complaint into problem. add appends an event and saves the queue
 * to a JSON file in the application folder. schedule sets a single-shot timer for the earliest
 * moment allowed by the gather delay, the minimum interval since the last mail and any retry
 * pause. sendNow composes one mail for the whole queue and sends it on a worker thread. finished,
 * run back on the object's thread, either drops the sent events or grows the retry pause, and then
 * schedules again.
 */
#include "app/mailalerts.h"

#include "app/inifile.h"
#include "app/mailmessage.h"
#include "core/clock.h"
#include "core/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSysInfo>

namespace {
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QString timeText(const QDateTime& t) {
    // Invalid times show as "unknown" in the mail and are stored as JSON null, which load reads
    // back as invalid.
    return t.isValid() ? t.toString(kTimeFormat) : QStringLiteral("unknown");
}
QJsonValue timeJson(const QDateTime& t) {
    return t.isValid() ? QJsonValue(t.toString(Qt::ISODateWithMs)) : QJsonValue();
}
} // namespace

std::optional<SmtpSender::Security> MailSettings::securityFrom(const QString& text) {
    // An empty value means starttls; an unknown word gives nullopt so that fromIni can report it.
    const QString s = text.trimmed().toLower();
    if (s == QLatin1String("none"))
        return SmtpSender::Security::None;
    if (s == QLatin1String("starttls") || s.isEmpty())
        return SmtpSender::Security::StartTls;
    if (s == QLatin1String("tls"))
        return SmtpSender::Security::Tls;
    return std::nullopt;
}

QString MailSettings::securityName(SmtpSender::Security security) {
    switch (security) {
    case SmtpSender::Security::None:
        return QStringLiteral("none");
    case SmtpSender::Security::StartTls:
        return QStringLiteral("starttls");
    case SmtpSender::Security::Tls:
        return QStringLiteral("tls");
    }
    return {};
}

bool MailSettings::splitServer(const QString& text, SmtpSender::Security security, QString* host,
                               quint16* port) {
    const QString t = text.trimmed();
    QString h;
    QString p;
    // A bracketed host must be an IPv6 address, optionally followed by ":port": "[::1]:2525" gives
    // host ::1 and port 2525, while "[::1]x" is refused.
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        h = t.mid(1, close - 1);
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        p = rest.mid(1);
        if (QHostAddress(h).protocol() != QAbstractSocket::IPv6Protocol)
            return false;
    } else {
        const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
        // A second colon outside brackets is refused, so a bare "::1" fails.
        if (colon >= 0 && t.indexOf(QLatin1Char(':')) != colon)
            return false; // an IPv6 address goes in brackets
        h = colon < 0 ? t : t.left(colon);
        p = colon < 0 ? QString() : t.mid(colon + 1);
        // A host name or address: letters, digits, dots and hyphens only.
        if (h.isEmpty())
            return false;
        // Only ASCII letters, digits, dots and hyphens pass; "mailhost:2525" gives host mailhost
        // and port 2525.
        for (const QChar c : h)
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') &&
                c != QLatin1Char('-'))
                return false;
    }
    // Without a port the security chooses it: 465 for tls, 587 for starttls, 25 for none.
    quint16 number = security == SmtpSender::Security::Tls        ? 465
                     : security == SmtpSender::Security::StartTls ? 587
                                                                  : 25;
    if (!p.isEmpty()) {
        bool ok = false;
        const uint n = p.toUInt(&ok, 10);
        // The port must be a whole number from 1 to 65535; "0" or "70000" refuses the whole text.
        if (!ok || n == 0 || n > 65535)
            return false;
        number = quint16(n);
    }
    if (host)
        *host = h;
    if (port)
        *port = number;
    return true;
}

SmtpSender::Server MailSettings::smtpServer() const {
    SmtpSender::Server s;
    // host and port are written only when splitServer succeeds; otherwise they keep the values
    // SmtpSender::Server starts with.
    splitServer(server, security, &s.host, &s.port);
    s.security = security;
    s.user = user;
    s.password = password;
    s.caFile = caFile;
    return s;
}

MailSettings MailSettings::fromIni(const QString& iniFile, const QString& appFolder) {
    MailSettings m;
    auto value = [&](const char* key) {
        return IniFile::value(iniFile, QStringLiteral("Mail"), QLatin1String(key));
    };
    QStringList problems;
    m.server = value("Server");
    // A bad Security value leaves m.security at its default and adds a problem; the Server check
    // below uses that default.
    if (const auto security = securityFrom(value("Security")))
        m.security = *security;
    else
        problems << QStringLiteral("Security=%1 is none of none, starttls, tls (starttls is used)")
                        .arg(value("Security"));
    if (!m.server.isEmpty() && !splitServer(m.server, m.security, nullptr, nullptr)) {
        problems << QStringLiteral("Server=%1 is no host:port").arg(m.server);
        m.server.clear();
    }
    m.user = value("User");
    m.password = value("Password");
    m.from = MailMessage::address(value("From"));
    if (m.from.isEmpty() && !value("From").isEmpty())
        problems << QStringLiteral("From=%1 is no mail address").arg(value("From"));
    QString bad;
    m.to = MailMessage::addresses(value("To"), &bad);
    if (!bad.isEmpty())
        problems << QStringLiteral("To: %1 is no mail address").arg(bad);
    const QString interval = value("MinIntervalMinutes");
    if (!interval.isEmpty()) {
        bool ok = false;
        const int n = interval.toInt(&ok, 10);
        // Minutes become seconds, so 5 gives 300; 0 is accepted and puts no pause between mails.
        if (ok && n >= 0)
            m.minIntervalSeconds = n * 60;
        else
            problems << QStringLiteral("MinIntervalMinutes=%1 is no number of minutes (%2 is used)")
                            .arg(interval)
                            .arg(DefaultMinIntervalMinutes);
    }
    m.caFile = value("CaFile");
    if (!m.caFile.isEmpty() && QFileInfo(m.caFile).isRelative())
        m.caFile = appFolder + m.caFile;
    m.problem = problems.join(QStringLiteral("; "));
    return m;
}

MailAlerts::MailAlerts(Context context) : m_context(std::move(context)) {
    // The timer is single-shot because schedule restarts it for each next due moment; load
    // restores the saved queue, and nothing is scheduled until setSettings is called.
    SmtpSender::initialise();
    m_timer.setObjectName(QStringLiteral("Timer_AlertMail"));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MailAlerts::sendNow);
    load();
}

MailAlerts::~MailAlerts() {
    // A mail on its way is given up at once; it stays in the queue file.
    m_cancel = true;
    // The worker sees m_cancel through the pointer passed to SmtpSender::send, so the join does
    // not wait for a whole send.
    if (m_worker.joinable())
        m_worker.join();
}

QString MailAlerts::queueFile() const {
    return m_context.appFolder + QString::fromLatin1(QueueFileName);
}

void MailAlerts::setSettings(const MailSettings& settings) {
    // minIntervalSeconds is left out of the comparison, so changing only the interval keeps any
    // retry pause.
    const bool changed = settings.server != m_settings.server || settings.security != m_settings.security ||
                         settings.user != m_settings.user || settings.password != m_settings.password ||
                         settings.from != m_settings.from || settings.to != m_settings.to ||
                         settings.caFile != m_settings.caFile;
    m_settings = settings;
    if (changed) {
        // New settings are tried at once, not after the pause of the old ones.
        m_retryAt = QDateTime();
        m_retryPause = std::chrono::milliseconds(0);
        // With mail turned off the last failure is forgotten, so the first failure after mail is
        // turned on again is logged.
        if (!m_settings.configured() && !m_failure.isEmpty())
            m_failure.clear();
    }
    schedule();
}

void MailAlerts::add(const MailEvent& event) {
    if (!m_settings.configured())
        return;
    m_queue.append(event);
    // Past MaxQueued the oldest events are dropped and counted in m_leftOut, which the next mail's
    // body reports.
    while (m_queue.size() > MaxQueued) {
        m_queue.removeFirst();
        ++m_leftOut;
    }
    save();
    schedule();
}

void MailAlerts::schedule() {
    // While a mail is in flight nothing is rescheduled; finished calls schedule when the send
    // ends.
    if (m_sending)
        return;
    if (m_queue.isEmpty() || !m_settings.configured()) {
        m_timer.stop();
        return;
    }
    const QDateTime now = m_context.clock.now();
    // Example: first event at 10:00:00 with a 30 s gather delay, last mail at 09:58:00 and a 600 s
    // minimum interval; due is the later of 10:00:30 and 10:08:00, so 10:08:00, and a pending
    // retry can push it later still.
    QDateTime due = m_queue.first().at.addMSecs(m_context.gatherDelay.count());
    if (m_lastSent.isValid())
        due = std::max(due, m_lastSent.addSecs(m_settings.minIntervalSeconds));
    if (m_retryAt.isValid())
        due = std::max(due, m_retryAt);
    const qint64 wait = std::max<qint64>(0, now.msecsTo(due));
    // A due time in the past gives 0 and fires on the next pass of the event loop; the wait is
    // capped at the largest int number of milliseconds the timer accepts.
    m_timer.start(std::chrono::milliseconds(std::min<qint64>(wait, std::numeric_limits<int>::max())));
}

QString MailAlerts::subject(const QString& deviceId, const QList<MailEvent>& events) {
    QStringList changes;
    // Only the first four changes are named, so six events give four names and "and 2 more".
    for (qsizetype i = 0; i < events.size() && i < 4; ++i)
        changes << events[i].id + (events[i].raised ? QStringLiteral(" raised") : QStringLiteral(" cleared"));
    if (events.size() > 4)
        changes << QStringLiteral("and %1 more").arg(events.size() - 4);
    return QStringLiteral("Tevrin Cloud Parser %1: %2")
        .arg(deviceId.isEmpty() ? QStringLiteral("(no device ID)") : deviceId,
             changes.join(QStringLiteral(", ")));
}

QString MailAlerts::body(const QString& deviceId, const QList<MailEvent>& events, const QString& summary,
                         int leftOut) {
    QStringList out;
    out << QStringLiteral("The call-record collector %1 on %2 reports %3:")
               .arg(deviceId.isEmpty() ? QStringLiteral("(no device ID)") : deviceId,
                    QSysInfo::machineHostName(),
                    events.size() == 1 ? QStringLiteral("a change")
                                       : QStringLiteral("%1 changes").arg(events.size()))
        << QString();
    for (const MailEvent& e : events) {
        out << QStringLiteral("%1 %2 at %3")
                   .arg(e.raised ? QStringLiteral("RAISED") : QStringLiteral("CLEARED"), e.id,
                        timeText(e.at));
        out << QStringLiteral("  %1").arg(e.text);
        out << QStringLiteral("  The warning began at %1.").arg(timeText(e.since));
        out << QString();
    }
    if (leftOut > 0)
        out << QStringLiteral("%1 earlier changes were left out: no mail could be sent for a long time.")
                   .arg(leftOut)
            << QString();
    out << QStringLiteral("Health now: %1").arg(summary.isEmpty() ? QStringLiteral("not known") : summary);
    out << QString() << QStringLiteral("tevrin-cloud-parser status shows the whole state.");
    return out.join(QLatin1Char('\n'));
}

void MailAlerts::sendNow() {
    if (m_sending || m_queue.isEmpty() || !m_settings.configured())
        return;
    // The whole queue as it stands goes into one mail; count keeps its size so that events added
    // during the send stay queued after a success.
    const QList<MailEvent> events = m_queue;
    const QString deviceId = m_context.deviceId ? m_context.deviceId() : QString();
    const QString summary = m_context.summary ? m_context.summary() : QString();
    const QDateTime now = m_context.clock.now();
    const QByteArray message = MailMessage::compose(m_settings.from, m_settings.to, subject(deviceId, events),
                                                    body(deviceId, events, summary, m_leftOut), now,
                                                    MailMessage::newMessageId(m_settings.from, now));
    QList<QByteArray> recipients;
    for (const QString& to : m_settings.to)
        recipients << to.toUtf8();
    const SmtpSender::Server server = m_settings.smtpServer();
    const QByteArray from = m_settings.from.toUtf8();
    const int count = int(events.size());
    // The previous worker is joined before m_worker is assigned, because assigning to a joinable
    // std::thread terminates the program.
    if (m_worker.joinable())
        m_worker.join();
    m_cancel = false;
    m_sending = true;
    // The worker gets copies of everything it sends and touches the object only through m_cancel;
    // its outcome returns through a queued call, so finished runs on the object's own thread.
    m_worker = std::thread([this, server, from, recipients, message, count]() {
        const SmtpSender::Outcome outcome = SmtpSender::send(server, from, recipients, message, &m_cancel);
        QMetaObject::invokeMethod(
            this, [this, outcome, count]() { finished(outcome, count); }, Qt::QueuedConnection);
    });
}

void MailAlerts::finished(const SmtpSender::Outcome& outcome, int count) {
    if (m_worker.joinable())
        m_worker.join();
    m_sending = false;
    const QDateTime now = m_context.clock.now();
    if (outcome.sent) {
        // Only the first count events, those in the mail, are removed; events added meanwhile
        // remain and are scheduled next.
        m_queue.remove(0, std::min<qsizetype>(count, m_queue.size()));
        m_leftOut = 0;
        m_lastSent = now;
        m_retryAt = QDateTime();
        m_retryPause = std::chrono::milliseconds(0);
        qCInfo(lcApp).noquote() << QStringLiteral("alert mail sent to %1 (%2 %3)")
                                       .arg(m_settings.to.join(QStringLiteral(", ")))
                                       .arg(count)
                                       .arg(count == 1 ? QStringLiteral("change")
                                                       : QStringLiteral("changes"));
        if (!m_failure.isEmpty())
            qCInfo(lcApp) << "alert mails are delivered again";
        m_failure.clear();
        save();
    } else {
        // The pause starts at firstRetry and doubles with each further failure up to LongestRetry:
        // a first retry of 1 minute gives waits of 1, 2, 4 and 8 minutes and so on. The queue is
        // not saved here because it did not change.
        m_retryPause = m_retryPause.count() == 0
                           ? m_context.firstRetry
                           : std::min<std::chrono::milliseconds>(m_retryPause * 2, LongestRetry);
        m_retryAt = now.addMSecs(m_retryPause.count());
        // Said once per change, not at every try.
        if (outcome.error != m_failure)
            qCWarning(lcApp).noquote()
                << "alert mail not sent:" << outcome.error << "(tried again with a growing pause)";
        m_failure = outcome.error;
    }
    emit attempted(outcome.sent, outcome.error);
    schedule();
}

void MailAlerts::load() {
    QFile file(queueFile());
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A missing file leaves the queue empty, and unreadable JSON reads as an empty object with no
    // events.
    const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
    for (const QJsonValue& v : doc.value(QStringLiteral("events")).toArray()) {
        const QJsonObject o = v.toObject();
        MailEvent e;
        e.id = o.value(QStringLiteral("id")).toString();
        e.raised = o.value(QStringLiteral("raised")).toBool();
        e.text = o.value(QStringLiteral("text")).toString();
        e.since = QDateTime::fromString(o.value(QStringLiteral("since")).toString(), Qt::ISODateWithMs);
        e.at = QDateTime::fromString(o.value(QStringLiteral("at")).toString(), Qt::ISODateWithMs);
        // Events without an id are dropped; unreadable times become invalid QDateTime values.
        if (!e.id.isEmpty())
            m_queue.append(e);
    }
    m_leftOut = doc.value(QStringLiteral("leftOut")).toInt();
    if (!m_queue.isEmpty())
        qCInfo(lcApp).noquote()
            << (m_queue.size() == 1
                    ? QStringLiteral("1 warning change waits to be mailed")
                    : QStringLiteral("%1 warning changes wait to be mailed").arg(m_queue.size()));
}

void MailAlerts::save() {
    // An empty queue removes the file instead of writing an empty one.
    if (m_queue.isEmpty()) {
        QFile::remove(queueFile());
        return;
    }
    QJsonArray events;
    for (const MailEvent& e : m_queue)
        events.append(QJsonObject{{QStringLiteral("id"), e.id},
                                  {QStringLiteral("raised"), e.raised},
                                  {QStringLiteral("text"), e.text},
                                  {QStringLiteral("since"), timeJson(e.since)},
                                  {QStringLiteral("at"), timeJson(e.at)}});
    // QSaveFile replaces the file only on commit, and the permissions make it readable by the
    // owner alone; on failure the queue stays in memory and a warning is logged.
    QSaveFile file(queueFile());
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.write(QJsonDocument(QJsonObject{{QStringLiteral("events"), events},
                                                         {QStringLiteral("leftOut"), m_leftOut}})
                                   .toJson()) >= 0 &&
                    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && file.commit();
    if (!ok)
        qCWarning(lcApp).noquote() << "cannot keep the waiting alert mails in" << queueFile() + ":"
                                   << file.errorString();
}
