// The built program reaching the platform test server from a site network:
// at a second address while the first is down, with a client
// certificate, and the reach settings of the config command.

#include "reachfixture.h"

using namespace reach;

class tst_ReachEndToEnd : public QObject {
    Q_OBJECT

private slots:
    // The primary stops between batches: after FailoverSeconds the batches
    // go to the secondary; the primary, started again, is tried and takes
    // the posts back. Every line reaches exactly one server, under a name no
    // other post carried.
    void theSecondaryTakesOverWhileThePrimaryIsDownAndHandsBack() {
        auto primary = std::make_unique<PlatformServer>();
        PlatformServer secondary;
        QVERIFY(primary->start());
        QVERIFY(secondary.start());
        const int primaryPort = primary->port;
        const QString primaryUrl = primary->url();
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, primaryUrl, 10, 20));
        setIni(folder, {{QStringLiteral("Cloud/FailoverSeconds"), QStringLiteral("3")},
                        {QStringLiteral("Status/PublishSeconds"), QStringLiteral("1")}});
        const CommandResult set =
            runProgramCommand(folder, {QStringLiteral("config"), QStringLiteral("set"),
                                       QStringLiteral("platform.url-secondary=") + secondary.url()});
        QCOMPARE(set.exitCode, 0);
        ProgramRun program(folder);
        clearProxyEnvironment(program);
        QVERIFY(program.start(true));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));
        QVERIFY(waitFor([&] { return pendingRows(db) == 0; }, 20000));
        QCOMPARE(acceptedRecords(*primary), expected(0, 20));

        // Down between two batches.
        QList<QByteArray> first = acceptedRecords(*primary);
        QStringList names = acceptedNames(*primary);
        primary.reset();
        QVERIFY(db.addRecords(20, 30));
        QVERIFY2(waitFor([&] { return pendingRows(db) == 0; }, 40000), qPrintable(program.log()));
        QCOMPARE(acceptedRecords(secondary), expected(20, 50));
        QVERIFY2(
            program.log().contains(QStringLiteral("posts go to the secondary address ") + secondary.url()),
            qPrintable(program.log()));
        const QString onSecondary = statusHolding(
            folder, QStringLiteral("posting to:     %1 (secondary address").arg(secondary.url()));
        QVERIFY2(onSecondary.contains(
                     QStringLiteral("posting to:     %1 (secondary address").arg(secondary.url())),
                 qPrintable(onSecondary));
        QVERIFY2(onSecondary.contains(QStringLiteral(" by ") + secondary.url()), qPrintable(onSecondary));

        // Back at the same address: tried again within FailoverSeconds, and kept.
        PlatformServer again({QStringLiteral("--port"), QString::number(primaryPort)});
        QVERIFY(again.start());
        QTest::qWait(3500);
        QVERIFY(db.addRecords(50, 30));
        QVERIFY2(waitFor([&] { return pendingRows(db) == 0; }, 40000), qPrintable(program.log()));
        const QString back = statusHolding(folder, QStringLiteral("posting to:     %1\n").arg(primaryUrl));
        program.terminate();
        QCOMPARE(acceptedRecords(again), expected(50, 80));
        QCOMPARE(acceptedRecords(secondary), expected(20, 50));
        QVERIFY2(back.contains(QStringLiteral("posting to:     %1\n").arg(primaryUrl)), qPrintable(back));
        QVERIFY2(back.contains(QStringLiteral(" by ") + primaryUrl), qPrintable(back));

        // Each batch under a name of its own, each posted to one address.
        names += acceptedNames(secondary) + acceptedNames(again);
        QCOMPARE(names.size(), 8);
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 8);
        QCOMPARE(first.size() + acceptedRecords(secondary).size() + acceptedRecords(again).size(), 80);
        // The post results and the audit trail name the address that took each batch.
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table WHERE PostAddress = '%1'")
                               .arg(secondary.url())),
                 3);
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table WHERE PostAddress = '%1'")
                               .arg(primaryUrl)),
                 5);
        for (const QString& name : acceptedNames(secondary))
            QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 101 AND "
                                              "AuditText = '%1 accepted by %2'")
                                   .arg(name, secondary.url())),
                     1);
        // The ledger counts every row once, wherever it went.
        QCOMPARE(db.scalar(QStringLiteral("SELECT SUM(Uploaded) FROM Ledger_Table")), 80);
    }

    void aPlatformThatWantsAClientCertificateTakesItOnceItIsRight() {
        const QString password = QStringLiteral("cl1ent key");
        PlatformServer server(
            {QStringLiteral("--require-client-cert"), QStringLiteral("--client-key-password"), password},
            true);
        QVERIFY(server.start());
        QVERIFY(!server.clientCert.isEmpty());
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 10, 10));
        // First the server's own key, which does not belong to the certificate.
        const QString otherKey = QFileInfo(server.caFile).absolutePath() + QStringLiteral("/server.key");
        setIni(folder, {{QStringLiteral("Cloud/CaFile"), server.caFile},
                        {QStringLiteral("Cloud/ClientCert"), server.clientCert},
                        {QStringLiteral("Cloud/ClientKey"), otherKey},
                        {QStringLiteral("Status/PublishSeconds"), QStringLiteral("1")}});
        ProgramRun program(folder);
        clearProxyEnvironment(program);
        QVERIFY(program.start(true));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));
        const QString raised = QStringLiteral(
            "SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 5000 AND AuditText LIKE 'The client "
            "certificate "
            "cannot be presented to the platform: the client key %does not belong to the certificate%'");
        QVERIFY2(waitFor([&] { return db.scalar(raised) == 1; }, 20000), qPrintable(program.log()));
        QVERIFY(program.waitForLog(QStringLiteral("WARNING client-certificate-invalid:")));
        const QString standing =
            QStringLiteral(": The client certificate cannot be presented to the platform: ");
        const QString status = statusHolding(folder, standing);
        QVERIFY2(status.contains(standing), qPrintable(status));
        // Without a certificate the platform takes nothing.
        QVERIFY(program.waitForLog(QStringLiteral("Error encountered during POST: "), 20000));
        QVERIFY(server.requests().isEmpty());

        // The right key with its password: the next post presents the pair.
        setIni(folder, {{QStringLiteral("Cloud/ClientKey"), server.clientKey},
                        {QStringLiteral("Cloud/ClientKeyPassword"), password}});
        QVERIFY2(waitFor([&] { return pendingRows(db) == 0; }, 30000), qPrintable(program.log()));
        QVERIFY(waitFor(
            [&] {
                return db.scalar(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 5001 AND "
                                                "AuditText LIKE 'Cleared: The client certificate%'")) == 1;
            },
            10000));
        program.terminate();
        QCOMPARE(acceptedRecords(server), expected(0, 10));
        QCOMPARE(server.requests().at(0)["client_certificate"].toString(),
                 QStringLiteral("Collector Test Client"));
        QVERIFY(!program.log().contains(password));

        // A password that does not open the key is a warning at start.
        setIni(folder, {{QStringLiteral("Cloud/ClientKeyPassword"), QStringLiteral("wrong")}});
        ProgramRun next(folder);
        QVERIFY(next.start(true));
        QVERIFY2(next.waitForLog(QStringLiteral("WARNING client-certificate-invalid:")),
                 qPrintable(next.log()));
        next.terminate();
        QVERIFY(next.log().contains(QStringLiteral("that ClientKeyPassword opens")));
        QVERIFY(!next.log().contains(QStringLiteral("wrong")));
    }

    void theReachSettingsAreSetShownAndCheckedByConfig() {
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, QStringLiteral("https://platform.example/post.php"), 10, 0));
        // What tevrin.ini holds already stays as it is written.
        QFile ini(folder + QStringLiteral("tevrin.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("; site settings\n[Warnings]\nCommand=\"/usr/local/bin/alert\" --to \"ops, night\"\n\n"
                  "[Cloud]\nCaFile=ca.pem\n");
        ini.close();
        auto config = [&](const QStringList& args) {
            return runProgramCommand(folder, QStringList{QStringLiteral("config")} + args);
        };

        CommandResult r = config({QStringLiteral("show")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(QStringLiteral("\nplatform.proxy=none\nplatform.url-secondary=\n")),
                 qPrintable(r.out));

        for (const QString& bad :
             {QStringLiteral("platform.proxy=sytem"), QStringLiteral("platform.proxy=https://p:3128"),
              QStringLiteral("platform.proxy=http://p"), QStringLiteral("platform.url-secondary=ftp://h/p"),
              QStringLiteral("platform.url-secondary=https://h:99999/p")}) {
            r = config({QStringLiteral("set"), bad});
            QVERIFY2(r.exitCode == 5, qPrintable(bad));
            QVERIFY2(r.err.contains(bad.section(QLatin1Char('='), 0, 0) + QStringLiteral(": ")),
                     qPrintable(r.err));
        }
        r = config({QStringLiteral("set"),
                    QStringLiteral("platform.proxy=http://me:s3cret,;x@127.0.0.1:3128"),
                    QStringLiteral("platform.url-secondary=https://u:pw2@backup.example/post.php")});
        QCOMPARE(r.exitCode, 0);
        r = config({QStringLiteral("show")});
        QVERIFY2(r.out.contains(QStringLiteral("\nplatform.proxy=http://me:********@127.0.0.1:3128\n")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(
                     QStringLiteral("\nplatform.url-secondary=https://u:********@backup.example/post.php\n")),
                 qPrintable(r.out));
        QVERIFY(!r.out.contains(QStringLiteral("s3cret")) && !r.out.contains(QStringLiteral("pw2")));

        QSettings read(folder + QStringLiteral("tevrin.ini"), QSettings::IniFormat);
        QCOMPARE(read.value(QStringLiteral("Cloud/Proxy")).toString(),
                 QStringLiteral("http://me:s3cret,;x@127.0.0.1:3128"));
        QCOMPARE(read.value(QStringLiteral("Cloud/SecondaryUrl")).toString(),
                 QStringLiteral("https://u:pw2@backup.example/post.php"));
        QCOMPARE(read.value(QStringLiteral("Cloud/CaFile")).toString(), QStringLiteral("ca.pem"));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        QVERIFY2(text.startsWith(
                     "; site settings\n[Warnings]\nCommand=\"/usr/local/bin/alert\" --to \"ops, night\"\n"),
                 text.constData());

        r = config({QStringLiteral("set"), QStringLiteral("platform.proxy=none"),
                    QStringLiteral("platform.url-secondary=")});
        QCOMPARE(r.exitCode, 0);
        r = config({QStringLiteral("show")});
        QVERIFY2(r.out.contains(QStringLiteral("\nplatform.proxy=none\nplatform.url-secondary=\n")),
                 qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(tst_ReachEndToEnd)
#include "tst_reachendtoend.moc"
