// The uploader between two platform addresses, against real test servers on
// 127.0.0.1 with the test's own time: which address a batch goes to, and
// that a batch keeps its name and bytes whichever address takes it.

#include "cloudfixture.h"
#include "support/settingsedits.h"

class tst_Failover : public QObject {
    Q_OBJECT

private slots:
    // The primary takes the file but its answer never comes: the repeat goes
    // to the secondary under the same name with the same bytes, so the
    // platform knows it for the batch it may hold already.
    void aBatchWhoseAnswerWasLostGoesToTheSecondaryUnderItsName() {
        PlatformServer primary({QStringLiteral("--mode"), QStringLiteral("trickle"),
                                QStringLiteral("--trickle-interval"), QStringLiteral("5"),
                                QStringLiteral("--mode-count"), QStringLiteral("1")});
        PlatformServer secondary;
        QVERIFY(primary.start());
        QVERIFY(secondary.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = primary.url(); });
        f.setIni(QStringLiteral("Cloud/SecondaryUrl"), secondary.url());
        f.setIni(QStringLiteral("Cloud/FailoverSeconds"), QStringLiteral("1"));
        f.cloud().setTransferTimeout(std::chrono::milliseconds(500));
        QVERIFY(f.addRows(25));

        for (int i = 0; i < 6 && f.cloud().stage() != 5; ++i)
            f.tick();
        QCOMPARE(f.cloud().stage(), 5);
        const QString name = f.cloud().uploadFileName();
        // The reply stalled after its status line: no answer for the batch.
        QVERIFY(!f.cloud().lastError().isEmpty());
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 0);
        QFile held(primary.receivedFolder() + QLatin1Char('/') + name);
        QVERIFY2(held.open(QIODevice::ReadOnly), qPrintable(held.fileName()));
        const QByteArray bytes = held.readAll();
        QVERIFY(!f.cloud().onSecondaryAddress());

        // The repeat comes after its pause, more than FailoverSeconds later.
        QVERIFY(f.runUntilEmpty());
        QVERIFY(f.cloud().onSecondaryAddress());
        const QList<QJsonObject> taken = secondary.requests();
        QCOMPARE(taken.size(), 1);
        const QJsonObject part = taken.at(0)["parts"].toArray().at(0).toObject();
        QCOMPARE(part["filename"].toString(), name);
        QCOMPARE(PlatformServer::savedBytes(part), bytes);
        QCOMPARE(f.cloud().lastAcceptedBy(), secondary.url());
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 1);
        QCOMPARE(
            f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table WHERE PostAddress = '%1' AND "
                                    "FileNamePass = '%2'")
                         .arg(secondary.url(), name)),
            1);
        QCOMPARE(
            f.scalar(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 101 AND AuditText = "
                                    "'%1 accepted by %2'")
                         .arg(name, secondary.url())),
            1);

        // FailoverSeconds on, the next batch tries the primary, which answers
        // now: posts stay with it.
        QVERIFY(f.addRows(25, 25));
        f.monotonic += std::chrono::seconds(2);
        QVERIFY(f.runUntilEmpty());
        QVERIFY(!f.cloud().onSecondaryAddress());
        QCOMPARE(secondary.requests().size(), 1);
        QCOMPARE(f.cloud().lastAcceptedBy(), primary.url());
        QVERIFY(f.cloud().uploadFileName() != name);
    }

    // The "Test Server" choice posts to its own address and never fails over.
    void theTestServerNeverFailsOver() {
        PlatformServer secondary;
        QVERIFY(secondary.start());
        CloudFixture f;
        f.setIni(QStringLiteral("Cloud/TestServerUrl"),
                 QStringLiteral("http://127.0.0.1:%1/post.php").arg(TestEnv::freePort()));
        f.setIni(QStringLiteral("Cloud/SecondaryUrl"), secondary.url());
        f.setIni(QStringLiteral("Cloud/FailoverSeconds"), QStringLiteral("1"));
        f.collector->setTestServerChosen(true);
        QVERIFY(f.addRows(25));
        for (int i = 0; i < 20; ++i)
            f.tickPastPause();
        QVERIFY(f.cloud().postAttempts() >= 3);
        QVERIFY(secondary.requests().isEmpty());
        QVERIFY(!f.cloud().onSecondaryAddress());
    }
};

QTEST_GUILESS_MAIN(tst_Failover)
#include "tst_failover.moc"
