// Starts that go wrong, with the built program: what it says, how it ends,
// and what it leaves behind.

#include "core/release.h"
#include "support/program.h"
#include "support/testenv.h"
#include "support/virtualdisplay.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {

// The database path inside an application folder, the same path the collector uses.
QString dbFile(const QString& folder) {
    return folder + QStringLiteral("/data/tevrin.db");
}

// Digest of a file, or of every file under a folder, to show it was left alone.
QByteArray contentDigest(const QString& path) {
    // The contents and then the path of each file are hashed, so a renamed file also changes the
    // digest. A file that cannot be opened still adds its path.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    auto add = [&](const QString& file) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            hash.addData(f.readAll());
        hash.addData(file.toUtf8());
    };
    if (QFileInfo(path).isDir()) {
        // Hidden files and files in subfolders are included, so a file placed inside a folder is
        // covered.
        QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            add(it.next());
    } else {
        add(path);
    }
    return hash.result();
}

// A database of several pages with rows in it, as a collector leaves one.
void writeRealDatabase(const QString& file) {
    // With 1024-byte pages, 200 rows of 300 characters and an index on them, the file grows well
    // past the 20 KiB the damage test needs.
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QStringList sql{QStringLiteral("PRAGMA page_size=1024"),
                    QStringLiteral("CREATE TABLE Version_Tables (TevrinParse_ReleaseNo SMALLINT)"),
                    QStringLiteral("INSERT INTO Version_Tables VALUES (2)"),
                    QStringLiteral("CREATE TABLE CloudData_Table (Record_RawData NVARCHAR(1024))"),
                    QStringLiteral("CREATE INDEX ByText ON CloudData_Table (Record_RawData)")};
    for (int i = 0; i < 200; ++i)
        sql << QStringLiteral("INSERT INTO CloudData_Table VALUES ('%1')")
                   .arg(QString(300, QChar(u'a' + i % 26)));
    QString error;
    QVERIFY2(TestEnv::execSql(file, sql, &error), qPrintable(error));
}

// Writes the bytes in place at the given offset without truncating, and checks that every byte was
// written.
void overwrite(const QString& file, qint64 at, const QByteArray& bytes) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(at));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Fills the buffer with random bytes, so each run damages the file differently.
QByteArray noise(int size) {
    QByteArray b(size, Qt::Uninitialized);
    for (char& c : b)
        c = char(QRandomGenerator::global()->bounded(256));
    return b;
}

} // namespace

class TestStartupFaults : public QObject {
    Q_OBJECT
private slots:
    void killedFirstStartsLeaveASettledDatabase();
    void folderThatCannotBeWrittenIsSaidSo_data();
    void folderThatCannotBeWrittenIsSaidSo();
    void headlessCollectorEndsOnADatabaseItCannotUse_data();
    void headlessCollectorEndsOnADatabaseItCannotUse();
    void headlessCollectorEndsWhenTheArchiveFoldersCannotBeMade();
    void messageWithLineBreaksIsOneLogLine();
    void withoutDisplayTheProgramRunsHeadless();
    void signalDuringAStartupMessageBoxEndsTheProgram_data();
    void signalDuringAStartupMessageBoxEndsTheProgram();
};

void TestStartupFaults::killedFirstStartsLeaveASettledDatabase() {
    QTemporaryDir dir;
    // Killed at moments spread over the first start, each on what the
    // previous kill left behind.
    for (int delayMs : {0, 15, 30, 45, 60, 90, 130, 200, 300}) {
        // Every run uses the same folder and starts headless, so each kill lands on whatever the
        // run before it left behind.
        ProgramRun run(dir.path());
        QVERIFY(run.start(true));
        QTest::qWait(delayMs);
        run.kill();
    }
    ProgramRun run(dir.path());
    // Counting start entries (3000) shows the final run completed a start beyond any that earlier
    // runs managed to record.
    const auto started = [&] { return run.auditIdsBesideWarnings().count(3000); };
    const int before = started();
    QVERIFY(run.start(true));
    // The test waits up to 20 s for the new start entry and prints the log if it never comes.
    QTRY_VERIFY2_WITH_TIMEOUT(started() > before, qPrintable(run.log()), 20000);
    // The program must end with exit code 0 when it is asked to end.
    QCOMPARE(run.terminate(), 0);
    // Exactly one row per settings table shows that the interrupted starts left no duplicate seed
    // rows.
    for (const char* table : {"System_Table", "SystemConfig", "PBXConfig_Table", "Version_Tables"})
        QVERIFY2(run.rows(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)))
                         .value(0)
                         .value(0)
                         .toInt() == 1,
                 table);
    QCOMPARE(run.rows(QStringLiteral("SELECT SMDRPassword FROM SystemConfig")).value(0).value(0).toString(),
             QStringLiteral("KWTNBLQ"));
    // No leftover file with a .new suffix may remain beside the database.
    QVERIFY(!QFileInfo::exists(dbFile(dir.path()) + QStringLiteral(".new")));
    QVERIFY2(!run.log().contains(QStringLiteral("[error]")), qPrintable(run.log()));
}

