/*
 * Base for tool windows owned by another window. It sizes each viewer to its design size, restores
 * its placement around the owner from an ini file and makes Escape close it. It saves the
 * placement when the window is destroyed. A close runs the onClose hook and then emits formClosed.
 * Heading and footer panels come from helpers, and the footer hands back its Close button.
 */
#include "ui/viewerwindow.h"

#include "ui/formplacement.h"
#include "ui/pictures.h"
#include "ui/reflectionheading.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

ViewerWindow::ViewerWindow(const QString& formName, const QString& iniFile, QSize designSize, QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::Tool), m_iniFile(iniFile) {
    setObjectName(formName);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(Pictures::trayIcon());
    resize(designSize);
    FormPlacement::restore(*this, m_iniFile, FormPlacement::Position::OwnerFormCenter);
    // Escape closes a viewer as its Close button does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("escapeCloses"));
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

ViewerWindow::~ViewerWindow() {
    // With WA_DeleteOnClose set, closing deletes the window, so the placement is stored each time
    // the viewer closes.
    FormPlacement::save(*this, m_iniFile, FormPlacement::Position::OwnerFormCenter);
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
    onClose();
    // The close is never refused: onClose runs first, then formClosed tells listeners the window
    // is going.
    event->accept();
    emit formClosed();
}

void ViewerWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as un-minimising, so onShow runs
    // only when the program shows the window.
    if (!event->spontaneous())
        onShow();
}

QWidget* ViewerWindow::makeHeadingPanel(const QString& heading) {
    return makeViewerHeadingPanel(this, heading);
}

QWidget* ViewerWindow::makeFooterPanel(QPushButton** closeButton) {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel_Footer"));
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(10, 6, 10, 8);
    layout->addStretch(1);
    auto* button = new QPushButton(QStringLiteral("Close"), panel);
    button->setObjectName(QStringLiteral("cmdClose"));
    button->setMinimumWidth(90);
    layout->addWidget(button);
    *closeButton = button;
    return panel;
}
