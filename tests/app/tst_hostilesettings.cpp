// Settings and commands that must not starve or fool the collector: the
// [Status] group read one way (booleans, a token taken whole), the disk
// reserve cut to what the disk spares, values with control characters
// refused, commands that wait for a busy database, and a refused batch that
// leaves the queue only once it is set aside.

#include "../cloud/cloudfixture.h"
#include "app/statussettings.h"
#include "nothinglostfixture.h"
#include "storage/diskreserve.h"
#include "support/program.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

using NothingLost::toolPath;

namespace {

constexpr qint64 MB = 1024 * 1024;

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

qint64 count(ProgramRun& run, const QString& table) {
    const QList<QVariantList> rows = run.rows(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
    return rows.isEmpty() ? -1 : rows.first().value(0).toLongLong();
}

// Runs the command twice at once; both exit codes with what they said.
QList<CommandResult> twoAtOnce(const QString& app, const QStringList& args) {
    QList<CommandResult> out;
    QProcess a, b;
    const QStringList full = QStringList{QStringLiteral("--app-dir"), app} + args;
    a.start(TestEnv::programPath(), full);
    b.start(TestEnv::programPath(), full);
    for (QProcess* p : {&a, &b}) {
        CommandResult r;
        if (p->waitForFinished(60000) && p->exitStatus() == QProcess::NormalExit)
            r.exitCode = p->exitCode();
        r.out = QString::fromLocal8Bit(p->readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p->readAllStandardError());
        out << r;
    }
    return out;
}

} // namespace

class TestHostileSettings : public QObject {
    Q_OBJECT
private slots:
    void statusGroupIsReadOneWay_data();
    void statusGroupIsReadOneWay();
    void reserveIsCutToWhatTheDiskSpares_data();
    void reserveIsCutToWhatTheDiskSpares();
    void reserveLargerThanTheDiskStillTakesRecords();
    void valuesAreRefusedNotCleaned_data();
    void valuesAreRefusedNotCleaned();
    void extraWordsAreUsageFaults_data();
    void extraWordsAreUsageFaults();
    void commandsWaitWhileLinesAreStored();
    void refusedBatchStaysQueuedUntilItIsSetAside();
};

void TestHostileSettings::statusGroupIsReadOneWay_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("allowRemote");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("tokenRefused");
    QTest::addColumn<int>("publishSeconds");
    QTest::addColumn<int>("problems");
    QTest::newRow("nothing set") << QByteArray("[Status]\n") << false << QString() << false << 5 << 0;
    for (const char* yes : {"yes", "YES", "true", "on", "1", " On "})
        QTest::addRow("AllowRemote=%s", yes) << QByteArray("[Status]\nAllowRemote=") + yes + "\n"
                                             << true << QString() << false << 5 << 0;
    for (const char* no : {"no", "No", "false", "off", "OFF", "0"})
        QTest::addRow("AllowRemote=%s", no) << QByteArray("[Status]\nAllowRemote=") + no + "\n"
                                            << false << QString() << false << 5 << 0;
    for (const char* bad : {"maybe", "y", "2", "yes,no", "\"\""})
        QTest::addRow("AllowRemote=%s is refused, no taken", bad)
            << QByteArray("[Status]\nAllowRemote=") + bad + "\n"
            << false << QString() << false << 5 << 1;
    QTest::newRow("token with a comma, whole")
        << QByteArray("[Status]\nToken=ab,cd\n") << false << QStringLiteral("ab,cd") << false << 5 << 0;
    QTest::newRow("token with a semicolon, whole")
        << QByteArray("[Status]\nToken=ab;cd\n") << false << QStringLiteral("ab;cd") << false << 5 << 0;
    QTest::newRow("token quoted") << QByteArray("[Status]\nToken=\"a;b,c\\\"d\"\n") << false
                                  << QStringLiteral("a;b,c\"d") << false << 5 << 0;
    QTest::newRow("token with a space is refused")
        << QByteArray("[Status]\nToken=abc ; comment\n") << false << QString() << true << 5 << 1;
    QTest::newRow("token of another group is not taken")
        << QByteArray("[Other]\nToken=zzz\n[Status]\nListen=127.0.0.1:0\n") << false << QString() << false
        << 5 << 0;
    QTest::newRow("the last token counts") << QByteArray("[Status]\nToken=one\nToken = two\n") << false
                                           << QStringLiteral("two") << false << 5 << 0;
    QTest::newRow("PublishSeconds in range")
        << QByteArray("[Status]\nPublishSeconds=3600\n") << false << QString() << false << 3600 << 0;
    for (const char* bad : {"0", "-1", "3601", "3000000", "ten"})
        QTest::addRow("PublishSeconds=%s refused, 5 used", bad)
            << QByteArray("[Status]\nPublishSeconds=") + bad + "\n"
            << false << QString() << false << 5 << 1;
}

