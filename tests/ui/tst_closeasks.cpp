// The built program on a real X display (Xvfb), driven from the keyboard as
// an operator drives it (xdotool): File, Exit (Ctrl+X) asks "Stop collecting
// call records?"; No keeps it collecting, Yes stops it in order (audit 3001)
// and it exits with code 0. The same question from the window's close box
// and the tray's "Close" is shown by tst_mainwindow.

#include "support/program.h"
#include "support/testenv.h"
#include "support/virtualdisplay.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

class Keyboard {
public:
    explicit Keyboard(QString display) : m_display(std::move(display)) {}
    // The windows whose title matches, newest last.
    QStringList windows(const QString& title) const {
        const QString out =
            run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title});
        return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Gives window the keyboard and types keys (xdotool names) into it.
    void type(const QString& window, const QStringList& keys) const {
        run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        run(QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + keys);
    }

private:
    QString run(const QStringList& args) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    }
    QString m_display;
};

} // namespace

class TstCloseAsks : public QObject {
    Q_OBJECT

private slots:
    void exitAsksNoKeepsCollectingYesStopsInOrder() {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("no xdotool to type into the window");
        VirtualDisplay display;
        if (display.display().isEmpty())
            QSKIP("no X server (Xvfb) to show the window on");
        QTemporaryDir dir;
        ProgramRun program(TestEnv::folder(dir));
        program.setEnv(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setEnv(QStringLiteral("DISPLAY"), display.display());
        QVERIFY(program.start(false));
        QVERIFY2(program.waitForAudit(3000), qPrintable(program.log()));
        const Keyboard keyboard(display.display());
        QStringList main;
        QTRY_VERIFY_WITH_TIMEOUT(!(main = keyboard.windows(QStringLiteral("^Halmor Systems"))).isEmpty(),
                                 10000);

        // Ctrl+X, then No: the question goes and the collector goes on.
        keyboard.type(main.last(), {QStringLiteral("ctrl+x")});
        QVERIFY2(program.waitForLog(QStringLiteral("[confirmation] Stop collecting call records?")),
                 qPrintable(program.log()));
        QStringList question;
        QTRY_VERIFY_WITH_TIMEOUT(!(question = keyboard.windows(QStringLiteral("^Confirm$"))).isEmpty(),
                                 10000);
        keyboard.type(question.last(), {QStringLiteral("n")});
        QTRY_VERIFY_WITH_TIMEOUT(keyboard.windows(QStringLiteral("^Confirm$")).isEmpty(), 10000);
        QTest::qWait(1000);
        QCOMPARE(program.process().state(), QProcess::Running);
        QVERIFY(!program.auditIds().contains(3001));
        QVERIFY(!keyboard.windows(QStringLiteral("^Halmor Systems")).isEmpty());

        // Ctrl+X, then Yes: the orderly stop, and exit code 0.
        keyboard.type(main.last(), {QStringLiteral("ctrl+x")});
        QTRY_VERIFY_WITH_TIMEOUT(!(question = keyboard.windows(QStringLiteral("^Confirm$"))).isEmpty(),
                                 10000);
        keyboard.type(question.last(), {QStringLiteral("y")});
        QCOMPARE(program.waitForExit(20000), 0);
        const QList<int> audits = program.auditIds();
        QCOMPARE(audits.count(3001), 1);
        QCOMPARE(audits.last(), 3001);
        QVERIFY2(program.log().contains(QStringLiteral("stopped in")), qPrintable(program.log()));
    }
};

QTEST_GUILESS_MAIN(TstCloseAsks)
#include "tst_closeasks.moc"
