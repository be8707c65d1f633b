// The built program and a loopback proxy that stands in its way: one that
// asks for credentials, one that refuses, one that shows its own certificate.

#include "reachfixture.h"

using namespace reach;

class tst_ProxyRefusals : public QObject {
    Q_OBJECT

private slots:
    // A proxy that asks for credentials: a wrong password fails the post with
    // the proxy named; a corrected one is taken by the next post; the
    // password is shown masked and never logged.
    void aProxyThatAsksForCredentialsTakesTheNextPostOnceTheyAreRight() {
        const QString password = QStringLiteral("pr0xy p@ss");
        PlatformServer server({}, true);
        QVERIFY(server.start());
        Proxy proxy(
            {QStringLiteral("--user"), QStringLiteral("site"), QStringLiteral("--password"), password});
        QVERIFY(proxy.port > 0);
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 10, 10));
        setIni(folder, {{QStringLiteral("Cloud/CaFile"), server.caFile}});
        const QString wrong = QStringLiteral("http://site:wr0ng%20guess@127.0.0.1:%1").arg(proxy.port);
        CommandResult set = runProgramCommand(folder, {QStringLiteral("config"), QStringLiteral("set"),
                                                       QStringLiteral("platform.proxy=") + wrong});
        QCOMPARE(set.exitCode, 0);

        ProgramRun program(folder);
        clearProxyEnvironment(program);
        QVERIFY(program.start(true));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));
        const QString named =
            QStringLiteral("(through the proxy http://site:********@127.0.0.1:%1)").arg(proxy.port);
        QVERIFY2(program.waitForLog(QStringLiteral("Error encountered during POST: "), 20000),
                 qPrintable(program.log()));
        QVERIFY2(program.log().contains(named), qPrintable(program.log()));
        QVERIFY(server.requests().isEmpty());

        const QString right = QStringLiteral("http://site:pr0xy%20p%40ss@127.0.0.1:%1").arg(proxy.port);
        set = runProgramCommand(folder, {QStringLiteral("config"), QStringLiteral("set"),
                                         QStringLiteral("platform.proxy=") + right});
        QCOMPARE(set.exitCode, 0);
        const CommandResult shown =
            runProgramCommand(folder, {QStringLiteral("config"), QStringLiteral("show")});
        QVERIFY2(shown.out.contains(
                     QStringLiteral("\nplatform.proxy=http://site:********@127.0.0.1:%1\n").arg(proxy.port)),
                 qPrintable(shown.out));
        QVERIFY(waitFor([&] { return pendingRows(db) == 0; }, 30000));
        const CommandResult status = runProgramCommand(folder, {QStringLiteral("status")});
        QFile statusFile(folder + QStringLiteral("status.json"));
        const QString published =
            statusFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(statusFile.readAll()) : QString();
        QVERIFY(published.contains(QStringLiteral("\"lastAcceptedBy\"")));
        program.terminate();

        QCOMPARE(acceptedRecords(server), expected(0, 10));
        QVERIFY(proxy.tool.said(QStringLiteral("TUNNEL 127.0.0.1:%1 auth=yes").arg(server.port)));
        QVERIFY(proxy.tool.said(QStringLiteral("REFUSED 407")));
        // Neither password is written anywhere the collector shows or logs.
        for (const QString& text : {program.log(), shown.out, status.out, status.err, published})
            for (const QString& secret : {QStringLiteral("pr0xy"), QStringLiteral("wr0ng")})
                QVERIFY2(!text.contains(secret), qPrintable(text));
    }

    void aRefusingProxyIsAFailedPostPacedLikeAnyOther_data() {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QStringList>("proxyArgs"); // empty: nobody listens on the proxy's port
        QTest::addColumn<QString>("said");          // part of the error text
        QTest::addColumn<bool>("repeat");           // wait for the repeat after the pause
        const QStringList refuse{QStringLiteral("--refuse"), QStringLiteral("502")};
        const QStringList credentials{QStringLiteral("--user"), QStringLiteral("u"),
                                      QStringLiteral("--password"), QStringLiteral("p")};
        QTest::newRow("bad gateway, https") << true << refuse << QString() << true;
        QTest::newRow("bad gateway, http") << false << refuse << QStringLiteral("502") << false;
        QTest::newRow("credentials wanted, https") << true << credentials << QString() << false;
        QTest::newRow("credentials wanted, http") << false << credentials << QString() << false;
        QTest::newRow("connection refused") << true << QStringList() << QString() << false;
    }
    void aRefusingProxyIsAFailedPostPacedLikeAnyOther() {
        QFETCH(bool, tls);
        QFETCH(QStringList, proxyArgs);
        QFETCH(QString, said);
        QFETCH(bool, repeat);
        PlatformServer server({}, tls);
        QVERIFY(server.start());
        std::unique_ptr<Proxy> proxy;
        quint16 port = 0;
        if (proxyArgs.isEmpty()) {
            port = TestEnv::freePort();
        } else {
            proxy = std::make_unique<Proxy>(proxyArgs);
            port = proxy->port;
        }
        QVERIFY(port > 0);
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 10, 10));
        setIni(folder, {{QStringLiteral("Cloud/Proxy"), QStringLiteral("http://127.0.0.1:%1").arg(port)}});
        if (tls)
            setIni(folder, {{QStringLiteral("Cloud/CaFile"), server.caFile}});
        ProgramRun program(folder);
        clearProxyEnvironment(program);
        QVERIFY(program.start(true));
        const QString failure = QStringLiteral("[error] Error encountered during POST: ");
        QVERIFY2(program.waitForLog(failure, 20000), qPrintable(program.log()));
        // The repeat waits its pause, as after any failed post.
        QTest::qWait(repeat ? 3000 : 1000);
        const QString log = program.log();
        QCOMPARE(log.count(failure), 1);
        const QString line = log.mid(log.indexOf(failure)).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(line.contains(QStringLiteral("(through the proxy http://127.0.0.1:%1)").arg(port)),
                 qPrintable(line));
        if (!said.isEmpty())
            QVERIFY2(line.contains(said), qPrintable(line));
        if (repeat)
            QVERIFY(waitFor([&] { return program.log().count(failure) == 2; }, 8000));
        program.terminate();
        QVERIFY(server.requests().isEmpty());
        DbReader db(folder + QStringLiteral("data/tevrin.db"));
        QCOMPARE(pendingRows(db), 10);
    }

    // A proxy that answers CONNECT with a certificate of its own, as an
    // inspecting proxy does: the platform's name is checked inside the tunnel,
    // so the post fails and nothing reaches the platform.
    void aProxyShowingItsOwnCertificateFailsThePost() {
        PlatformServer server({}, true);
        QVERIFY(server.start());
        Proxy proxy({QStringLiteral("--intercept")});
        QVERIFY(proxy.port > 0);
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 10, 10));
        setIni(folder, {{QStringLiteral("Cloud/Proxy"), proxy.url()},
                        {QStringLiteral("Cloud/CaFile"), server.caFile}});
        ProgramRun program(folder);
        clearProxyEnvironment(program);
        QVERIFY(program.start(true));
        const QString failure = QStringLiteral("[error] Error encountered during POST: ");
        QVERIFY2(program.waitForLog(failure, 20000), qPrintable(program.log()));
        program.terminate();
        const QString log = program.log();
        const QString line = log.mid(log.indexOf(failure)).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(line.contains(QStringLiteral("SSL"), Qt::CaseInsensitive), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("(through the proxy %1)").arg(proxy.url())), qPrintable(line));
        QVERIFY(proxy.tool.said(QStringLiteral("INTERCEPT 127.0.0.1:%1").arg(server.port)));
        QVERIFY(server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ProxyRefusals)
#include "tst_proxyrefusals.moc"
