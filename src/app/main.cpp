// Program entry of the call-record collector.

#include "app/appapi.h"
#include "app/appfolder.h"
#include "app/buildinfo.h"
#include "app/cli.h"
#include "app/collector.h"
#include "app/filemodes.h"
#include "app/headless.h"
#include "app/servicenotifier.h"
#include "app/signalwatcher.h"
#include "app/statusformat.h"
#include "app/statusmonitor.h"
#include "core/clock.h"
#include "core/logging.h"
#include "core/release.h"
#include "devicelink/devicelink.h"
#include "platform/instancelock.h"
#include "platform/processlimits.h"
#include "storage/diskreserve.h"
#include "ui/dialogmessages.h"
#include "ui/mainwindow.h"
#include "ui/splashscreen.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

// Exit codes; the service unit restarts on every code but 2, 3 and 4, which a
// restart cannot mend.
constexpr int kExitUsage = 2;
constexpr int kExitAlreadyRunning = 3;
constexpr int kExitNoFolder = 4;
constexpr int kExitNoDatabase = 5;
constexpr int kExitNoArchiveFolders = 6;

// Whether a file can be made in folder: the probe file is made and removed.
bool folderWritable(const QString& folder, QString* error) {
    QFile probe(folder + QStringLiteral(".tevrin-write-test-%1").arg(QCoreApplication::applicationPid()));
    if (!probe.open(QIODevice::WriteOnly)) {
        *error = probe.errorString();
        return false;
    }
    probe.close();
    probe.remove();
    return true;
}

// Whether Qt can open a window: a platform chosen on the command line or in
// QT_QPA_PLATFORM, or an X11 or Wayland display named in the environment.
// Without one the windowed program would abort inside Qt.
bool displayAvailable(const Cli::Invocation& args) {
    if (args.platformChosen)
        return true;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform.isEmpty())
        return x11 || wayland;
    if (platform.startsWith("xcb"))
        return x11;
    if (platform.startsWith("wayland"))
        return wayland || (platform.contains("xcb") && x11);
    return true; // offscreen, minimal, vnc, eglfs ... need no display
}

// Messages to the operator that stop opening boxes once the program is
// stopping: a stop must never wait for a click.
class StoppableMessages final : public OperatorMessages {
public:
    StoppableMessages(OperatorMessages& shown, OperatorMessages& logged) : m_shown(shown), m_logged(logged) {}
    void stop() { m_stopping = true; }
    void show(Kind kind, const QString& text) override { active().show(kind, text); }
    bool confirm(const QString& text, bool defaultYes) override { return active().confirm(text, defaultYes); }

private:
    OperatorMessages& active() { return m_stopping ? m_logged : m_shown; }
    OperatorMessages& m_shown;
    OperatorMessages& m_logged;
    bool m_stopping = false;
};

int exitCodeFor(Collector::StartupFault fault) {
    switch (fault) {
    case Collector::StartupFault::None:
        return 0;
    case Collector::StartupFault::DatabaseUnavailable:
    case Collector::StartupFault::DatabaseDamaged:
        return kExitNoDatabase;
    case Collector::StartupFault::ArchiveFolders:
        return kExitNoArchiveFolders;
    }
    return kExitNoDatabase;
}

// A collector nobody watches: a start-up fault ends it with its reason and
// exit code, so that a service manager shows the failure and tries again.
int runHeadless(int argc, char** argv, const QString& appFolder, const Clock& clock) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(Release::ProgramName));
    qCInfo(lcApp).noquote() << "headless collector starting on" << appFolder;
    LogStatusView view;
    LogOperatorMessages messages;
    Collector collector(appFolder, clock, view, messages);
    // A service manager (systemd) is told when the collector is ready, that
    // its event loop turns, its state in one line, and when it stops.
    ServiceNotifier service;
    QObject::connect(&collector.monitor(), &StatusMonitor::published, &service,
                     [&service](const QJsonObject& state) { service.status(StatusFormat::summary(state)); });
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, [&]() {
        if (collector.isClosed())
            return;
        service.stopping();
        collector.closeDown();
        view.flush();
        app.quit();
    });
    auto fault = [&]() {
        qCCritical(lcApp).noquote() << "the collector cannot run:" << collector.startupFaultText();
        return exitCodeFor(collector.startupFault());
    };
    collector.openDatabase();
    if (collector.startupFault() != Collector::StartupFault::None)
        return fault();
    collector.start();
    if (collector.startupFault() != Collector::StartupFault::None)
        return fault();
    service.ready(StatusFormat::summary(collector.monitor().current()));
    const int rc = app.exec();
    qCInfo(lcApp) << "headless collector stopped";
    return rc;
}

