#pragma once

#include <QWidget>

class QCloseEvent;
class QPushButton;
class QShowEvent;

// Base of the modeless viewers that the main window opens once at a time: a
// resizable tool window owned by the main window, centred on it the first
// time, with its place kept in an ini file of its own (restored when it is
// created, saved when it is released). It is released when it closes, and
// tells its owner so at once through formClosed(), so that the owner's
// reference is cleared before anything else can use it. Escape closes it.
class ViewerWindow : public QWidget {
    Q_OBJECT
public:
    // iniFile: full path of the position file. designSize: the client size
    // used when the file holds none.
    ViewerWindow(const QString& formName, const QString& iniFile, QSize designSize, QWidget* owner);
    ~ViewerWindow() override;

signals:
    void formClosed();

protected:
    // The window's own close work; runs before formClosed() is emitted.
    virtual void onClose() {}
    // The window's own showing work (captions and the like).
    virtual void onShow() {}

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // Heading panel (icon and heading) and footer panel (closeButton "Close" at
    // the right) for the layout of a viewer.
    QWidget* makeHeadingPanel(const QString& heading);
    QWidget* makeFooterPanel(QPushButton** closeButton);

private:
    QString m_iniFile;
};
