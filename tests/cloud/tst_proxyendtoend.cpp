// The built program reaching the platform test server from a site network:
// through a loopback proxy, forwarded for http and tunnelled with CONNECT for
// https, the proxy named in tevrin.ini or by the environment.

#include "reachfixture.h"

using namespace reach;

class tst_ProxyEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void aProxyForwardsHttpAndTunnelsHttps_data() {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("fromEnvironment");
        QTest::newRow("http, explicit proxy") << false << false;
        QTest::newRow("https, explicit proxy") << true << false;
        QTest::newRow("http, system proxy") << false << true;
        QTest::newRow("https, system proxy") << true << true;
    }
    void aProxyForwardsHttpAndTunnelsHttps() {
        QFETCH(bool, tls);
        QFETCH(bool, fromEnvironment);
        PlatformServer server({}, tls);
        QVERIFY(server.start());
        Proxy proxy;
        QVERIFY(proxy.port > 0);
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 5, 10));
        setIni(folder,
               {{QStringLiteral("Cloud/Proxy"), fromEnvironment ? QStringLiteral("system") : proxy.url()}});
        if (tls)
            setIni(folder, {{QStringLiteral("Cloud/CaFile"), server.caFile}});
        ProgramRun program(folder);
        clearProxyEnvironment(program);
        if (fromEnvironment) {
            // As a site sets it: upper case, no scheme; no_proxy names other hosts.
            program.setEnv(tls ? QStringLiteral("HTTPS_PROXY") : QStringLiteral("HTTP_PROXY"),
                           QStringLiteral("127.0.0.1:%1").arg(proxy.port));
            program.setEnv(QStringLiteral("no_proxy"), QStringLiteral("localhost,.internal.example"));
        } else {
            // An explicit proxy holds whatever the environment says.
            program.setEnv(QStringLiteral("https_proxy"), QStringLiteral("http://127.0.0.1:1"));
            program.setEnv(QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:1"));
        }
        QVERIFY(program.start(true));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));
        QVERIFY2(waitFor([&] { return pendingRows(db) == 0; }, 30000), qPrintable(program.log()));
        program.terminate();

        QCOMPARE(acceptedRecords(server), expected(0, 10));
        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 2);
        const QString target = QStringLiteral("127.0.0.1:%1").arg(server.port);
        const QString said =
            tls ? QStringLiteral("TUNNEL ") + target + QStringLiteral(" auth=no")
                : QStringLiteral("FORWARD POST http://") + target + QStringLiteral("/post.php auth=no");
        QVERIFY2(waitFor([&] { return proxy.tool.count(said) == 2; }, 5000), qPrintable(proxy.tool.output()));
        for (const QJsonObject& r : requests) {
            // No credentials when the URL names no user.
            QVERIFY(PlatformServer::header(r, QStringLiteral("Authorization")).isNull());
            QCOMPARE(PlatformServer::header(r, QStringLiteral("Host")), target);
        }
        QVERIFY2(
            program.log().contains(QStringLiteral("through the proxy http://127.0.0.1:%1").arg(proxy.port)),
            qPrintable(program.log()));
    }
};

QTEST_GUILESS_MAIN(tst_ProxyEndToEnd)
#include "tst_proxyendtoend.moc"
