/*
 * Defines the date ranges of the log viewers' list, a model that reads a log table newest first in
 * key slices, the widget builders the log viewers share, and the audit trail dialog built from
 * them. Showing the dialog or picking a date range calls listRows, which opens the model with the
 * range for the clock's current date. open reads the key bounds and then the first page within a
 * time budget; if the page is not yet full, a queued call goes on reading between window events.
 * Scrolling to the end calls fetchMore, which asks for one more page. A generation counter, raised
 * by open and close, drops queued reads left over from an earlier listing.
 */
#include "ui/audittrailviewer.h"

#include "app/viewercontext.h"
#include "core/clock.h"
#include "core/logging.h"
#include "ui/formplacement.h"
#include "ui/gridstyles.h"
#include "ui/pictures.h"
#include "ui/reflectionheading.h"
#include "ui/viewerwindow.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>
#include <limits>

// ---------------------------------------------------------------- date ranges

namespace LogDates {

namespace {
// The date's yyyy-MM-dd text followed by midnight, so the stored date field can be compared as
// text against it.
QString dayStart(QDate d) {
    return d.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00.000");
}
// The last second of a day starts the range's end: a row stamped at
// 23:59:59.000 is inside, one stamped later in that second is not.
QString dayEnd(QDate d) {
    return d.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59.000");
}
} // namespace

// The order must match LogDates::Index, because the combo box's index goes straight to rangeFor.
QStringList items() {
    return {QStringLiteral("All"), QStringLiteral("Today"), QStringLiteral("This Month"),
            QStringLiteral("This Year")};
}

// An invalid date gives no range, which open treats as every row, the same as All.
std::optional<LogDateRange> rangeFor(int index, QDate today) {
    if (!today.isValid())
        return std::nullopt;
    switch (index) {
    case Today:
        return LogDateRange{dayStart(today), dayEnd(today)};
    case ThisMonth:
        // The month runs from day 1 to daysInMonth, so a 30-day month ends on day 30 and February
        // follows leap years.
        return LogDateRange{dayStart(QDate(today.year(), today.month(), 1)),
                            dayEnd(QDate(today.year(), today.month(), today.daysInMonth()))};
    case ThisYear:
        return LogDateRange{dayStart(QDate(today.year(), 1, 1)), dayEnd(QDate(today.year(), 12, 31))};
    default:
        return std::nullopt;
    }
}

} // namespace LogDates

// ---------------------------------------------------------------- model

namespace {
// Day first, as the operator reads dates elsewhere, and short enough for the
// grid's date column.
const QString kShownDateTime = QStringLiteral("dd/MM/yy HH:mm:ss");
} // namespace

// The reader's table lists the key field and then one field per column, in column order. Rows come
// back key first, which is why valueAt reads column c at position c + 1.
LogListModel::LogListModel(const LogTableReader& logs, Source source, QObject* parent)
    : QAbstractTableModel(parent), m_logs(logs), m_source(std::move(source)) {
    m_table.table = m_source.table;
    m_table.dateField = m_source.dateField;
    m_table.keyField = m_source.keyField;
    for (const LogColumn& c : m_source.columns)
        m_table.fields << c.field;
}

// A slice always covers at least one key. A negative budget becomes zero, and with zero readOn
// stops after each slice.
void LogListModel::setSlice(int keys, int budgetMs) {
    m_sliceKeys = qMax(1, keys);
    m_budgetMs = qMax(0, budgetMs);
}

// True while the list is open, keys remain below m_nextKey, and fewer rows are listed than asked
// for. For example, 256 wanted with 200 listed keeps it reading.
bool LogListModel::isReading() const {
    return m_open && !m_atEnd && m_rows.size() < m_wanted;
}

// An empty table leaves m_atEnd set, so nothing is read. Otherwise the search starts just above
// the largest key, because slices take keys below m_nextKey. For example, keys 1..1000 give
// m_nextKey 1001 and m_minKey 1.
bool LogListModel::readKeyBounds(QString* error) {
    bool empty = true;
    qint64 minKey = 0, maxKey = 0;
    if (!m_logs.keyBounds(m_table, &empty, &minKey, &maxKey, error))
        return false;
    m_atEnd = empty;
    if (!empty) {
        m_minKey = minKey;
        m_nextKey = maxKey + 1;
    }
    return true;
}

