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
class TfrmResultView;
class TfrmUnderConstruction;
class TfrmViewRawData;

// The operator's main window (TfrmMain): upload progress, the activity of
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
    void mnuFile_ViewAuditClick();
    void mnuFile_ExitClick();
    void mnuTools_OptionsClick();
    void mnuSettings_QXDClick();
    void mnuSettings_EthernetClick();
    void mnuSettings_VT50Click();
    void mnuView_RawDataClick();
    void mnuView_PostInfoClick();
    void mnuView_PostResultsClick();
    void mnuHelp_AboutClick();
    // Tray menu: "Restore", and "Close", which asks StopQuestion as closing
    // the window does and, on Yes, runs the same orderly stop.
    void Test1Click();
    void Test21Click();
    void StTrayIcon1Activated(QSystemTrayIcon::ActivationReason reason);
    // Client area.
    void Image_TevrinClick();
    void mainPanelDblClick();
    void rdoServer_testToggled(bool checked);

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
    ImageControl* Image_Tevrin = nullptr;
    QGroupBox* uploadStatusBox = nullptr;
    QGroupBox* cloudProcessBox = nullptr;
    QGroupBox* infoBox = nullptr;
    HealthView* grpHealth = nullptr;
    QRadioButton* rdoServer_Tevrin = nullptr;
    QRadioButton* rdoServer_test = nullptr;
    QStatusBar* dxStatusBar_Main = nullptr;
    QMenu* mnuFile_File = nullptr;
    QMenu* mnuTools_Tools = nullptr;
    QMenu* mnuView = nullptr;
    QMenu* mnuHelp_Help = nullptr;
    QAction* mnuFile_ViewAudit = nullptr;
    QAction* mnuFile_Exit = nullptr;
    QAction* mnuTools_Options = nullptr;
    QAction* mnuSettings_QXD = nullptr;
    QAction* mnuSettings_Ethernet = nullptr;
    QAction* mnuSettings_VT50 = nullptr;
    QAction* mnuView_RawData = nullptr;
    QAction* mnuView_PostInfo = nullptr;
    QAction* mnuView_PostResults = nullptr;
    QAction* mnuHelp_About = nullptr;
    QSystemTrayIcon* StTrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Test1 = nullptr;
    QAction* Test21 = nullptr;

    // Open dialogs and viewers, one reference each.
    QPointer<QDialog> frmAuditTrail;
    QPointer<QDialog> frmOptions;
    QPointer<QDialog> frmSettingsInterface;
    QPointer<QDialog> frmSettingsLAN;
    QPointer<QDialog> frmSettings_HostPBX;
    QPointer<TfrmViewRawData> frmViewRawData;
    QPointer<TfrmResultView> frmResultView;
    QPointer<ViewerWindow> frmPostResults;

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
    std::unique_ptr<TfrmUnderConstruction> m_busy;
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
