#pragma once

#include "app/viewercontext.h"
#include "core/statusview.h"
#include "ui/gridstyles.h"
#include "ui/viewerwindow.h"

#include <QDialog>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

class AppApi;
class ClientPanel;
class HealthView;
class ImageControl;
class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QRadioButton;
class QStatusBar;
class PostInfoView;
class RestructureNotice;
class RawDataView;

// The operator's main window: upload progress, the activity of
// both links, the status bar, the menu of every dialog and viewer, and the
// tray icon it retires to when minimised.
class MainWindow : public QMainWindow, public StatusView {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Asked before the window's close, File, Exit and the tray's "Close"
    // stop the collector (Yes: the orderly stop; No: it keeps collecting).
    // Asked through the operator messages, No being the default button:
    // with nobody to answer (no display) the answer is No, and signals stop
    // the collector.
    static constexpr const char* StopQuestion = "Stop collecting call records?";
    ~MainWindow() override;

    // Binds the window to its collector's application API; called right after
    // the collector is built and before the window is shown. Restores the
    // window's place and size from "w_main.ini" in the application folder.
    void setApi(AppApi* api);
    // Runs where the first showing hides and frees the splash window.
    void setSplashRelease(std::function<void()> release) { m_releaseSplash = std::move(release); }

    // StatusView.
    void setPanel(int index, const QString& text) override;
    QString panelText(int index) const;
    void setLabel(const QString& name, const QString& text) override;
    void setCaption(const QString& text) override;
    void appendPostInfo(const QString& text) override;
    void showRestructureBusy(bool on) override;
    // A tray balloon.
    void notify(const QString& title, const QString& text, bool warning) override;
    // The health view, the tray icon and its tool tip.
    void showHealth(const QJsonObject& status) override;

    // Menu handlers.
    void auditTrailClicked();
    void exitClicked();
    void platformSetupClicked();
    void qxdSetupClicked();
    void ethernetSetupClicked();
    void pbxSetupClicked();
    void rawDataClicked();
    void postInfoClicked();
    void postResultsClicked();
    void aboutClicked();
    // Tray menu: "Restore", and "Close", which asks StopQuestion as closing
    // the window does and, on Yes, runs the same orderly stop.
    void restoreClicked();
    void closeClicked();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    // Client area.
    void logoClicked();
    void mainPanelDoubleClicked();
    void testServerToggled(bool checked);

    // Minimising hides the window and leaves the tray icon. By default this
    // happens only while the desktop has a tray to restore the window from.
    void setMinimiseToTray(bool on) { m_minimiseToTray = on; }
    bool minimisesToTray() const;

    // Opens a modal dialog made by create (with this window as its parent):
    // keeps ref while the dialog runs, then releases the dialog and clears
    // ref, also when showing it fails. Does nothing while ref is set.
    void runModal(QPointer<QDialog>& ref, const std::function<QDialog*()>& create);
    // Opens a modeless viewer once, as the active window with the keyboard:
    // does nothing while ref is set (the open viewer is not brought forward).
    // ref is cleared when the viewer closes.
    // A viewer that cannot be made or shown is released silently.
    template <class View> void openViewer(QPointer<View>& ref, const std::function<View*()>& create);

    // Controls.
    ClientPanel* mainPanel = nullptr;
    ImageControl* logoImage = nullptr;
    QGroupBox* uploadStatusBox = nullptr;
    QGroupBox* cloudProcessBox = nullptr;
    QGroupBox* infoBox = nullptr;
    HealthView* healthView = nullptr;
    QRadioButton* platformServerButton = nullptr;
    QRadioButton* testServerButton = nullptr;
    QStatusBar* mainStatusBar = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* toolsMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QAction* auditTrailAction = nullptr;
    QAction* exitAction = nullptr;
    QAction* platformSetupAction = nullptr;
    QAction* qxdSetupAction = nullptr;
    QAction* ethernetSetupAction = nullptr;
    QAction* pbxSetupAction = nullptr;
    QAction* rawDataAction = nullptr;
    QAction* postInfoAction = nullptr;
    QAction* postResultsAction = nullptr;
    QAction* aboutAction = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayMenu = nullptr;
    QAction* restoreAction = nullptr;
    QAction* closeAction = nullptr;

    // Open dialogs and viewers, one reference each.
    QPointer<QDialog> auditTrailViewer;
    QPointer<QDialog> platformSetup;
    QPointer<QDialog> qxdSetup;
    QPointer<QDialog> ethernetSetup;
    QPointer<QDialog> pbxSetup;
    QPointer<RawDataView> rawDataView;
    QPointer<PostInfoView> postInfoView;
    QPointer<ViewerWindow> postResultsViewer;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createClientArea();
    void createStatusBar();
    void createMenu();
    void createTrayIcon();
    QAction* addMenuItem(QMenu* menu, const QString& name, const QString& caption,
                         void (MainWindow::*handler)());
    QLabel* addLabel(QWidget* parent, const QString& name, const QString& text, const QRect& place,
                     Qt::Alignment alignment = Qt::AlignLeft);
    void hideToTray();
    void placeHealthView();
    // What the viewers read, from the bound collector.
    ViewerContext viewerContext() const;
    void showTrayHealth();
    // StopQuestion; true for Yes.
    bool askToStop();
    // Set while a stop already answered closes the window.
    bool m_stopAnswered = false;
    // Ends the message loop, when one runs.
    static void endMessageLoop();

    QPointer<AppApi> m_api;
    std::function<void()> m_releaseSplash;
    QString m_placementFile;
    QList<QLabel*> m_panels;
    QHash<QString, QLabel*> m_labels;
    std::optional<bool> m_minimiseToTray;
    std::unique_ptr<RestructureNotice> m_busy;
};

template <class View> void MainWindow::openViewer(QPointer<View>& ref, const std::function<View*()>& create) {
    static_assert(std::is_base_of_v<ViewerWindow, View>, "a viewer is a ViewerWindow");
    if (ref)
        return;
    View* view = nullptr;
    try {
        view = create();
        if (!view)
            return;
        ref = view;
        connect(view, &ViewerWindow::formClosed, this, [&ref]() { ref.clear(); });
        view->show();
        // Opened by the operator: it takes the keyboard, so Escape closes it.
        view->raise();
        view->activateWindow();
    } catch (...) {
        ref.clear();
        delete view;
    }
}