void TestStartupFaults::folderThatCannotBeWrittenIsSaidSo_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only folder") << QStringLiteral("chmod");
    QTest::newRow("folder of a read-only file system") << QStringLiteral("sysfs");
}

void TestStartupFaults::folderThatCannotBeWrittenIsSaidSo() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString folder;
    if (kind == QLatin1String("chmod")) {
        // The super-user ignores folder permissions, so the read-only case cannot be shown under
        // it.
        if (::geteuid() == 0)
            QSKIP("the super-user may write to any folder");
        folder = dir.path() + QStringLiteral("/readonly");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    } else {
        // sysfs is mounted read-only for writing files, so this folder exists but cannot take new
        // files.
        folder = QStringLiteral("/sys/kernel");
        if (!QFileInfo(folder).isDir())
            QSKIP("no sysfs here");
    }
    // Both headless and windowed runs must end with exit code 4 and say the folder cannot be
    // written. The write failure must not be reported as another collector running.
    for (bool headless : {true, false}) {
        ProgramRun run(folder);
        QVERIFY(run.start(headless));
        QCOMPARE(run.waitForExit(), 4);
        QVERIFY2(run.log().contains(QStringLiteral("cannot write to the application folder")),
                 qPrintable(run.log()));
        QVERIFY2(!run.log().contains(QStringLiteral("another collector")), qPrintable(run.log()));
    }
    // Write permission is given back so the temporary folder can be deleted.
    if (kind == QLatin1String("chmod"))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Each row names a kind of damage and the reason text the log must contain for it.
void TestStartupFaults::headlessCollectorEndsOnADatabaseItCannotUse_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("random bytes") << QStringLiteral("noise") << QStringLiteral("cannot be read");
    QTest::newRow("header overwritten") << QStringLiteral("header") << QStringLiteral("cannot be read");
    QTest::newRow("cut to half") << QStringLiteral("truncate") << QStringLiteral("malformed");
    QTest::newRow("inner page overwritten") << QStringLiteral("page") << QStringLiteral("damaged");
    QTest::newRow("folder in place of the file") << QStringLiteral("folder") << QStringLiteral("cannot open");
}