void TestHostileSettings::statusGroupIsReadOneWay() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, allowRemote);
    QFETCH(QString, token);
    QFETCH(bool, tokenRefused);
    QFETCH(int, publishSeconds);
    QFETCH(int, problems);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tevrin.ini"));
    QVERIFY(writeFile(file, ini));
    const StatusSettings s = StatusSettings::read(file);
    QCOMPARE(s.allowRemote, allowRemote);
    QCOMPARE(s.token, token);
    QCOMPARE(s.tokenRefused, tokenRefused);
    QCOMPARE(int(s.publish.count()), publishSeconds);
    QCOMPARE(s.problems.size(), problems);
    // A refused token is never written into a message.
    for (const QString& p : s.problems)
        QVERIFY2(!p.contains(QLatin1String("comment")), qPrintable(p));
}

void TestHostileSettings::reserveIsCutToWhatTheDiskSpares_data() {
    QTest::addColumn<qint64>("disk");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<qint64>("held");
    QTest::addColumn<qint64>("largest");
    QTest::newRow("a tenth of a roomy disk") << 1000 * MB << 900 * MB << 0LL << 100 * MB;
    QTest::newRow("what is free, with its margin") << 1000 * MB << 50 * MB << 0LL << 40 * MB;
    QTest::newRow("its own blocks count as free") << 1000 * MB << 46 * MB << 4 * MB << 40 * MB;
    QTest::newRow("a full disk") << 1000 * MB << 0LL << 0LL << 0LL;
    QTest::newRow("an unknown disk") << -1LL << -1LL << 0LL << 0LL;
}

void TestHostileSettings::reserveIsCutToWhatTheDiskSpares() {
    QFETCH(qint64, disk);
    QFETCH(qint64, free);
    QFETCH(qint64, held);
    QFETCH(qint64, largest);
    QCOMPARE(DiskReserve::largestFor(disk, free, held), largest);
}

// ReserveMB far beyond the disk: the start says so, keeps what the disk
// spares, and every PABX line is stored.
void TestHostileSettings::reserveLargerThanTheDiskStillTakesRecords() {
    ToolProcess feed(toolPath("pabx-feed"),
                     {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--count"),
                      QStringLiteral("50"), QStringLiteral("--rate"), QStringLiteral("100")});
    const quint16 port = feed.waitForReadyPort();
    QVERIFY(port);
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    QVERIFY(NothingLost::prepare(app, QStringLiteral("http://127.0.0.1:9/none"), 32000, port, 0,
                                 "[Storage]\nReserveMB=200000000\n", QStringLiteral("RESV1")));
    ProgramRun run(app);
    QVERIFY(run.start(true));
    QVERIFY2(run.waitForLog(QStringLiteral("[Storage] ReserveMB=200000000 is more than the disk can spare")),
             qPrintable(run.log()));
    QVERIFY2(!feed.waitFor(QStringLiteral("FLUSHED 1 "), 20000).isEmpty(), qPrintable(run.log()));
    QVERIFY2(QTest::qWaitFor([&] { return count(run, QStringLiteral("CloudData_Table")) == 50; }, 20000),
             qPrintable(run.log()));
    const qint64 held = QFileInfo(app + QStringLiteral("data/tevrin-space.reserve")).size();
    const QStorageInfo disk(app);
    QVERIFY2(held > 0 && held <= disk.bytesTotal() / 10, qPrintable(QString::number(held)));
    QVERIFY(!run.log().contains(QStringLiteral("disk-reserve-in-use")));
    QCOMPARE(run.terminate(), 0);
}

