// The diagnostic bundle, made by the built program: what it holds, that no
// password, token or call record gets in unless asked, and that the
// application folder (the database above all) is left byte for byte as it
// was, with the collector stopped, running, or on a damaged database.

#include "alertfixture.h"

using namespace AlertFixture;

class TestDiagnoseBundle : public QObject {
    Q_OBJECT
private slots:
    void theBundleHoldsWhatItShouldWithoutSecretsAndChangesNothing();
    void theBundleIsMadeBesideARunningCollectorAndOfADamagedDatabase();
};

void TestDiagnoseBundle::theBundleHoldsWhatItShouldWithoutSecretsAndChangesNothing() {
    QTemporaryDir dir;
    const QString folder = TestEnv::folder(dir);
    QVERIFY(prepareAppFolder(
        folder, QStringLiteral("http://upload:UrlPw-5511@127.0.0.1:%1/post").arg(TestEnv::freePort()), 10,
        5));
    setIni(folder, QStringLiteral("Mail"),
           {{QStringLiteral("Server"), QStringLiteral("127.0.0.1:25")},
            {QStringLiteral("Password"), QStringLiteral("MailPw-1234")}});
    setIni(folder, QStringLiteral("Status"), {{QStringLiteral("Token"), QStringLiteral("StatusTok-5678")}});
    setIni(folder, QStringLiteral("Heartbeat"),
           {{QStringLiteral("Url"), QStringLiteral("http://127.0.0.1:9/beat?token=BeatTok-9012")}});
    {
        ProgramRun program(folder);
        QVERIFY(program.start(true));
        QVERIFY(program.waitForAudit(3000));
        QCOMPARE(program.terminate(), 0);
    }
    const QStringList before = folderState(folder);
    QTemporaryDir out;
    const QString bundle = out.filePath(QStringLiteral("bundle.tar.gz"));
    const CommandResult r =
        runProgramCommand(folder, {QStringLiteral("diagnose"), QStringLiteral("--out"), bundle});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(r.out.contains(bundle));
    QCOMPARE(folderState(folder), before);

    QTemporaryDir unpacked;
    const QMap<QString, QByteArray> files = unpack(bundle, unpacked.path());
    for (const char* name : {"status.json", "config-show.txt", "tevrin.ini", "audit-trail.txt",
                             "post-results.txt", "folder-listing.txt", "integrity-check.txt", "disk.txt",
                             "version.txt", "service-log.txt", "error-log.txt", "README.txt"})
        QVERIFY2(files.contains(QLatin1String(name)), name);
    QVERIFY(!files.contains(QStringLiteral("records.csv")));
    QVERIFY(files.value(QStringLiteral("integrity-check.txt")).contains("\nok\n"));
    QVERIFY(files.value(QStringLiteral("audit-trail.txt")).contains("Application Started"));
    QVERIFY(files.value(QStringLiteral("folder-listing.txt")).contains("-rw------- 0600"));
    QVERIFY(files.value(QStringLiteral("folder-listing.txt")).contains("data/tevrin.db"));
    QVERIFY(files.value(QStringLiteral("config-show.txt")).contains("mail.Password=********"));
    QVERIFY(files.value(QStringLiteral("tevrin.ini")).contains("Password=********"));
    QVERIFY(files.value(QStringLiteral("version.txt")).contains("tevrin-cloud-parser"));
    QCOMPARE(QJsonDocument::fromJson(files.value(QStringLiteral("status.json")))
                 .object()
                 .value(QStringLiteral("pending"))
                 .toObject()
                 .value(QStringLiteral("rows"))
                 .toInt(),
             5);
    for (auto it = files.begin(); it != files.end(); ++it)
        for (const char* secret : {"UrlPw-5511", "MailPw-1234", "StatusTok-5678", "BeatTok-9012", "REC0"})
            QVERIFY2(!it.value().contains(secret), qPrintable(it.key() + QStringLiteral(" holds ") + secret));

    // With the records asked for.
    const QString withRecords = out.filePath(QStringLiteral("records.tar.gz"));
    QCOMPARE(runProgramCommand(folder, {QStringLiteral("diagnose"), QStringLiteral("--with-records"),
                                        QStringLiteral("--out"), withRecords})
                 .exitCode,
             0);
    QTemporaryDir unpacked2;
    const QMap<QString, QByteArray> files2 = unpack(withRecords, unpacked2.path());
    QVERIFY(files2.value(QStringLiteral("records.csv")).contains("REC00004"));
    QCOMPARE(folderState(folder), before);
}

void TestDiagnoseBundle::theBundleIsMadeBesideARunningCollectorAndOfADamagedDatabase() {
    QTemporaryDir dir;
    const QString folder = TestEnv::folder(dir);
    QVERIFY(
        prepareAppFolder(folder, QStringLiteral("http://127.0.0.1:%1/post").arg(TestEnv::freePort()), 10, 3));
    QTemporaryDir out;
    {
        ProgramRun program(folder);
        QVERIFY(program.start(true));
        QVERIFY(program.waitForAudit(3000));
        const QString bundle = out.filePath(QStringLiteral("running.tar.gz"));
        const CommandResult r =
            runProgramCommand(folder, {QStringLiteral("diagnose"), QStringLiteral("--out"), bundle});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QTemporaryDir unpacked;
        const QMap<QString, QByteArray> files = unpack(bundle, unpacked.path());
        QVERIFY(files.value(QStringLiteral("README.txt")).contains("collector: running"));
        QVERIFY(files.value(QStringLiteral("integrity-check.txt")).contains("\nok\n"));
        QCOMPARE(program.terminate(), 0);
    }
    // Pages of the file overwritten: the bundle says so and is made all the same.
    const QString dbFile = folder + QStringLiteral("data/tevrin.db");
    {
        QFile db(dbFile);
        QVERIFY(db.open(QIODevice::ReadWrite));
        db.seek(4096 + 100);
        db.write(QByteArray(8192, '\x5a'));
    }
    const QByteArray damaged = fileHash(dbFile);
    const QString bundle = out.filePath(QStringLiteral("damaged.tar.gz"));
    const CommandResult r =
        runProgramCommand(folder, {QStringLiteral("diagnose"), QStringLiteral("--out"), bundle});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(fileHash(dbFile), damaged);
    QTemporaryDir unpacked;
    const QMap<QString, QByteArray> files = unpack(bundle, unpacked.path());
    QVERIFY(files.contains(QStringLiteral("integrity-check.txt")));
    QVERIFY2(!files.value(QStringLiteral("integrity-check.txt")).contains("\nok\n"),
             files.value(QStringLiteral("integrity-check.txt")).constData());
    QVERIFY(files.contains(QStringLiteral("folder-listing.txt")));
}

QTEST_GUILESS_MAIN(TestDiagnoseBundle)
#include "tst_diagnosebundle.moc"