void TestStartupFaults::headlessCollectorEndsOnADatabaseItCannotUse() {
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString file = dbFile(dir.path());
    if (damage == QLatin1String("folder")) {
        // A folder takes the database's place, with a file inside so it is not empty.
        QVERIFY(QDir().mkpath(file));
        QFile marker(file + QStringLiteral("/keep"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
    } else if (damage == QLatin1String("noise")) {
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 8192 random bytes give a file with no valid database header.
        f.write(noise(8192));
    } else {
        writeRealDatabase(file);
        // The size check makes sure the page damage, from 5 KiB to 8 KiB, lands inside the file,
        // and that cutting it in half leaves part of the data.
        const qint64 size = QFileInfo(file).size();
        QVERIFY(size > 20 * 1024);
        if (damage == QLatin1String("header"))
            overwrite(file, 0, noise(16));
        else if (damage == QLatin1String("page"))
            overwrite(file, 5 * 1024, noise(3 * 1024));
        else
            QVERIFY(QFile::resize(file, size / 2));
    }
    // The digest is taken before the run and compared after it, to show that the program left the
    // damaged file untouched.
    const QByteArray before = contentDigest(file);

    ProgramRun run(dir.path());
    QVERIFY(run.start(true));
    // The program must end with exit code 5 and log the general reason followed by the specific
    // one. It must also leave no lock file behind.
    QCOMPARE(run.waitForExit(), 5);
    QVERIFY2(run.log().contains(QStringLiteral("the collector cannot run: ")), qPrintable(run.log()));
    QVERIFY2(run.log().contains(reason), qPrintable(run.log()));
    QCOMPARE(contentDigest(file), before);
    QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/tevrin-cloud-parser.lock")));
}

void TestStartupFaults::headlessCollectorEndsWhenTheArchiveFoldersCannotBeMade() {
    QTemporaryDir dir;
    // A plain file where the archive root must be, as in the start-up test but with the built
    // program.
    QFile blocker(dir.path() + QStringLiteral("/TevrinParse"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ProgramRun run(dir.path());
    QVERIFY(run.start(true));
    // A headless run ends with exit code 6 and writes no start entry.
    QCOMPARE(run.waitForExit(), 6);
    QVERIFY2(run.log().contains(QStringLiteral("the collector cannot run: cannot make the archive folders")),
             qPrintable(run.log()));
    QVERIFY(!run.auditIdsBesideWarnings().contains(3000));
}

void TestStartupFaults::messageWithLineBreaksIsOneLogLine() {
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/data")));
    // A database holding only an unrelated table leads to the version-table read error and, later,
    // the host message.
    QVERIFY(TestEnv::execSql(dbFile(dir.path()), {QStringLiteral("CREATE TABLE t (x INT)")}));
    ProgramRun run(dir.path());
    QVERIFY(run.start(true));
    // The host message comes at the start-up delay, after the error, so by then the error line has
    // been written.
    QVERIFY2(run.waitForLog(QStringLiteral("Host communication equipment failed")), qPrintable(run.log()));
    QCOMPARE(run.terminate(), 0);
    const QString log = run.log();
    // The message contains two carriage returns. In the log they appear as a single " | "
    // separator, and the entry ends with one newline.
    QVERIFY2(!log.contains(QLatin1Char('\r')), qPrintable(log));
    QVERIFY2(log.contains(
                 QStringLiteral("[error] Problem Occured whilst trying to Read Database Table: nxTVersion. | "
                                "If this problem continues, please consult your software administrator.\n")),
             qPrintable(log));
    // Every line is a whole entry: it starts with its time stamp.
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} "));
    // Every non-empty line must begin with a time stamp, which shows no message spills onto a
    // second line.
    for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
}

// With QT_QPA_PLATFORM empty, no display can be opened. A run asked to show its window logs this,
// starts anyway and writes its start entry.
void TestStartupFaults::withoutDisplayTheProgramRunsHeadless() {
    QTemporaryDir dir;
    ProgramRun run(dir.path());
    run.setEnv(QStringLiteral("QT_QPA_PLATFORM"), QString());
    QVERIFY(run.start(false));
    QVERIFY2(run.waitForAudit(3000), qPrintable(run.log()));
    QVERIFY2(run.log().contains(QStringLiteral("no display can be opened")), qPrintable(run.log()));
    QCOMPARE(run.terminate(), 0);
    // Only the start and closing entries are written, and the lock file is removed on exit.
    QCOMPARE(run.auditIdsBesideWarnings(), (QList<int>{3000, 3001}));
    QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/tevrin-cloud-parser.lock")));
}

void TestStartupFaults::signalDuringAStartupMessageBoxEndsTheProgram_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<int>>("audit");
    // The upgrade warning comes before the window is shown; its box holds
    // nothing up: the program starts with the box open.
    QTest::newRow("upgrade warning") << QStringLiteral("newer")
                                     << QStringLiteral(
                                            "[warning] This copy of Tevrin Parse needs to be upgraded.")
                                     << QList<int>{3000, 3001, 3000, 3001};
    // The host message comes at the start-up delay, on a running program.
    QTest::newRow("host settings unreadable")
        << QStringLiteral("nohost")
        << QStringLiteral("[message] Host communication equipment failed to be Read !!")
        << QList<int>{3000, 3001, 3000, 3001};
}

// A message box opened during start-up must not block the run. The program is ended by a signal
// while the box is up, and it still finishes cleanly.
void TestStartupFaults::signalDuringAStartupMessageBoxEndsTheProgram() {
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QFETCH(QList<int>, audit);
    VirtualDisplay display;
    // Without a virtual X server the message boxes cannot be shown, so the test is skipped.
    if (display.display().isEmpty())
        QSKIP("no X server (Xvfb) to show message boxes on");
    QTemporaryDir dir;
    {
        // A first headless run creates the database and ends cleanly, writing one start and one
        // closing entry.
        ProgramRun first(dir.path());
        QVERIFY(first.start(true));
        QVERIFY2(first.waitForAudit(3000), qPrintable(first.log()));
        QCOMPARE(first.terminate(), 0);
    }
    // The "newer" row sets the stored release one above the program's own. The other row drops
    // SystemConfig so the host settings cannot be read.
    QVERIFY(TestEnv::execSql(
        dbFile(dir.path()),
        {situation == QLatin1String("newer")
             ? QStringLiteral("UPDATE Version_Tables SET TevrinParse_ReleaseNo = %1").arg(Release::Number + 1)
             : QStringLiteral("DROP TABLE SystemConfig")}));
    ProgramRun run(dir.path());
    // The xcb platform on the virtual display makes the boxes actually appear.
    run.setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    run.setEnv(QStringLiteral("DISPLAY"), display.display());
    QVERIFY(run.start(false));
    // The test waits until the log holds the message the box shows.
    QVERIFY2(run.waitForLog(message), qPrintable(run.log()));
    // Nobody clicks: the program has started all the same.
    QTRY_COMPARE_WITH_TIMEOUT(run.auditIdsBesideWarnings().count(3000), 2, 20000);
    // The box is still open when the program is told to end. The run must exit with code 0 and
    // write its closing entry.
    QTest::qWait(300); // the box is up
    QCOMPARE(run.terminate(), 0);
    QCOMPARE(run.auditIdsBesideWarnings(), audit);
}

QTEST_GUILESS_MAIN(TestStartupFaults)
#include "tst_startupfaults.moc"
