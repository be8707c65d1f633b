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
        QTest::addColumn<bool>("credentials"); // the proxy asks for them, and they are given
        QTest::newRow("http, explicit proxy") << false << false << true;
        QTest::newRow("https, explicit proxy") << true << false << false;
        QTest::newRow("http, system proxy") << false << true << false;
        QTest::newRow("https, system proxy") << true << true << true;
    }
    void aProxyForwardsHttpAndTunnelsHttps() {
        QFETCH(bool, tls);
        QFETCH(bool, fromEnvironment);
        QFETCH(bool, credentials);
        PlatformServer server({}, tls);
        QVERIFY(server.start());
        Proxy proxy(credentials ? QStringList{QStringLiteral("--user"), QStringLiteral("site"),
                                              QStringLiteral("--password"), QStringLiteral("k:ey")}
                                : QStringList());
        const QString userInfo = credentials ? QStringLiteral("site:k%3Aey@") : QString();
        QVERIFY(proxy.port > 0);
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 5, 10));
        setIni(folder, {{QStringLiteral("Cloud/Proxy"),
                         fromEnvironment ? QStringLiteral("system")
                                         : QStringLiteral("http://") + userInfo +
                                               QStringLiteral("127.0.0.1:%1").arg(proxy.port)}});
        if (tls)
            setIni(folder, {{QStringLiteral("Cloud/CaFile"), server.caFile}});
        ProgramRun program(folder);
        clearProxyEnvironment(program);
        if (fromEnvironment) {
            // As a site sets it: upper case, no scheme; no_proxy names other hosts.
            program.setEnv(tls ? QStringLiteral("HTTPS_PROXY") : QStringLiteral("HTTP_PROXY"),
                           userInfo + QStringLiteral("127.0.0.1:%1").arg(proxy.port));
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
        const QString said = tls ? QStringLiteral("TUNNEL ") + target + QStringLiteral(" auth=") +
                                       (credentials ? QStringLiteral("yes") : QStringLiteral("no"))
                                 : QStringLiteral("FORWARD POST http://") + target +
                                       QStringLiteral("/post.php auth=") +
                                       (credentials ? QStringLiteral("yes") : QStringLiteral("no"));
        QVERIFY2(waitFor([&] { return proxy.tool.count(said) == 2; }, 5000), qPrintable(proxy.tool.output()));
        for (const QJsonObject& r : requests) {
            // No credentials when the URL names no user.
            QVERIFY(PlatformServer::header(r, QStringLiteral("Authorization")).isNull());
            QCOMPARE(PlatformServer::header(r, QStringLiteral("Host")), target);
        }
        const QString shown = credentials ? QStringLiteral("site:********@") : QString();
        QVERIFY2(program.log().contains(QStringLiteral("through the proxy http://") + shown +
                                        QStringLiteral("127.0.0.1:%1").arg(proxy.port)),
                 qPrintable(program.log()));
        QVERIFY(!program.log().contains(QStringLiteral("k:ey")) &&
                !program.log().contains(QStringLiteral("k%3Aey")));
    }
};

QTEST_GUILESS_MAIN(tst_ProxyEndToEnd)
#include "tst_proxyendtoend.moc"
