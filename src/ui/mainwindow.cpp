#include "ui/mainwindow.h"

#include "app/collector.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QStatusBar>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmMain"));
    resize(766, 338);
    for (int i = 0; i < 7; ++i) {
        auto* l = new QLabel(this);
        l->setObjectName(QStringLiteral("dxStatusBar_Main_Panel%1").arg(i));
        statusBar()->addWidget(l);
        m_panels << l;
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::setPanel(int index, const QString& text) {
    if (index >= 0 && index < m_panels.size())
        m_panels[index]->setText(text);
}

QString MainWindow::panelText(int index) const {
    return index >= 0 && index < m_panels.size() ? m_panels[index]->text() : QString();
}

void MainWindow::setLabel(const QString& name, const QString& text) {
    if (auto* l = findChild<QLabel*>(name))
        l->setText(text);
}

void MainWindow::setCaption(const QString& text) { setWindowTitle(text); }

void MainWindow::appendPostInfo(const QString&) {}

void MainWindow::showRestructureBusy(bool) {}

void MainWindow::mnuFile_ExitClick() { close(); }

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_collector && !m_collector->FirstShown)
        m_collector->FormShow(m_releaseSplash);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_collector)
        m_collector->FormClose();
    event->accept();
    qApp->quit();
}
