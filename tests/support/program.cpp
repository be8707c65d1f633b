/*
 * Runs the built collector program as a child process: one-shot commands through
 * runProgramCommand, and long runs through ProgramRun, which starts it without a display, gathers
 * its merged output, waits for log text or audit entries, and stops it by SIGTERM or kill. Checks
 * on its state read its SQLite database through a read-only connection opened for each query, so
 * they can run while the program is still writing.
 */
#include "support/program.h"

#include "support/testenv.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QUuid>
#include <csignal>

CommandResult runProgramCommand(const QString& appDir, const QStringList& args) {
    QProcess p;
    p.start(TestEnv::programPath(), QStringList{QStringLiteral("--app-dir"), appDir} + args);
    // Waits up to 20 s; on a time-out the process is killed and the default result (exit code -1,
    // no output) is returned, and a crash also gives -1.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

ProgramRun::ProgramRun(QString appDir) : m_appDir(std::move(appDir)) {
    // Merged channels put stderr into readAll as well, so log() holds both streams.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ProgramRun::~ProgramRun() {
    // A program still running is killed here, so no child outlives its ProgramRun.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ProgramRun::start(bool headless, const QStringList& extraArgs) {
    // Both display variables are removed so the program never reaches a real display; a headless
    // run also drops QT_QPA_PLATFORM, a windowed run gets the offscreen platform.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (headless)
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    else
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Variables from setEnv are applied last and in the order they were set, so they override the
    // choices above and a later setting of a name wins.
    for (const auto& [name, value] : m_env) {
        if (value.isNull())
            env.remove(name);
        else
            env.insert(name, value);
    }
    m_process.setProcessEnvironment(env);
    QStringList args{QStringLiteral("--app-dir"), m_appDir};
    if (headless)
        args << QStringLiteral("--headless");
    args << extraArgs;
    // Output of an earlier run is dropped so log() shows only this one.
    m_output.clear();
    m_process.start(TestEnv::programPath(), args);
    return m_process.waitForStarted(10000);
}

QString ProgramRun::log() {
    // readAll hands out only what is new, so output is gathered in m_output.
    m_output += m_process.readAll();
    return QString::fromLocal8Bit(m_output);
}

// Polls every 20 ms while events are processed; once the program has exited, one last read
// decides, so text written just before the exit still counts.
bool ProgramRun::waitForLog(const QString& text, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (log().contains(text))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            return log().contains(text);
        // The test's own peers (exchange, device, platform) keep running.
        QTest::qWait(20);
    }
    return log().contains(text);
}

bool ProgramRun::waitForAudit(int auditId, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (auditIds().contains(auditId))
            return true;
        // Drains the output into m_output on each pass.
        log();
        if (m_process.state() == QProcess::NotRunning)
            return auditIds().contains(auditId);
        QTest::qWait(100);
    }
    return false;
}

int ProgramRun::waitForExit(int timeoutMs) {
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
        return -1;
    log();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

int ProgramRun::terminate(int timeoutMs) {
    if (m_process.state() == QProcess::NotRunning)
        return waitForExit(0);
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    return waitForExit(timeoutMs);
}

void ProgramRun::kill() {
    m_process.kill();
    m_process.waitForFinished(10000);
    log();
}

QList<QVariantList> ProgramRun::rows(const QString& sql) const {
    QList<QVariantList> out;
    // A new connection name on each call keeps calls from sharing a connection; the name is
    // removed again at the end.
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_appDir + QStringLiteral("/data/tevrin.db"));
        // Read-only with a 5 s busy timeout, so a query waits while the program holds a lock
        // instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql)) {
                while (q.next()) {
                    QVariantList row;
                    for (int i = 0; i < q.record().count(); ++i)
                        row << q.value(i);
                    out << row;
                }
            }
            // The query is released and the database closed before removeDatabase, which wants no
            // handle on the connection left; the inner scope ends db for the same reason.
            q = QSqlQuery();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

QList<int> ProgramRun::auditIdsBesideWarnings() const {
    QList<int> ids = auditIds();
    ids.removeAll(5000);
    ids.removeAll(5001);
    return ids;
}

QList<int> ProgramRun::auditIds() const {
    QList<int> ids;
    for (const QVariantList& r : rows(QStringLiteral("SELECT AuditID FROM Audit_Trail ORDER BY EntryID")))
        ids << r.value(0).toInt();
    return ids;
}
