/*
 * Lists stored upload results in a grid, filtered by the date range chosen in the heading's list.
 * postResultsSource describes the table and its eight columns to a LogListModel, which the grid
 * shows. Showing the window or changing the range reopens the model for that range, and closing
 * the window closes the model. The date/time column is widened at construction to fit the longest
 * weekday-first time the grid's font can show.
 */
#include "ui/postresultsviewer.h"

#include "app/viewercontext.h"
#include "core/clock.h"
#include "core/formats.h"
#include "ui/audittrailviewer.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {
// The width PostDateTimeStr needs in the grid's font: every day and month
// name of the machine's language, with two-digit figures, shows whole.
int postTimeWidth(const QFontMetrics& metrics) {
    // Twelve months times seven consecutive days covers every month name with every weekday name.
    // The time 23:58:58 and days 20 to 26 keep every figure at two digits, so the widest text is
    // found.
    int widest = 0;
    for (int month = 1; month <= 12; ++month)
        for (int day = 20; day <= 26; ++day)
            widest = qMax(widest, metrics.horizontalAdvance(Formats::weekdayFirst(
                                      QDateTime(QDate(2026, month, day), QTime(23, 58, 58)))));
    // Sixteen pixels of room beside the widest text.
    return widest + 16;
}

LogListModel::Source postResultsSource() {
    using K = LogColumn::Kind;
    // Each column gives its object name, heading, field, default width, alignment and kind; the
    // second entry is the time column that the constructor widens.
    return {QStringLiteral("PostResults_Table"),
            QStringLiteral("PostDateTime"),
            QStringLiteral("PostID"),
            {
                {QStringLiteral("cxGrid_PostResults_ID"), QStringLiteral("#"), QStringLiteral("PostID"), 39,
                 Qt::AlignHCenter, K::Text},
                {QStringLiteral("cxGrid_PostResults_DateTime"), QStringLiteral("Date/Time"),
                 QStringLiteral("PostDateTimeStr"), 149, Qt::AlignHCenter, K::Text},
                {QStringLiteral("cxGrid_PostResults_FileName"), QStringLiteral("File Name"),
                 QStringLiteral("FileNamePass"), 262, Qt::AlignHCenter, K::Text},
                {QStringLiteral("cxGrid_PostResults_Success"), QStringLiteral("Success"),
                 QStringLiteral("FileSuccess"), 62, Qt::AlignHCenter, K::Text},
                {QStringLiteral("cxGrid_PostResults_Processed"), QStringLiteral("Processed"),
                 QStringLiteral("RowsProcessed"), 72, Qt::AlignHCenter, K::Text},
                {QStringLiteral("cxGrid_PostResults_Error"), QStringLiteral("Error"),
                 QStringLiteral("ErrorMessage"), 162, Qt::AlignLeft, K::Text},
                {QStringLiteral("cxGrid_PostResults_Result"), QStringLiteral("Post Result"),
                 QStringLiteral("PostResult"), 479, Qt::AlignLeft, K::Text},
                // The platform address that answered (credentials masked).
                {QStringLiteral("cxGrid_PostResults_Address"), QStringLiteral("Address"),
                 QStringLiteral("PostAddress"), 240, Qt::AlignLeft, K::Text},
            }};
}
} // namespace

PostResultsViewer::PostResultsViewer(const ViewerContext& context, QWidget* owner)
    : ViewerWindow(QString::fromLatin1(FormName), context.appFolder + QStringLiteral("PostResult.ini"),
                   QSize(768, 398), owner),
      m_clock(context.clock) {
    postResultRows = new LogListModel(context.logs, postResultsSource(), this);
    postResultRows->setObjectName(QStringLiteral("nxQuery_PostResults"));

    dateRangeList = LogViewer::makeDateRangeList(this);
    QWidget* heading = LogViewer::makeHeadingPanel(this, QStringLiteral("Post Results"), dateRangeList);
    postResultsGroupByBox = LogViewer::makeGroupByBox(this, QStringLiteral("cxGrid_PostResults_GroupByBox"));
    postResultsGrid = LogViewer::makeGrid(this, QStringLiteral("cxGrid_PostResults"), postResultRows);
    // The post time is read whole: its column widens when the font needs it.
    constexpr int kTimeColumn = 1;
    // The wider of the default 149 pixels and the measured width wins, so a narrow font never
    // shrinks the column.
    postResultsGrid->setColumnWidth(kTimeColumn, qMax(postResultsGrid->columnWidth(kTimeColumn),
                                                      postTimeWidth(postResultsGrid->fontMetrics())));
    QWidget* footer = makeFooterPanel(&closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(heading);
    layout->addWidget(postResultsGroupByBox);
    layout->addWidget(postResultsGrid, 1);
    layout->addWidget(footer);

    // Every change of range reloads the grid at once.
    connect(dateRangeList, &QComboBox::currentIndexChanged, this, &PostResultsViewer::dateRangeChanged);
    connect(closeButton, &QPushButton::clicked, this, &PostResultsViewer::closeButtonClicked);
}

void PostResultsViewer::listRows(int index) {
    // The range comes from the list index and the clock's current day; any std::exception from
    // building it or opening the model is swallowed.
    try {
        // A failure leaves the grid empty; this viewer reports nothing.
        postResultRows->open(LogDates::rangeFor(index, m_clock.today()), nullptr);
    } catch (const std::exception&) {
    }
}

void PostResultsViewer::dateRangeChanged(int index) {
    listRows(index);
}

void PostResultsViewer::closeButtonClicked() {
    close();
}

void PostResultsViewer::onShow() {
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") + QStringLiteral(": View Post Results"));
    // The rows are listed on every show, so reopening the window picks up results stored
    // meanwhile.
    listRows(dateRangeList->currentIndex());
}

void PostResultsViewer::onClose() {
    // Closing the window also closes the model's rows.
    postResultRows->close();
}
