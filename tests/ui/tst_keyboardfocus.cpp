// Who has the keyboard, on a real X display (an Xvfb of the test's own; the
// offscreen platform activates every window it shows, so it cannot tell):
// messages that come while nobody watches never take the keyboard from the
// dialog the operator types in, and the viewers the operator opens take it,
// so Escape closes them.

#include "app/collector.h"
#include "support/fakes.h"
#include "support/testenv.h"
#include "ui/dialogmessages.h"
#include "ui/mainwindow.h"
#include "ui/postinfoview.h"
#include "ui/rawdataview.h"
#include "ui/setup/platformsetupdialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Xvfb on a display it picks itself, started before the application.
class Xvfb {
public:
    Xvfb() {
        const QByteArray xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb")).toLocal8Bit();
        int fds[2];
        if (xvfb.isEmpty() || pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const QByteArray fd = QByteArray::number(fds[1]);
            execl(xvfb.constData(), "Xvfb", "-displayfd", fd.constData(), "-nolisten", "tcp", "-screen", "0",
                  "1024x768x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        // The number, then a line end: the pipe stays open until both came.
        QByteArray number;
        char c = 0;
        while (m_pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number.append(c);
        ::close(fds[0]);
        if (c == '\n' && !number.isEmpty())
            m_display = ":" + number;
    }
    ~Xvfb() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const QByteArray& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    QByteArray m_display;
};

bool realDisplay() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

int visibleBoxes() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<QMessageBox*>(w) && w->isVisible() ? 1 : 0;
    return n;
}

// The window and its collector as the program builds them, with message
// boxes for the operator messages.
struct Program {
    explicit Program(QTemporaryDir& dir)
        : messages(&window), collector(TestEnv::folder(dir), clock, window, messages) {
        window.setApi(&collector.api());
        collector.openDatabase();
        window.show();
        // The operator clicks into it (there is no window manager to do so).
        window.activateWindow();
    }
    ~Program() { collector.closeDown(); }
    FakeClock clock;
    MainWindow window;
    DialogOperatorMessages messages;
    Collector collector;
};

} // namespace

class TstKeyboardFocus : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (!realDisplay())
            QSKIP("no X server (Xvfb) to show the windows on");
    }

    void retriesOfAFailingPlatformLeaveTheTypedTextAlone() {
        QTemporaryDir dir;
        Program p(dir);
        QVERIFY(QTest::qWaitForWindowActive(&p.window));
        const QString error = QStringLiteral("Error encountered during POST: Connection refused");

        bool sameBox = false;
        QString before, typed, activeWasDialog, focusWasEdit, boxes, boxTakesFocus;
        QTimer::singleShot(0, &p.window, [&]() {
            auto* dialog = qobject_cast<PlatformSetupDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialog->activateWindow();
            if (!QTest::qWaitForWindowActive(dialog))
                return;
            // The platform switched on, the device identifier typed in.
            dialog->platformEnabledBox->setChecked(true);
            QLineEdit* edit = dialog->deviceIdEdit;
            if (!edit->isEnabled())
                return;
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("SITE"));
            before = edit->text();
            // The platform fails, and fails again at each retry.
            QPointer<QMessageBox> firstBox;
            for (int retry = 0; retry < 3; ++retry) {
                p.messages.error(error + QStringLiteral(" (attempt %1)").arg(retry + 1));
                if (!firstBox)
                    firstBox = p.messages.openBox(OperatorMessages::Kind::Error);
                QTest::qWait(300);
            }
            sameBox = firstBox && firstBox == p.messages.openBox(OperatorMessages::Kind::Error) &&
                      firstBox->text().endsWith(QStringLiteral("(attempt 3)"));
            activeWasDialog =
                QApplication::activeWindow() == dialog ? QStringLiteral("yes") : QStringLiteral("no");
            focusWasEdit = QApplication::focusWidget() == edit ? QStringLiteral("yes") : QStringLiteral("no");
            boxes = QString::number(visibleBoxes());
            QMessageBox* box = p.messages.openBox(OperatorMessages::Kind::Error);
            boxTakesFocus = box && box->isActiveWindow() ? QStringLiteral("yes") : QStringLiteral("no");
            // Space and more letters go on into the edit; the box stays.
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" 42"));
            QTest::qWait(100);
            typed = edit->text();
            if (!p.messages.openBox(OperatorMessages::Kind::Error))
                typed += QStringLiteral(" (the box went)");
            dialog->reject();
        });
        p.window.platformSetupClicked();

        QCOMPARE(activeWasDialog, QStringLiteral("yes"));
        QCOMPARE(focusWasEdit, QStringLiteral("yes"));
        QCOMPARE(boxes, QStringLiteral("1"));
        QVERIFY2(sameBox, "each retry updates the one box in place");
        QCOMPARE(boxTakesFocus, QStringLiteral("no"));
        QVERIFY(!before.isEmpty());
        QCOMPARE(typed, before + QStringLiteral(" 42"));
    }

    void viewersTakeTheKeyboardAndEscapeClosesThem_data() {
        QTest::addColumn<QString>("menuItem");
        QTest::newRow("View Raw Data") << "mnuView_RawData";
        QTest::newRow("View Post Info") << "mnuView_PostInfo";
        QTest::newRow("View Post Results") << "mnuView_PostResults";
    }
    void viewersTakeTheKeyboardAndEscapeClosesThem() {
        QFETCH(QString, menuItem);
        QTemporaryDir dir;
        Program p(dir);
        QVERIFY(QTest::qWaitForWindowActive(&p.window));
        auto* item = p.window.findChild<QAction*>(menuItem);
        QVERIFY(item);
        item->trigger();
        QPointer<QWidget> viewer;
        for (QWidget* w : {static_cast<QWidget*>(p.window.rawDataView.data()),
                           static_cast<QWidget*>(p.window.postInfoView.data()),
                           static_cast<QWidget*>(p.window.postResultsViewer.data())})
            if (w)
                viewer = w;
        QVERIFY(viewer);
        QTRY_COMPARE(QApplication::activeWindow(), viewer.data());
        // Escape, typed where the keyboard is.
        QWidget* keyboard =
            QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        QTest::keyClick(keyboard, Qt::Key_Escape);
        QTRY_VERIFY(!viewer || !viewer->isVisible());
        QVERIFY(!p.window.rawDataView && !p.window.postInfoView && !p.window.postResultsViewer);
    }
};

int main(int argc, char** argv) {
    Xvfb x;
    if (!x.display().isEmpty()) {
        qputenv("DISPLAY", x.display());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    TstKeyboardFocus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyboardfocus.moc"
