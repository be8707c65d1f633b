#pragma once

#include "ui/viewerwindow.h"

class Clock;
struct ViewerContext;
class LogListModel;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

// PostResultsViewer: the stored replies of the platform's uploads, newest
// first, by date range. Modeless, one at a time, owned by the main window;
// released when it closes.
class PostResultsViewer : public ViewerWindow {
    Q_OBJECT
public:
    static constexpr const char* FormName = "frmPostResults";

    PostResultsViewer(const ViewerContext& context, QWidget* owner);

    // Lists the rows of the chosen date range (index of dateRangeList).
    // A failure leaves the grid empty and is not reported.
    void listRows(int index);

    void dateRangeChanged(int index);
    void closeButtonClicked();

    QComboBox* dateRangeList = nullptr;
    QTableView* postResultsGrid = nullptr;
    QLabel* postResultsGroupByBox = nullptr;
    QPushButton* closeButton = nullptr;
    LogListModel* postResultRows = nullptr;

protected:
    void onShow() override;
    void onClose() override;

private:
    const Clock& m_clock;
};