bool LogListModel::readOn(QString* error) {
    QElapsedTimer spent;
    spent.start();
    QVector<Row> found;
    bool ok = true;
    while (!m_atEnd && m_rows.size() + found.size() < m_wanted) {
        // A slice covers at most m_sliceKeys keys below m_nextKey and never goes below m_minKey.
        // For example, next 1001, 16384 keys and minimum 1 give floor 1, so the whole table is
        // searched in one statement.
        const qint64 floor = qMax(m_minKey, m_nextKey - m_sliceKeys);
        // The limit asks only for the rows still missing, so one call never lists more than
        // m_wanted.
        const int limit = int(m_wanted - m_rows.size() - found.size());
        QVector<Row> slice;
        // A failed statement ends the listing. Rows found earlier in this call are still inserted
        // below, and false carries the error.
        if (!m_logs.slice(m_table, m_range, m_nextKey, floor, limit, &slice, error)) {
            ok = false;
            m_atEnd = true;
            break;
        }
        // A full slice may have more rows below its last one; otherwise the
        // whole slice has been searched.
        m_nextKey = slice.size() == limit ? slice.constLast().constFirst().toLongLong() : floor;
        // Nothing is left to search once the next key is at or below the lowest key.
        if (m_nextKey <= m_minKey)
            m_atEnd = true;
        found += std::move(slice);
        // The budget is checked after each slice, so at least one slice runs per call and a call
        // can overrun by one statement's time.
        if (spent.elapsed() >= m_budgetMs)
            break;
    }
    // Rows found in this call are inserted in one block after the existing ones. For example, 200
    // listed plus 56 found inserts rows 200 to 255.
    if (!found.isEmpty()) {
        const int first = int(m_rows.size());
        beginInsertRows({}, first, first + int(found.size()) - 1);
        m_rows += std::move(found);
        endInsertRows();
    }
    // Rows still wanted are read after the pending window events, not in this call.
    if (isReading())
        readOnLater();
    return ok;
}

void LogListModel::readOnLater() {
    // At most one queued read exists at a time. The flag is cleared by the queued call itself, or
    // by open and close.
    if (m_readOnPending)
        return;
    m_readOnPending = true;
    // The call captures the current generation, so a read queued before a later open or close
    // returns without touching the flag that open or close has already reset.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation]() {
            if (generation != m_generation)
                return; // the listing it belonged to is gone
            m_readOnPending = false;
            continueReading();
        },
        Qt::QueuedConnection);
}

void LogListModel::continueReading() {
    // A queued read may find nothing to do if the list was closed or already filled. Its failure
    // is reported through fetchFailed because no caller waits for the result.
    if (!isReading())
        return;
    QString error;
    if (!readOn(&error))
        emit fetchFailed(error);
}

bool LogListModel::open(const std::optional<LogDateRange>& range, QString* error) {
    // Any read queued by the previous listing is dropped.
    ++m_generation;
    m_readOnPending = false;
    // The reset leaves m_atEnd set and nothing wanted, so the view sees an empty list and cannot
    // fetch while the bounds are read. A page is wanted only after the bounds succeed.
    beginResetModel();
    m_rows.clear();
    m_range = range;
    m_open = true;
    m_atEnd = true;
    m_wanted = 0;
    endResetModel();
    QString why;
    bool ok = readKeyBounds(&why);
    if (ok) {
        m_wanted = PageSize;
        ok = readOn(&why);
    }
    if (!ok) {
        // Any failure closes the list, so it ends empty and closed. *error is written only on
        // failure and only when it is given.
        close();
        if (error)
            *error = why;
    }
    return ok;
}

void LogListModel::close() {
    // This mirrors open's reset, but with m_open false, so canFetchMore and isReading stay false
    // until the next open.
    ++m_generation;
    m_readOnPending = false;
    beginResetModel();
    m_rows.clear();
    m_open = false;
    m_atEnd = true;
    m_wanted = 0;
    endResetModel();
}