void TestHostileSettings::valuesAreRefusedNotCleaned_data() {
    QTest::addColumn<QString>("pair");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("control character in the device identifier")
        << QStringLiteral("platform.device-id=AB\x01"
                          "CD")
        << 5 << QStringLiteral("platform.device-id: control");
    QTest::newRow("escape in the device identifier") << QStringLiteral("platform.device-id=AB\x1b[2JCD") << 5
                                                     << QStringLiteral("platform.device-id: control");
    QTest::newRow("newline in the URL") << QStringLiteral("platform.url=http://127.0.0.1/a\nb") << 5
                                        << QStringLiteral("platform.url: control");
    QTest::newRow("line separator in the URL") << QStringLiteral("platform.url=http://127.0.0.1/a\u2028b")
                                               << 5 << QStringLiteral("platform.url: control");
    QTest::newRow("tab in the PABX address")
        << QStringLiteral("pabx.address=127.0.0.1\t") << 5 << QStringLiteral("pabx.address: control");
    QTest::newRow("SMDR password of 9") << QStringLiteral("ethernet.smdr-password=123456789") << 5
                                        << QStringLiteral("ethernet.smdr-password: at most 8");
    QTest::newRow("SMDR password with a bell") << QStringLiteral("ethernet.smdr-password=ab\acd") << 5
                                               << QStringLiteral("ethernet.smdr-password: control");
    QTest::newRow("SMDR password not ASCII") << QStringLiteral("ethernet.smdr-password=caf\u00e9") << 5
                                             << QStringLiteral("ethernet.smdr-password: letters");
    QTest::newRow("SMDR password of 8")
        << QStringLiteral("ethernet.smdr-password=1234;,!8") << 0 << QStringLiteral("stored: ");
    QTest::newRow("device identifier as given")
        << QStringLiteral("platform.device-id=AB-12") << 0 << QStringLiteral("stored: ");
}

void TestHostileSettings::valuesAreRefusedNotCleaned() {
    QFETCH(QString, pair);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    QVERIFY(
        prepareAppFolder(app, QStringLiteral("http://127.0.0.1:9/none"), 10, 0, 0, QStringLiteral("KEEP1")));
    const CommandResult before = runProgramCommand(app, {QStringLiteral("config"), QStringLiteral("show")});
    QStringList args{QStringLiteral("config"), QStringLiteral("set"), pair};
    if (pair.startsWith(QLatin1String("ethernet.smdr-password")))
        args << QStringLiteral("ethernet.smdr-login=yes");
    const CommandResult r = runProgramCommand(app, args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2((r.err + r.out).contains(message), qPrintable(r.err + r.out));
    if (exitCode != 0) {
        // Nothing was stored.
        const CommandResult after =
            runProgramCommand(app, {QStringLiteral("config"), QStringLiteral("show")});
        QCOMPARE(after.out, before.out);
    }
}

void TestHostileSettings::extraWordsAreUsageFaults_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("config show extra") << QStringList{"config", "show", "extra"} << 2;
    QTest::newRow("config show") << QStringList{"config", "show"} << 0;
    QTest::newRow("resend --since with letters after the day")
        << QStringList{"resend", "--since", "2026-01-01x"} << 2;
    QTest::newRow("resend --since with a word after the day")
        << QStringList{"resend", "--since", "2026-01-01 later"} << 2;
    QTest::newRow("resend --since with a time") << QStringList{"resend", "--since", "2026-01-01T10:00"} << 2;
    QTest::newRow("resend --since and a stray word")
        << QStringList{"resend", "--since", "2026-01-01", "x"} << 2;
    QTest::newRow("resend --since a day") << QStringList{"resend", "--since", "2026-01-01"} << 0;
}

