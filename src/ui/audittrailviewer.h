#pragma once

#include "app/logtablereader.h"
#include <QAbstractTableModel>
#include <QDate>
#include <QDialog>
#include <QList>

#include <QPointer>
#include <QVariant>
#include <QVector>
#include <optional>

class Clock;
struct ViewerContext;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

// ---------------------------------------------------------------- log lists
// The two log viewers (audit trail, post results) share one design: a
// date-range list, a read-only grid of a log table newest first, and a
// Close button. What they share lives here.

namespace LogDates {
// The entries of the date-range list, in order.
enum Index { All = 0, Today = 1, ThisMonth = 2, ThisYear = 3 };
QStringList items();
// The range of a list index on a given day: Today, the current month or the
// current year, from 00:00:00.000 of the first day to 23:59:59.000 of the
// last. None (every row) for All and for any unknown index.
std::optional<LogDateRange> rangeFor(int index, QDate today);
} // namespace LogDates

// One grid column bound to a table field.
struct LogColumn {
    enum class Kind { Text, DateTime };
    QString name;    // column object name
    QString caption; // header text
    QString field;   // table field
    int width = 64;
    Qt::Alignment alignment = Qt::AlignLeft;
    Kind kind = Kind::Text;
};

// Rows of one log table, newest first by its key, in a date range. Rows are
// read a page at a time as the grid scrolls towards the end. Each read is one
// short statement over a slice of keys below the last key read (keyset
// paging), so nothing holds the database open between reads, and a range
// with few rows in a large table is searched slice by slice between window
// events instead of in one long scan: the window stays responsive.
class LogListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Source {
        QString table;
        QString dateField;
        QString keyField;
        QList<LogColumn> columns;
    };
    // Rows asked for at a time.
    static constexpr int PageSize = 256;
    // Keys searched by one statement, and the time spent reading before the
    // window gets its turn again.
    static constexpr int SliceKeys = 16384;
    static constexpr int SliceBudgetMs = 25;

    LogListModel(const LogTableReader& logs, Source source, QObject* parent = nullptr);

    // Lists the rows of the range (none: every row) again from the newest,
    // reading the first slices at once. On failure the list is empty,
    // *error holds the engine's message and false is returned.
    bool open(const std::optional<LogDateRange>& range, QString* error);
    // Empties the list; nothing more is read.
    void close();
    bool isOpen() const { return m_open; }
    // Rows asked for are still being searched for.
    bool isReading() const;
    // For tests: smaller slices and budget.
    void setSlice(int keys, int budgetMs);

    const Source& source() const { return m_source; }
    // The key of a listed row.
    QVariant keyAt(int row) const;
    // The stored value of a field of a listed row.
    QVariant valueAt(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

signals:
    // Reading later rows failed; the list keeps what it has and ends there.
    void fetchFailed(const QString& message);

private:
    using Row = LogTableReader::Row; // key first, then the column fields
    bool readKeyBounds(QString* error);
    // Reads slices until the rows asked for are there, the table is done or
    // the budget is spent; then lists what was found.
    bool readOn(QString* error);
    void continueReading();
    // Reading goes on after the window's pending events.
    void readOnLater();

    const LogTableReader& m_logs;
    Source m_source;
    std::optional<LogDateRange> m_range;
    QVector<Row> m_rows;
    bool m_open = false;
    bool m_atEnd = true;
    qint64 m_nextKey = 0; // keys below this are still to be searched
    qint64 m_minKey = 0;
    int m_wanted = 0; // rows asked for so far
    int m_sliceKeys = SliceKeys;
    int m_budgetMs = SliceBudgetMs;
    LogTableReader::Table m_table;
    bool m_readOnPending = false;
    quint64 m_generation = 0; // a read left pending by an earlier listing is dropped
};

namespace LogViewer {
// The "Dates:" label and the date-range list dateRangeList, on "Today".
QLabel* makeDatesLabel(QWidget* parent);
QComboBox* makeDateRangeList(QWidget* parent);
// A read-only grid on model: whole rows selected, headers centred, column
// widths and the grid styles of the main window.
QTableView* makeGrid(QWidget* parent, const QString& name, LogListModel* model);
// The grouping area above a grid, in its style.
QLabel* makeGroupByBox(QWidget* parent, const QString& name);
// The heading row: icon, heading with reflection, and at the right the
// "Dates:" label with the list.
QWidget* makeHeadingPanel(QWidget* parent, const QString& heading, QComboBox* list);
} // namespace LogViewer

// ---------------------------------------------------------------- audit trail

// AuditTrailViewer: the audit trail, newest first, by date range. Modal.
class AuditTrailViewer : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* FormName = "frmAuditTrail";

    AuditTrailViewer(const ViewerContext& context, QWidget* parent = nullptr);
    ~AuditTrailViewer() override;

    // Lists the rows of the chosen date range (index of dateRangeList).
    void listRows(int index);

    void dateRangeChanged(int index);
    void closeButtonClicked();

    QComboBox* dateRangeList = nullptr;
    QTableView* auditGrid = nullptr;
    QLabel* auditGroupByBox = nullptr;
    QPushButton* closeButton = nullptr;
    LogListModel* auditRows = nullptr;

protected:
    void onShow();
    void onClose();
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void reportFetchFailure(const QString& message);
    void restoreScreenAudit();
    void saveScreenAudit() const;

    QString m_screenIni;
    QString m_viewIni;
    const Clock& m_clock;
};