QVariant LogListModel::keyAt(int row) const {
    // Position 0 of a stored row is its key. A row out of range gives a null QVariant.
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).constFirst() : QVariant();
}

QVariant LogListModel::valueAt(int row, int column) const {
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_source.columns.size())
        return {};
    // The key comes before the column fields in a stored row, hence the offset of one.
    return m_rows.at(row).at(column + 1);
}

int LogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int LogListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_source.columns.size());
}

// Display and tool tip show the same text. A null value shows as empty. A date-time column shows
// day first when the stored value converts to a valid date, and its raw text otherwise.
QVariant LogListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const LogColumn& column = m_source.columns.at(index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        const QVariant v = valueAt(index.row(), index.column());
        if (v.isNull())
            return QString();
        if (column.kind == LogColumn::Kind::DateTime) {
            const QDateTime dt = LogTableReader::storedDateTime(v);
            return dt.isValid() ? dt.toString(kShownDateTime) : v.toString();
        }
        return v.toString();
    }
    case Qt::TextAlignmentRole:
        // Each column's horizontal alignment is combined with vertical centring.
        return int(column.alignment | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant LogListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical)
        return {}; // the row indicator carries no numbers
    if (section < 0 || section >= m_source.columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_source.columns.at(section).caption;
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return {};
}

Qt::ItemFlags LogListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // There is no ItemIsEditable flag, so cells are read-only.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

bool LogListModel::canFetchMore(const QModelIndex& parent) const {
    // More can be fetched only at the top level of an open list that still has keys to search.
    return !parent.isValid() && m_open && !m_atEnd;
}

void LogListModel::fetchMore(const QModelIndex& parent) {
    // While a read is in progress nothing more is asked for. Otherwise one page beyond the listed
    // rows is wanted and read at once; for example, 256 listed makes 512 wanted.
    if (!canFetchMore(parent) || isReading())
        return; // rows already asked for are on their way
    m_wanted = int(m_rows.size()) + PageSize;
    continueReading();
}

// ---------------------------------------------------------------- shared parts

namespace LogViewer {

QLabel* makeDatesLabel(QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("Dates:"), parent);
    label->setObjectName(QStringLiteral("lblDates"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(12);
    f.setBold(true);
    label->setFont(f);
    return label;
}

QComboBox* makeDateRangeList(QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QStringLiteral("cmbAuditTrailBy"));
    list->addItems(LogDates::items());
    list->setEditable(false);
    // The list starts on Today. AuditTrailViewer connects currentIndexChanged only after this, so
    // building the list starts no listing.
    list->setCurrentIndex(LogDates::Today);
    list->setMinimumWidth(120);
    return list;
}

QTableView* makeGrid(QWidget* parent, const QString& name, LogListModel* model) {
    auto* grid = new QTableView(parent);
    grid->setObjectName(name);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(11);
    grid->setFont(f);
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSortingEnabled(false);
    grid->setWordWrap(false);
    grid->setTabKeyNavigation(false);
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setStretchLastSection(false);
    // Column widths come from the model's source, in column order.
    for (int c = 0; c < model->source().columns.size(); ++c)
        grid->setColumnWidth(c, model->source().columns.at(c).width);
    // Rows of one height: the grid never measures rows it does not show.
    QHeaderView* rows = grid->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font's line height plus 6 pixels.
    rows->setDefaultSectionSize(QFontMetrics(f).height() + 6);
    rows->setFixedWidth(12);
    GridStyles::apply(*grid);
    return grid;
}

QLabel* makeGroupByBox(QWidget* parent, const QString& name) {
    const GridStyle style = GridStyles::groupByBoxStyle();
    auto* box = new QLabel(parent);
    box->setObjectName(name);
    box->setAutoFillBackground(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, style.background);
    pal.setColor(QPalette::WindowText, style.text);
    box->setPalette(pal);
    // The group-by style's font is applied only when the style has one.
    if (style.font)
        box->setFont(*style.font);
    box->setFixedHeight(22);
    return box;
}

QWidget* makeHeadingPanel(QWidget* parent, const QString& heading, QComboBox* list) {
    auto* panel = makeViewerHeadingPanel(parent, heading);
    // The cast requires makeViewerHeadingPanel to give the panel a horizontal box layout. The list
    // is reparented into the panel and placed after the Dates label.
    auto* layout = static_cast<QHBoxLayout*>(panel->layout());
    layout->addWidget(makeDatesLabel(panel), 0, Qt::AlignVCenter);
    list->setParent(panel);
    layout->addWidget(list, 0, Qt::AlignVCenter);
    return panel;
}

} // namespace LogViewer