void TestHostileSettings::extraWordsAreUsageFaults() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    QVERIFY(prepareAppFolder(app, QStringLiteral("http://127.0.0.1:9/none"), 10, 0));
    const CommandResult r = runProgramCommand(app, args);
    QCOMPARE(r.exitCode, exitCode);
    if (exitCode == 2)
        QVERIFY2(r.err.contains(QLatin1String("Usage:")), qPrintable(r.err));
}

// While a running collector stores some 40 PABX lines a second, every
// config set and two resends at once succeed, and every line is stored.
// (A transaction that read before it wrote used to fail at once with
// "database is locked" when the collector had written meanwhile.)
void TestHostileSettings::commandsWaitWhileLinesAreStored() {
    constexpr int kLines = 400;
    ToolProcess feed(toolPath("pabx-feed"),
                     {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--count"),
                      QString::number(kLines), QStringLiteral("--rate"), QStringLiteral("40")});
    const quint16 port = feed.waitForReadyPort();
    QVERIFY(port);
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    QVERIFY(NothingLost::prepare(app, QStringLiteral("http://127.0.0.1:9/none"), 32000, port, 0, {},
                                 QStringLiteral("BUSY1")));
    ProgramRun run(app);
    QVERIFY(run.start(true));
    QVERIFY2(!feed.waitFor(QStringLiteral("CONNECTED 1"), 20000).isNull(), qPrintable(run.log()));
    int calls = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 6000) {
        const CommandResult r =
            runProgramCommand(app, {QStringLiteral("config"), QStringLiteral("set"),
                                    QStringLiteral("pabx.silence-limit=%1").arg(600 + calls % 2),
                                    QStringLiteral("platform.batch-size=%1").arg(32000 + calls % 2)});
        QVERIFY2(r.exitCode == 0,
                 qPrintable(QStringLiteral("call %1: %2 %3").arg(calls).arg(r.exitCode).arg(r.err)));
        ++calls;
    }
    for (const CommandResult& r : twoAtOnce(app, {QStringLiteral("resend")}))
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    qInfo("%d config set calls while lines were stored", calls);
    QVERIFY2(!feed.waitFor(QStringLiteral("FLUSHED 1 "), 30000).isEmpty(), qPrintable(run.log()));
    QVERIFY2(QTest::qWaitFor([&] { return count(run, QStringLiteral("CloudData_Table")) == kLines; }, 20000),
             qPrintable(run.log()));
    QCOMPARE(run.terminate(), 0);
}

