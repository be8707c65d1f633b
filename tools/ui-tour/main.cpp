// ui-tour: shows the main window and then each dialog and viewer in turn on
// the current display, and takes a picture of the whole screen with
// ImageMagick's "import -window root" while each is up. For checking the
// layout by eye, typically under Xvfb at 1024x768 with the simulators
// feeding the collector (see README, "For developers"). --main-only takes
// the main window with its health view alone: the README's picture.

#include "app/appapi.h"
#include "app/collector.h"
#include "app/viewercontext.h"
#include "core/clock.h"
#include "core/operatormessages.h"
#include "ui/audittrailviewer.h"
#include "ui/mainwindow.h"
#include "ui/postinfoview.h"
#include "ui/rawdataview.h"
#include "ui/setup/ethernetsetupdialog.h"
#include "ui/setup/pbxsetupdialog.h"
#include "ui/setup/platformsetupdialog.h"
#include "ui/setup/qxdsetupdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Pauses by running a nested event loop, so painting, timers and the collector's own work carry on
// during the wait, which a plain sleep would block.
void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Operator messages go to standard output: nobody is there to click.
class PrintedMessages final : public OperatorMessages {
public:
    // Messages are printed instead of shown in a box.
    void show(Kind kind, const QString& text) override {
        std::printf("message [%s] %s\n", kindName(kind), qPrintable(text));
    }
    // Every question gets its default answer, so the tour never stops for input.
    bool confirm(const QString& text, bool defaultYes) override {
        std::printf("question %s\n", qPrintable(text));
        return defaultYes;
    }
};

// Lets pending paints finish, then blocks while ImageMagick writes the whole root window to
// out/name.png. When a window is given, it also prints the window's title, frame size and
// position, and flags a frame that is not wholly inside its screen. A window with no screen gets
// an empty rectangle, so it is always flagged.
void shoot(const QString& out, const QString& name, const QWidget* window) {
    QApplication::processEvents();
    const QString file = out + QLatin1Char('/') + name + QStringLiteral(".png");
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    if (!window)
        return;
    const QRect screen = window->screen() ? window->screen()->geometry() : QRect();
    const QRect frame = window->frameGeometry();
    std::printf("%s: \"%s\" %dx%d at %d,%d%s\n", qPrintable(name), qPrintable(window->windowTitle()),
                frame.width(), frame.height(), frame.x(), frame.y(),
                screen.contains(frame) ? "" : " -- NOT WHOLLY ON THE SCREEN");
    // Output is flushed so each line appears as soon as its picture is taken, including when
    // output goes to a pipe.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addHelpOption();
    args.addOption({QStringLiteral("app-dir"), QStringLiteral("Application folder."), QStringLiteral("dir")});
    args.addOption(
        {QStringLiteral("out"), QStringLiteral("Folder for the pictures."), QStringLiteral("dir")});
    args.addOption({QStringLiteral("settle"),
                    QStringLiteral("Milliseconds before each picture (default 2500)."), QStringLiteral("ms"),
                    QStringLiteral("2500")});
    args.addOption({QStringLiteral("main-only"), QStringLiteral("Take the main window alone (main.png).")});
    args.process(app);
    const QString out = args.value(QStringLiteral("out"));
    // A value that is not a number gives 0 ms.
    const int settle = args.value(QStringLiteral("settle")).toInt();
    // mkpath also creates any missing parent folders.
    QDir().mkpath(out);

    SystemClock clock;
    PrintedMessages messages;
    MainWindow window;
    // The collector gets the application folder as an absolute path ending in a slash.
    QString folder = QDir(args.value(QStringLiteral("app-dir"))).absolutePath() + QLatin1Char('/');
    Collector collector(folder, clock, window, messages);
    // The window gets its API before the database opens and before the window is shown.
    window.setApi(&collector.api());
    collector.openDatabase();
    window.show();
    // With the default settle of 2500, this waits 5500 ms.
    wait(settle + 3000); // the start-up delay opens the links
    shoot(out, QStringLiteral("main"), &window);
    // --main-only stops after main.png and closes the collector just as the normal end does.
    if (args.isSet(QStringLiteral("main-only"))) {
        collector.closeDown();
        return 0;
    }

    // These are factories rather than widgets, so each dialog exists only while its picture is
    // taken. The PBX dialog is created without a parent.
    const std::vector<std::pair<QString, std::function<QWidget*()>>> dialogs = {
        {QStringLiteral("qxd-setup"), [&]() { return new QxdSetupDialog(collector.api(), &window); }},
        {QStringLiteral("ethernet-setup"),
         [&]() { return new EthernetSetupDialog(collector.api(), &window); }},
        {QStringLiteral("pabx-setup"), [&]() { return new PbxSetupDialog(collector.api()); }},
        {QStringLiteral("platform-setup"),
         [&]() { return new PlatformSetupDialog(collector.api(), &window); }},
        {QStringLiteral("audit-trail"),
         [&]() { return new AuditTrailViewer(collector.api().viewerContext(), &window); }},
    };
    for (const auto& [name, make] : dialogs) {
        // unique_ptr deletes each dialog at the end of its turn, after close().
        std::unique_ptr<QWidget> dialog(make());
        dialog->show();
        wait(settle);
        shoot(out, name, dialog.get());
        if (name == QLatin1String("qxd-setup")) {
            auto* ports = dialog->findChild<QComboBox*>(QStringLiteral("cmbBox_SerialPort"));
            auto* pages = dialog->findChild<QWidget*>(QStringLiteral("cxPageControl_Settings"));
            if (ports && pages) {
                // The page is switched by slot name, so this works for whichever page widget
                // carries that object name. If either child is missing, the extra picture is
                // skipped.
                QMetaObject::invokeMethod(pages, "setCurrentIndex", Q_ARG(int, 1));
                wait(300);
                ports->setEnabled(true); // the list as the operator sees it when no other transport is chosen
                ports->showPopup();
                wait(500);
                shoot(out, name + QStringLiteral("-port-list"), dialog.get());
                ports->hidePopup();
            }
        }
        dialog->close();
    }

    // The viewers are opened through the main window's own slots and taken from its members for
    // the pictures.
    window.rawDataClicked();
    wait(settle);
    shoot(out, QStringLiteral("view-raw-data"), window.rawDataView.data());
    window.rawDataView->close();
    window.postInfoClicked();
    wait(settle);
    shoot(out, QStringLiteral("view-post-info"), window.postInfoView.data());
    window.postInfoView->close();
    window.postResultsClicked();
    wait(settle);
    shoot(out, QStringLiteral("view-post-results"), window.postResultsViewer.data());
    window.postResultsViewer->close();

    // Opens the tools menu 60 px right of the window's top-left corner, with the QXD setup entry
    // highlighted as if the operator were pointing at it.
    window.toolsMenu->popup(window.mapToGlobal(QPoint(60, 0)));
    window.toolsMenu->setActiveAction(window.qxdSetupAction);
    wait(500);
    shoot(out, QStringLiteral("main-settings-menu"), &window);
    window.toolsMenu->hide();

    // The collector is shut down before main returns and the window and widgets are destroyed.
    collector.closeDown();
    return 0;
}