// ---------------------------------------------------------------- audit trail viewer

namespace {
LogListModel::Source auditSource() {
    using K = LogColumn::Kind;
    // Audit rows are keyed by EntryID and dated by Entry_DateTime. The first column shows the key
    // field again, so EntryID is read both as the key and as a column.
    return {QStringLiteral("Audit_Trail"),
            QStringLiteral("Entry_DateTime"),
            QStringLiteral("EntryID"),
            {
                {QStringLiteral("cxGrid_AuditTrail_ID"), QStringLiteral("#"), QStringLiteral("EntryID"), 39,
                 Qt::AlignHCenter, K::Text},
                {QStringLiteral("cxGrid_AuditTrail_DateTime"), QStringLiteral("Date Time"),
                 QStringLiteral("Entry_DateTime"), 115, Qt::AlignHCenter, K::DateTime},
                {QStringLiteral("cxGrid_AuditTrail_ItemID"), QStringLiteral("Audit ID"),
                 QStringLiteral("AuditID"), 73, Qt::AlignHCenter, K::Text},
                {QStringLiteral("cxGrid_AuditTrail_Item"), QStringLiteral("Audit Entry"),
                 QStringLiteral("AuditText"), 499, Qt::AlignLeft, K::Text},
            }};
}
// The operation text passed with every error this dialog reports.
const QString kOperation = QStringLiteral("SQL Query Failed: Populate_AuditTrail_List_SQL");
// The order matches the values array in restoreScreenAudit: height, left, top, width.
const QStringList kScreenKeys{QStringLiteral("Height"), QStringLiteral("Left"), QStringLiteral("Top"),
                              QStringLiteral("Width")};
} // namespace

AuditTrailViewer::AuditTrailViewer(const ViewerContext& context, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_screenIni(context.appFolder + QStringLiteral("Screen_Audit.ini")),
      m_viewIni(context.appFolder + QStringLiteral("ViewAudit.ini")), m_clock(context.clock) {
    setObjectName(QString::fromLatin1(FormName));
    setSizeGripEnabled(true);
    setWindowIcon(Pictures::trayIcon());

    // The model is created before the grid that shows it. Rows are first listed when the dialog is
    // shown, not here.
    auditRows = new LogListModel(context.logs, auditSource(), this);
    auditRows->setObjectName(QStringLiteral("nxQuery_AuditTrail"));
    connect(auditRows, &LogListModel::fetchFailed, this, &AuditTrailViewer::reportFetchFailure);

    dateRangeList = LogViewer::makeDateRangeList(this);
    QWidget* heading = LogViewer::makeHeadingPanel(this, QStringLiteral("Audit Trail"), dateRangeList);
    auditGroupByBox = LogViewer::makeGroupByBox(this, QStringLiteral("cxGrid_AuditTrail_GroupByBox"));
    auditGrid = LogViewer::makeGrid(this, QStringLiteral("cxGrid_AuditTrail"), auditRows);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("Panel_Footer"));
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(10, 6, 10, 8);
    footerLayout->addStretch(1);
    closeButton = new QPushButton(QStringLiteral("Close"), footer);
    closeButton->setObjectName(QStringLiteral("cmdClose"));
    closeButton->setMinimumWidth(90);
    closeButton->setAutoDefault(false);
    footerLayout->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(heading);
    layout->addWidget(auditGroupByBox);
    layout->addWidget(auditGrid, 1);
    layout->addWidget(footer);

    connect(dateRangeList, &QComboBox::currentIndexChanged, this, &AuditTrailViewer::dateRangeChanged);
    connect(closeButton, &QPushButton::clicked, this, &AuditTrailViewer::closeButtonClicked);

    // The default size comes first. A stored place from ViewAudit.ini replaces it, and
    // Screen_Audit.ini is read only when that restore fails.
    resize(757, 403);
    if (!FormPlacement::restore(*this, m_viewIni, FormPlacement::Position::OwnerFormCenter))
        restoreScreenAudit();
}