// A batch the platform refuses while TevrinParse/Rejected cannot be made (a
// file stands in its place): its rows stay queued, a warning and an error
// log entry say why; once the folder can be made the batch is set aside,
// and resend brings it back to be delivered.
void TestHostileSettings::refusedBatchStaysQueuedUntilItIsSetAside() {
    constexpr int kRecords = 6;
    PlatformServer platform({QStringLiteral("--mode"), QStringLiteral("reject"),
                             QStringLiteral("--mode-count"), QStringLiteral("1")});
    QVERIFY(platform.start());
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    QVERIFY(prepareAppFolder(app, platform.url(), kRecords, kRecords, 0, QStringLiteral("REJ01")));
    QVERIFY(writeFile(app + QStringLiteral("tevrin.ini"), "[Status]\nPublishSeconds=1\n"));
    QVERIFY(QDir().mkpath(app + QStringLiteral("TevrinParse")));
    const QString blocker = app + QStringLiteral("TevrinParse/Rejected");
    QVERIFY(writeFile(blocker, "not a folder"));

    ProgramRun run(app);
    QVERIFY(run.start(true));
    QVERIFY2(run.waitForLog(QStringLiteral("WARNING rejected-folder-failing:"), 30000),
             qPrintable(run.log()));
    QVERIFY2(run.log().contains(QStringLiteral("| SetAsideRefusedBatch")), qPrintable(run.log()));
    QCOMPARE(platform.requests().size(), 1);
    // Still queued. (That it is not posted again while it waits is the
    // uploader's decision, tested in tst_uploadstages.)
    QCOMPARE(count(run, QStringLiteral("CloudData_Table")), kRecords);
    QCOMPARE(platform.requests().size(), 1);
    const CommandResult status = runProgramCommand(app, {QStringLiteral("status"), QStringLiteral("--json")});
    QVERIFY2(status.out.contains(QStringLiteral("\"rejected-folder-failing\"")), qPrintable(status.out));

    QString name;
    for (const QJsonValue& part : platform.requests().first().value(QStringLiteral("parts")).toArray())
        if (!part.toObject().value(QStringLiteral("filename")).toString().isEmpty())
            name = part.toObject().value(QStringLiteral("filename")).toString();
    QVERIFY(!name.isEmpty());
    // Its upload file waits in the application folder; even when someone
    // removes it, what is set aside is the whole batch.
    QVERIFY(QFile::remove(app + name));

    // The folder can be made again: the batch is set aside and leaves the queue.
    QVERIFY(QFile::remove(blocker));
    QVERIFY2(run.waitForLog(QStringLiteral("notice rejected-folder-failing:"), 30000), qPrintable(run.log()));
    QVERIFY2(QTest::qWaitFor([&] { return count(run, QStringLiteral("CloudData_Table")) == 0; }, 10000),
             qPrintable(run.log()));
    const QString setAside = blocker + QDate::currentDate().toString(QStringLiteral("/yyyy/MM/dd/")) + name;
    QVERIFY2(QFileInfo::exists(setAside), qPrintable(setAside));
    QFile setAsideFile(setAside);
    QVERIFY(setAsideFile.open(QIODevice::ReadOnly));
    QCOMPARE(setAsideFile.readAll().count('\n'), kRecords);
    setAsideFile.close();

    // Two resends at once both succeed and put the batch back once; the
    // platform now takes it, under the same name.
    for (const CommandResult& r : twoAtOnce(app, {QStringLiteral("resend")}))
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(setAside));
    QVERIFY2(QTest::qWaitFor([&] { return platform.requests().size() == 2; }, 40000), qPrintable(run.log()));
    QVERIFY2(QTest::qWaitFor([&] { return count(run, QStringLiteral("CloudData_Table")) == 0; }, 10000),
             qPrintable(run.log()));
    // The same name and the same bytes as the refused post.
    const auto filePart = [](const QJsonObject& request) {
        for (const QJsonValue& part : request.value(QStringLiteral("parts")).toArray())
            if (!part.toObject().value(QStringLiteral("filename")).toString().isEmpty())
                return part.toObject();
        return QJsonObject();
    };
    const QJsonObject refusedPart = filePart(platform.requests().first());
    const QJsonObject deliveredPart = filePart(platform.requests().last());
    QCOMPARE(deliveredPart.value(QStringLiteral("filename")).toString(), name);
    QCOMPARE(deliveredPart.value(QStringLiteral("sha256")).toString(),
             refusedPart.value(QStringLiteral("sha256")).toString());
    QTest::qWait(1500);
    QCOMPARE(platform.requests().size(), 2);
    QCOMPARE(run.terminate(), 0);
}

QTEST_GUILESS_MAIN(TestHostileSettings)
#include "tst_hostilesettings.moc"
