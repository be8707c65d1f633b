#pragma once

#include "ui/viewerwindow.h"

class Clock;
struct ViewerContext;
class LogListModel;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

// TfrmPostResults: the stored replies of the platform's uploads, newest
// first, by date range. Modeless, one at a time, owned by the main window;
// released when it closes.
class TfrmPostResults : public ViewerWindow {
    Q_OBJECT
public:
    static constexpr const char* FormName = "frmPostResults";

    TfrmPostResults(const ViewerContext& context, QWidget* owner);

    // Lists the rows of the chosen date range (index of cmbAuditTrailBy).
    // A failure leaves the grid empty and is not reported.
    void PopulateLogList(int index);

    void cmbAuditTrailByChange(int index);
    void cmdCloseClick();

    QComboBox* cmbAuditTrailBy = nullptr;
    QTableView* cxGrid_PostResults = nullptr;
    QLabel* cxGrid_PostResults_GroupByBox = nullptr;
    QPushButton* cmdClose = nullptr;
    LogListModel* nxQuery_PostResults = nullptr;

protected:
    void FormShow() override;
    void FormClose() override;

private:
    const Clock& m_clock;
};
