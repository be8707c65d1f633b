// The windowed program on a real X display (Xvfb) with nobody at it: a
// platform that fails for a while gets every record all the same, posts keep
// their back-off, and `status` tells of the failures while they last.

#include "../cloud/programfixture.h"
#include "support/virtualdisplay.h"

#include <QJsonDocument>
#include <QSettings>

namespace {

// A folder whose collector posts `count` stored records to url every
// `interval` seconds and publishes its status every second.
bool prepareFolder(const QString& folder, const QString& url, int interval, int count) {
    if (!prepareAppFolder(folder, url, interval, count, 0, QStringLiteral("UNATT1")))
        return false;
    QSettings ini(folder + QStringLiteral("tevrin.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Status/PublishSeconds"), 1);
    ini.sync();
    return ini.status() == QSettings::NoError;
}

QJsonObject statusJson(const QString& folder) {
    const CommandResult r = runProgramCommand(folder, {QStringLiteral("status"), QStringLiteral("--json")});
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

} // namespace

class TestUnattendedWindow : public QObject {
    Q_OBJECT
private slots:
    void aFailingPlatformGetsEveryRecordWhileNobodyClicks();
};

void TestUnattendedWindow::aFailingPlatformGetsEveryRecordWhileNobodyClicks() {
    VirtualDisplay display;
    if (display.display().isEmpty())
        QSKIP("no X server (Xvfb) to show the window on");
    // The first two posts fail: the retries come after 5 s, then 10 s.
    PlatformServer server({QStringLiteral("--fail-first"), QStringLiteral("2")});
    QVERIFY(server.start());
    QTemporaryDir dir;
    const QString folder = TestEnv::folder(dir);
    constexpr int kRecords = 10;
    QVERIFY(prepareFolder(folder, server.url(), 10, kRecords));

    ProgramRun program(folder);
    program.setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setEnv(QStringLiteral("DISPLAY"), display.display());
    QVERIFY(program.start(false));
    QVERIFY2(program.waitForLog(QStringLiteral("[error] Error encountered during POST: "), 30000),
             qPrintable(program.log()));

    // While the platform fails, and with the error box open, the status
    // tells of it.
    QJsonObject failing;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&]() {
            failing = statusJson(folder).value(QStringLiteral("upload")).toObject();
            return failing.value(QStringLiteral("postsFailed")).toInt() >= 1;
        }(),
        10000);
    QVERIFY2(failing.value(QStringLiteral("failingSince")).isString(),
             qPrintable(QJsonDocument(failing).toJson()));
    QVERIFY(!failing.value(QStringLiteral("lastError")).toString().isEmpty());

    // Nobody clicks: the retries go on and take every record.
    QTRY_VERIFY_WITH_TIMEOUT(
        program.rows(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")).value(0).value(0).toInt() == 0,
        60000);
    const QList<QJsonObject> posts = server.requests();
    QCOMPARE(posts.size(), 3);
    QCOMPARE(posts.at(0).value("status").toInt(), 500);
    QCOMPARE(posts.at(1).value("status").toInt(), 500);
    QCOMPARE(posts.at(2).value("status").toInt(), 200);
    // The back-off holds: 5 s, then 10 s between the posts.
    const double firstPause = posts.at(1).value("time").toDouble() - posts.at(0).value("time").toDouble();
    const double secondPause = posts.at(2).value("time").toDouble() - posts.at(1).value("time").toDouble();
    QVERIFY2(firstPause >= 4.5, qPrintable(QString::number(firstPause)));
    QVERIFY2(secondPause >= 9.5, qPrintable(QString::number(secondPause)));
    // Every record once, in order, as captured.
    QList<QByteArray> expected;
    for (int i = 0; i < kRecords; ++i)
        expected << postedRecord(i);
    QCOMPARE(acceptedRecords(server), expected);

    // Once a post is taken, the status says so.
    QTRY_VERIFY_WITH_TIMEOUT(statusJson(folder)
                                 .value(QStringLiteral("upload"))
                                 .toObject()
                                 .value(QStringLiteral("failingSince"))
                                 .isNull(),
                             10000);
    QCOMPARE(program.terminate(), 0);
    const QString log = program.log();
    QCOMPARE(log.count(QStringLiteral("[error] Error encountered during POST: ")), 2);
}

QTEST_GUILESS_MAIN(TestUnattendedWindow)
#include "tst_unattendedwindow.moc"
