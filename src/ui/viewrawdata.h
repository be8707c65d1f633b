#pragma once

#include "ui/viewerwindow.h"

#include <QPointer>
#include <array>

class AppApi;
struct ViewerContext;
class QLabel;
class QPushButton;

// TfrmViewRawData: the last sixteen raw lines, newest at the bottom, each on
// one line; the labels follow the lines soon after they change.
class TfrmViewRawData : public ViewerWindow {
    Q_OBJECT
public:
    static constexpr int LineCount = 16;

    TfrmViewRawData(const ViewerContext& context, QWidget* owner);

    // Shows the current raw lines.
    void Update_Raw_View();
    void cmdCloseClick();

    QWidget* Panel2 = nullptr;
    // lblView_L[k] shows raw line k (0 = newest).
    std::array<QLabel*, LineCount> lblView_L{};
    QPushButton* cmdClose = nullptr;

protected:
    void FormCreate();
    void FormShow() override;
    void FormClose() override;

private:
    // The lines changed: one refresh follows, however many came.
    void rawLinesChanged();

    QPointer<AppApi> m_api;
    bool m_updatePending = false;
};