AuditTrailViewer::~AuditTrailViewer() {
    // The place is saved to both files when the dialog is destroyed.
    FormPlacement::save(*this, m_viewIni, FormPlacement::Position::OwnerFormCenter);
    saveScreenAudit();
}

void AuditTrailViewer::listRows(int index) {
    try {
        QString error;
        // The range uses the clock's date at the moment of listing. Errors returned by open and
        // any std::exception thrown while listing go to ReportError with the same operation text.
        if (!auditRows->open(LogDates::rangeFor(index, m_clock.today()), &error))
            ReportError(QString::fromLatin1(FormName), error, kOperation);
    } catch (const std::exception& e) {
        ReportError(QString::fromLatin1(FormName), QString::fromLocal8Bit(e.what()), kOperation);
    }
}

void AuditTrailViewer::reportFetchFailure(const QString& message) {
    ReportError(QString::fromLatin1(FormName), message, kOperation);
}

void AuditTrailViewer::dateRangeChanged(int index) {
    listRows(index);
}

void AuditTrailViewer::closeButtonClicked() {
    close();
}

void AuditTrailViewer::onShow() {
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") + QStringLiteral(": View Audit Trail"));
    // Each programmatic show lists again from the current date-range entry, so reopening the
    // dialog reads fresh rows.
    listRows(dateRangeList->currentIndex());
}

void AuditTrailViewer::onClose() {
    auditRows->close();
}

void AuditTrailViewer::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example a restore from minimised,
    // and do not reload the list.
    if (!event->spontaneous())
        onShow();
}

void AuditTrailViewer::done(int result) {
    // Every way the dialog finishes closes the model first, which drops its rows and any queued
    // read.
    onClose();
    QDialog::done(result);
}

// "Screen_Audit.ini" keeps the place and size only; "ViewAudit.ini" (the
// fuller file) wins when both hold a usable place.
void AuditTrailViewer::restoreScreenAudit() {
    QSettings ini(m_screenIni, QSettings::IniFormat);
    ini.beginGroup(objectName());
    int values[4] = {};
    // All four values must read as integers, or nothing is changed.
    for (int k = 0; k < 4; ++k) {
        bool ok = false;
        values[k] = ini.value(kScreenKeys.at(k)).toInt(&ok);
        if (!ok)
            return;
    }
    const int height = values[0], left = values[1], top = values[2], width = values[3];
    // The stored size is applied only when both sides are positive, and never below the minimum
    // size.
    if (width > 0 && height > 0)
        resize(QSize(width, height).expandedTo(minimumSize()));
    // The dialog moves only if a point near the left of its title area lies on some screen. That
    // point is 40 pixels in, or half the width when narrower, and 8 pixels down.
    if (QGuiApplication::screenAt(QPoint(left + qMin(width / 2, 40), top + 8)))
        move(left, top);
}

void AuditTrailViewer::saveScreenAudit() const {
    QSettings ini(m_screenIni, QSettings::IniFormat);
    ini.beginGroup(objectName());
    // A maximised window stores its normal geometry, so the next opening is not restored at full
    // screen size.
    const QRect normal = isMaximized() ? normalGeometry() : QRect(pos(), size());
    ini.setValue(QStringLiteral("Height"), normal.height());
    ini.setValue(QStringLiteral("Left"), normal.left());
    ini.setValue(QStringLiteral("Top"), normal.top());
    ini.setValue(QStringLiteral("Width"), normal.width());
    ini.endGroup();
    ini.sync();
}
