#pragma once

#include "ui/viewerwindow.h"

#include <QPointer>
#include <array>

class AppApi;
struct ViewerContext;
class QLabel;
class QPushButton;

// RawDataView: the last sixteen raw lines, newest at the bottom, each on
// one line; the labels follow the lines soon after they change.
class RawDataView : public ViewerWindow {
    Q_OBJECT
public:
    static constexpr int LineCount = 16;

    RawDataView(const ViewerContext& context, QWidget* owner);

    // Shows the current raw lines.
    void showRawLines();
    void closeButtonClicked();

    QWidget* linesPanel = nullptr;
    // lineLabels[k] shows raw line k (0 = newest).
    std::array<QLabel*, LineCount> lineLabels{};
    QPushButton* closeButton = nullptr;

protected:
    void followRawLines();
    void onShow() override;
    void onClose() override;

private:
    // The lines changed: one refresh follows, however many came.
    void rawLinesChanged();

    QPointer<AppApi> m_api;
    bool m_updatePending = false;
};