int runWindowed(int argc, char** argv, const QString& appFolder, const Clock& clock) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(Release::ProgramName));
    QApplication::setQuitOnLastWindowClosed(false);
    const QString platform = QGuiApplication::platformName();
    const bool nobodyToClick = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    if (nobodyToClick)
        qCInfo(lcApp).noquote() << "no display: running on the" << platform
                                << "platform; operator messages go to the log";

    // SIGTERM and SIGINT are watched from the start. A stop runs the close
    // sequence even while a start-up message box is open: the box goes, no
    // other box opens, and the program does not go on starting.
    bool stopRequested = false;
    Collector* running = nullptr;
    QWidget* mainWindow = nullptr;
    LogOperatorMessages logged;
    std::unique_ptr<OperatorMessages> dialogs;
    std::unique_ptr<StoppableMessages> messages;
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, [&]() {
        if (stopRequested)
            return;
        stopRequested = true;
        if (messages)
            messages->stop();
        if (running)
            running->closeDown();
        if (mainWindow)
            mainWindow->close();
        // Leaves every running loop: a message box's, the splash wait, the main loop.
        QCoreApplication::exit(0);
    });

    // The splash window, shown for a second before anything else.
    auto* splash = new SplashScreen();
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    splash->repaint();
    {
        QEventLoop wait;
        QTimer::singleShot(1000, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (stopRequested) {
        splash->close();
        return 0;
    }
    // No application display name: Qt would append it to every window
    // caption, and the captions are exact texts.

    // The main window, then the data module behind it.
    MainWindow window;
    if (nobodyToClick)
        dialogs = std::make_unique<LogOperatorMessages>();
    else
        dialogs = std::make_unique<DialogOperatorMessages>(&window);
    messages = std::make_unique<StoppableMessages>(*dialogs, logged);
    Collector collector(appFolder, clock, window, *messages);
    window.setApi(&collector.api());
    window.setSplashRelease([&splash]() {
        if (splash) {
            splash->close();
            splash = nullptr;
        }
    });
    running = &collector;
    mainWindow = &window;
    // The device link's beep at a successful opening of its port.
    QObject::connect(&collector.link(), &DeviceLink::beep, &app, &QApplication::beep);
    collector.openDatabase();
    if (stopRequested)
        return 0;

    // The message loop; the window's first showing runs the start-up work.
    window.show();
    if (stopRequested)
        return 0;
    const int rc = app.exec();
    running = nullptr;
    mainWindow = nullptr;
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    // Call records and passwords are the owner's alone, in every file made.
    FileModes::restrictNewFiles();
    SignalWatcher::installHandlers();
    installLogFormat();
    // The whole command line is checked before anything is done: a typo
    // neither starts a collector nor makes a folder.
    const Cli::Invocation args = Cli::parse(argc, argv);
    switch (args.action) {
    case Cli::Invocation::Action::Refused:
        std::fprintf(stderr, "tevrin-cloud-parser: %s\n", qPrintable(args.error));
        Cli::printUsage(stderr);
        return kExitUsage;
    case Cli::Invocation::Action::ShowHelp:
        Cli::printUsage(stdout);
        return 0;
    case Cli::Invocation::Action::ShowVersion:
        std::printf("%s %s\n", Release::ProgramName, BuildInfo::version());
        return 0;
    case Cli::Invocation::Action::RunCommand:
        // "status", "config" ...: commands on the folder, not a collector.
        return Cli::runCommand(args, argc, argv);
    case Cli::Invocation::Action::RunCollector:
        break;
    }

    // The application folder. Without --app-dir: the program's own folder, unless the program lives
    // in a system folder or one it cannot write (then the packaged service's
    // folder, made here when missing and permitted).
    QString appFolder =
        args.appDir.isEmpty() ? AppFolder::defaultFolder(argv[0]) : QDir(args.appDir).absolutePath();
    if (!QDir().mkpath(appFolder)) {
        std::fprintf(stderr, "tevrin-cloud-parser: cannot create the application folder %s\n",
                     qPrintable(appFolder));
        return kExitNoFolder;
    }
    appFolder = QDir(appFolder).canonicalPath() + QLatin1Char('/');
    QString writeError;
    if (!folderWritable(appFolder, &writeError)) {
        std::fprintf(stderr, "tevrin-cloud-parser: cannot write to the application folder %s: %s\n",
                     qPrintable(appFolder), qPrintable(writeError));
        return kExitNoFolder;
    }

    // One collector per application folder: a second one would poll the same
    // device and post the same rows twice. The system holds the lock for as
    // long as the collector runs; one killed, or a power cut, leaves nothing
    // that stops the next start.
    InstanceLock lock(appFolder + QStringLiteral("tevrin-cloud-parser.lock"));
    InstanceLock::Outcome locked = lock.take();
    if (locked == InstanceLock::Outcome::NoRoom) {
        // The lock's few bytes found no room: on a full disk the reserve kept
        // for the call records gives its room to the start.
        const qint64 freed = DiskReserve(appFolder + QStringLiteral("data/")).releaseAll();
        if (freed > 0) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("the disk is full: %1 bytes of the disk reserve given to the start")
                       .arg(freed);
            locked = lock.take();
        }
    }
    if (locked == InstanceLock::Outcome::HeldElsewhere) {
        const QString holder =
            lock.holder() > 0 ? QStringLiteral("process %1").arg(lock.holder()) : QStringLiteral("starting");
        std::fprintf(stderr,
                     "tevrin-cloud-parser: another collector (%s) is already running on the "
                     "application folder %s\n",
                     qPrintable(holder), qPrintable(appFolder));
        return kExitAlreadyRunning;
    }
    if (locked != InstanceLock::Outcome::Taken) {
        std::fprintf(
            stderr, "tevrin-cloud-parser: cannot make the lock file in the application folder %s (%s)\n",
            qPrintable(appFolder),
            locked == InstanceLock::Outcome::Denied ? "permission denied" : qPrintable(lock.errorText()));
        return kExitNoFolder;
    }

    FileModes::tightenAppFolder(appFolder);

    // Every file handle the system allows: whatever the status endpoint's
    // readers hold, the links, the uploads and the database find handles.
    const std::optional<ProcessLimits::OpenFiles> before = ProcessLimits::openFiles();
    std::string limitError;
    const std::optional<ProcessLimits::OpenFiles> after = ProcessLimits::raiseOpenFiles(&limitError);
    if (!limitError.empty())
        qCWarning(lcApp).noquote() << "the open-file limit cannot be raised:"
                                   << QString::fromStdString(limitError);
    else if (before && after && before->soft != after->soft)
        qCInfo(lcApp).noquote()
            << QStringLiteral("open-file limit raised from %1 to %2").arg(before->soft).arg(after->soft);

    SystemClock clock;
    if (args.headless)
        return runHeadless(argc, argv, appFolder, clock);
    if (!displayAvailable(args)) {
        qCWarning(lcApp).noquote() << "no display can be opened (neither DISPLAY nor WAYLAND_DISPLAY is set):"
                                   << "running headless; start with --headless to say so";
        return runHeadless(argc, argv, appFolder, clock);
    }
    return runWindowed(argc, argv, appFolder, clock);
}
