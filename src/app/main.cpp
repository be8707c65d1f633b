// Program entry of the call-record collector.

#include "app/clock.h"
#include "app/collector.h"
#include "app/headless.h"
#include "app/logging.h"
#include "app/release.h"
#include "app/signalwatcher.h"
#include "transport/hostport.h"
#include "ui/dialogmessages.h"
#include "ui/mainwindow.h"
#include "ui/splashscreen.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLockFile>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitAlreadyRunning = 3;
constexpr int kExitNoFolder = 4;

struct Arguments {
    QString appDir;
    bool headless = false;
    bool help = false;
    QString error;
};

Arguments parseArguments(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--headless") == 0) {
            a.headless = true;
        } else if (std::strcmp(arg, "--app-dir") == 0) {
            if (i + 1 >= argc) {
                a.error = QStringLiteral("--app-dir needs a folder");
                return a;
            }
            a.appDir = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strncmp(arg, "--app-dir=", 10) == 0) {
            a.appDir = QString::fromLocal8Bit(arg + 10);
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            a.help = true;
        } else if (arg[0] == '-' && !a.headless) {
            // Qt's own options (-platform, -style ...) are left to QApplication.
        } else if (a.headless) {
            a.error = QStringLiteral("unknown argument: %1").arg(QString::fromLocal8Bit(arg));
            return a;
        }
    }
    return a;
}

// The folder of the program file, whatever the working folder is.
QString programFolder(const char* argv0) {
    QFileInfo self(QStringLiteral("/proc/self/exe"));
    QString path = self.exists() ? self.canonicalFilePath()
                                 : QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
    return QFileInfo(path).absolutePath();
}

void printUsage() {
    std::fputs("Usage: tevrin-cloud-parser [--app-dir DIR] [--headless]\n"
               "  --app-dir DIR  application folder (database, logs, upload and archive files);\n"
               "                 default: the folder of the program file\n"
               "  --headless     run without any window, splash, tray icon or dialog\n",
               stdout);
}

} // namespace

int main(int argc, char** argv) {
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd HH:mm:ss.zzz} %{type} %{category}: %{message}"));
    const Arguments args = parseArguments(argc, argv);
    if (args.help) {
        printUsage();
        return 0;
    }
    if (!args.error.isEmpty()) {
        std::fprintf(stderr, "tevrin-cloud-parser: %s\n", qPrintable(args.error));
        printUsage();
        return kExitUsage;
    }

    // 1. The application folder.
    QString appFolder = args.appDir.isEmpty() ? programFolder(argv[0]) : QDir(args.appDir).absolutePath();
    if (!QDir().mkpath(appFolder)) {
        std::fprintf(stderr, "tevrin-cloud-parser: cannot use the application folder %s\n",
                     qPrintable(appFolder));
        return kExitNoFolder;
    }
    appFolder = QDir(appFolder).canonicalPath() + QLatin1Char('/');

    // One collector per application folder: a second one would poll the same
    // device and post the same rows twice. A lock left by a killed collector
    // is found stale (its process is gone) and taken over.
    QLockFile lock(appFolder + QStringLiteral("tevrin-cloud-parser.lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        qint64 pid = 0;
        QString host, app;
        lock.getLockInfo(&pid, &host, &app);
        std::fprintf(
            stderr,
            "tevrin-cloud-parser: another collector (process %lld) is already running on the application "
            "folder %s\n",
            static_cast<long long>(pid), qPrintable(appFolder));
        return kExitAlreadyRunning;
    }

    SystemClock clock;

    if (args.headless) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QString::fromLatin1(Release::ProgramName));
        qCInfo(lcApp).noquote() << "headless collector starting on" << appFolder;
        LogStatusView view;
        LogOperatorMessages messages;
        Collector collector(appFolder, clock, view, messages);
        SignalWatcher signalWatcher;
        QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, [&]() {
            collector.FormClose();
            view.flush();
            app.quit();
        });
        collector.DataModuleCreate();
        collector.FormShow();
        const int rc = app.exec();
        qCInfo(lcApp) << "headless collector stopped";
        return rc;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(Release::ProgramName));
    QApplication::setQuitOnLastWindowClosed(false);
    const QString platform = QGuiApplication::platformName();
    const bool nobodyToClick = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    if (nobodyToClick)
        qCInfo(lcApp).noquote() << "no display: running on the" << platform
                                << "platform; operator messages go to the log";

    // 2-4. The splash window, shown for a second before anything else.
    auto* splash = new SplashScreen();
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    splash->repaint();
    {
        QEventLoop wait;
        QTimer::singleShot(1000, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // No application display name: Qt would append it to every window
    // caption, and the captions are exact texts.

    // 6. The main window, then 7. the data module.
    MainWindow window;
    std::unique_ptr<OperatorMessages> messages;
    if (nobodyToClick)
        messages = std::make_unique<LogOperatorMessages>();
    else
        messages = std::make_unique<DialogOperatorMessages>(&window);
    Collector collector(appFolder, clock, window, *messages);
    window.setCollector(&collector);
    window.setSplashRelease([&splash]() {
        if (splash) {
            splash->close();
            splash = nullptr;
        }
    });
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &window,
                     [&window]() { window.close(); });
    // The host port's beep at a successful opening.
    QObject::connect(&collector.hostPort(), &HostPort::beep, &app, &QApplication::beep);
    collector.DataModuleCreate();

    // 8. The message loop; the window's first showing runs the start-up steps.
    window.show();
    return app.exec();
}
