#pragma once

#include "ui/viewerwindow.h"

#include <QPointer>
#include <QTimer>
#include <array>

class Collector;
class QLabel;
class QPushButton;

// TfrmViewRawData: the last sixteen raw lines, newest at the bottom,
// refreshed ten times a second.
class TfrmViewRawData : public ViewerWindow {
    Q_OBJECT
public:
    static constexpr int LineCount = 16;

    TfrmViewRawData(Collector& collector, QWidget* owner);

    void Timer_UpdateViewTimer();
    void cmdCloseClick();

    QWidget* Panel2 = nullptr;
    // lblView_L[k] shows raw line k (0 = newest).
    std::array<QLabel*, LineCount> lblView_L{};
    QPushButton* cmdClose = nullptr;
    QTimer Timer_UpdateView;

protected:
    void FormCreate();
    void FormShow() override;
    void FormClose() override;

private:
    QPointer<Collector> m_collector;
};
