#pragma once

#include "app/statusview.h"

#include <QMainWindow>

class Collector;
class QLabel;

// The operator's main window (TfrmMain).
class MainWindow : public QMainWindow, public StatusView {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Binds the window to its collector; called right after the collector is built.
    void setCollector(Collector* collector) { m_collector = collector; }
    // Runs where the first showing hides and frees the splash window.
    void setSplashRelease(std::function<void()> release) { m_releaseSplash = std::move(release); }

    void setPanel(int index, const QString& text) override;
    QString panelText(int index) const;
    void setLabel(const QString& name, const QString& text) override;
    void setCaption(const QString& text) override;
    void appendPostInfo(const QString& text) override;
    void showRestructureBusy(bool on) override;

    void mnuFile_ExitClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Collector* m_collector = nullptr;
    std::function<void()> m_releaseSplash;
    QList<QLabel*> m_panels;
};
