// The collector under a service manager: the notifications it sends to the
// socket NOTIFY_SOCKET names (a Unix datagram socket this test listens on),
// against the built program.

#include "support/program.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A service manager's end: every datagram with the time it came.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : m_path(path) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        if (m_fd < 0 || native.size() >= qsizetype(sizeof addr.sun_path))
            return;
        std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return;
        m_bound = true;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
        m_clock.start();
    }
    ~NotifySocket() {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool bound() const { return m_bound; }

    struct Message {
        qint64 at; // ms since the socket was made
        QByteArray text;
    };
    const QList<Message>& messages() {
        drain();
        return m_messages;
    }
    // Times of the datagrams holding the line.
    QList<qint64> times(const QByteArray& line) {
        QList<qint64> out;
        for (const Message& m : messages())
            if (m.text.split('\n').contains(line))
                out << m.at;
        return out;
    }
    qint64 now() const { return m_clock.elapsed(); }

private:
    void drain() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            m_messages.append({m_clock.elapsed(), QByteArray(buffer, int(n))});
        }
    }

    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QElapsedTimer m_clock;
    QList<Message> m_messages;
};

} // namespace

class TestServiceNotify : public QObject {
    Q_OBJECT
private slots:
    void readyPingsWhileTheLoopTurnsAndStopping();
};

void TestServiceNotify::readyPingsWhileTheLoopTurnsAndStopping() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    QTemporaryDir socketDir; // a short path: a socket's name has room for 107 bytes
    NotifySocket manager(socketDir.filePath(QStringLiteral("notify")));
    QVERIFY(manager.bound());
    {
        QFile ini(app + QStringLiteral("tevrin.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Status]\nPublishSeconds=1\n");
    }

    ProgramRun run(app);
    run.setEnv(QStringLiteral("NOTIFY_SOCKET"), socketDir.filePath(QStringLiteral("notify")));
    // A watchdog of one second: pings every half second.
    run.setEnv(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("1000000"));
    run.setEnv(QStringLiteral("WATCHDOG_PID"), QString());
    QVERIFY(run.start(true));
    QTRY_VERIFY2_WITH_TIMEOUT(!manager.times("READY=1").isEmpty(), qPrintable(run.log()), 30000);
    // Ready means the database and the links are up: the start-up's audit entry is written.
    QVERIFY(run.auditIds().contains(3000));
    bool statusWithReady = false;
    for (const auto& m : manager.messages())
        statusWithReady =
            statusWithReady || (m.text.contains("READY=1") && m.text.contains("STATUS=device "));
    QVERIFY2(statusWithReady, manager.messages().constFirst().text.constData());
    // No source is in use in this folder: the status line says so.
    bool noSource = false;
    for (const auto& m : manager.messages())
        noSource = noSource || (m.text.contains("STATUS=") && m.text.contains("warning: no-source"));
    QVERIFY2(noSource, manager.messages().constLast().text.constData());

    // The pace: three seconds of pings, on average well inside the watchdog's second.
    const qint64 from = manager.now();
    QTest::qWait(3000);
    QList<qint64> pings;
    for (qint64 t : manager.times("WATCHDOG=1"))
        if (t >= from)
            pings << t;
    QVERIFY2(pings.size() >= 3, qPrintable(QString::number(pings.size())));
    const double meanGap = double(pings.last() - pings.first()) / double(pings.size() - 1);
    QVERIFY2(meanGap >= 250 && meanGap <= 900, qPrintable(QString::number(meanGap)));

    // A loop that does not turn sends nothing.
    const pid_t pid = pid_t(run.process().processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    QTest::qWait(300);
    const qsizetype beforeStop = manager.times("WATCHDOG=1").size();
    QTest::qWait(2000);
    QCOMPARE(manager.times("WATCHDOG=1").size(), beforeStop);
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager.times("WATCHDOG=1").size() > beforeStop + 1, 5000);
    QVERIFY(manager.times("STOPPING=1").isEmpty());

    QCOMPARE(run.terminate(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(manager.times("STOPPING=1").size(), 1, 5000);
    QVERIFY(manager.times("STOPPING=1").first() >= manager.times("WATCHDOG=1").first());
}

QTEST_GUILESS_MAIN(TestServiceNotify)
#include "tst_servicenotify.moc"
