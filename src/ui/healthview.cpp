/*
 * Turns a published status object into the health panel's texts and a one-line summary.
 * HealthSummary::of sorts unconnected sources and failing uploads into faults and the standing
 * warnings into warnings; the worst class that is not empty decides the level and the wording.
 * HealthView builds a fixed grid of labels once, keyed by object name in m_figures, and showStatus
 * then fills each figure from the status. The status's own publish time serves as "now", so ages
 * and same-day times follow the status and not the local clock. summaryChanged is emitted only
 * when the summary's level or text differs from the one shown last.
 */
#include "ui/healthview.h"

#include "ui/panelcontrols.h"

#include <QDateTime>
#include <QGridLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QStringList>

namespace {

// The headings' column and five columns of figures.
constexpr int kColumns = 6;

// margin-top leaves room for the title, whose white background covers the border line behind it.
const QString kGroupBoxSheet = QStringLiteral(
    "QGroupBox { border: 1px solid #a8a8a8; border-radius: 2px; margin-top: 8px; background: transparent; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px; top: 0px;"
    " padding: 0px; background-color: white; }");

// A pixel size rather than a point size, so the figures keep their size whatever the screen's DPI
// setting.
QFont figureFont(bool bold = false) {
    QFont f(QStringLiteral("Tahoma"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(12);
    f.setBold(bold);
    return f;
}

// A value that is not a string or does not parse gives an invalid QDateTime, which every caller
// takes as "no time".
QDateTime timeOf(const QJsonValue& v) {
    return v.isString() ? QDateTime::fromString(v.toString(), Qt::ISODate).toLocalTime() : QDateTime();
}

// A time of the day the state was published as its time alone; any other
// with its date.
QString shortTime(const QDateTime& t, const QDateTime& now) {
    // A time on the publish day shows as "08:02:11"; any other day adds dd/MM/yyyy in front, and
    // so does every time when now is invalid.
    if (now.isValid() && t.date() == now.date())
        return t.toString(QStringLiteral("HH:mm:ss"));
    return t.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// The collector's publish time is "now" for every text. Without it now is invalid: no age is shown
// and every time carries its date.
QDateTime publishedAt(const QJsonObject& status) {
    const QJsonValue v =
        status.value(QStringLiteral("collector")).toObject().value(QStringLiteral("published"));
    return v.isString() ? QDateTime::fromString(v.toString(), Qt::ISODate).toLocalTime() : QDateTime();
}

QString linkText(const QJsonObject& source, const QDateTime& now) {
    // Disabled is checked first, so a source switched off reads "not in use" even while it reports
    // a link.
    if (!source.value(QStringLiteral("enabled")).toBool())
        return QStringLiteral("not in use");
    if (!source.value(QStringLiteral("connected")).toBool())
        return QStringLiteral("not connected");
    const QDateTime since = timeOf(source.value(QStringLiteral("connectedSince")));
    return since.isValid() ? QStringLiteral("connected since ") + shortTime(since, now)
                           : QStringLiteral("connected");
}

} // namespace

// ---------------------------------------------------------------- summary

QString HealthSummary::levelWord(HealthLevel level) {
    // Every enum value returns here; the empty string after the switch only covers values outside
    // the enum.
    switch (level) {
    case HealthLevel::Well:
        return QStringLiteral("All well");
    case HealthLevel::Warning:
        return QStringLiteral("Warning");
    case HealthLevel::Fault:
        return QStringLiteral("Fault");
    }
    return {};
}

HealthSummary HealthSummary::of(const QJsonObject& status) {
    const QDateTime now = publishedAt(status);
    QStringList faults;
    QStringList warnings;
    const QJsonObject device = status.value(QStringLiteral("device")).toObject();
    const QJsonObject pabx = status.value(QStringLiteral("pabx")).toObject();
    const bool deviceUsed = device.value(QStringLiteral("enabled")).toBool();
    const bool pabxUsed = pabx.value(QStringLiteral("enabled")).toBool();
    // A source counts as a fault only while it is enabled; a disabled source that is not connected
    // raises nothing.
    if (deviceUsed && !device.value(QStringLiteral("connected")).toBool())
        faults << QStringLiteral("the buffer device is not connected");
    if (pabxUsed && !pabx.value(QStringLiteral("connected")).toBool())
        faults << QStringLiteral("the PABX link is not connected");
    const QJsonObject upload = status.value(QStringLiteral("upload")).toObject();
    const QDateTime failing = timeOf(upload.value(QStringLiteral("failingSince")));
    // Counts only with uploads enabled and a parseable failingSince. The error text has its
    // whitespace collapsed and is bracketed when there is one, e.g. "uploads failing since
    // 08:02:11 (timeout)".
    if (upload.value(QStringLiteral("enabled")).toBool() && failing.isValid()) {
        QString why = upload.value(QStringLiteral("lastError")).toString().simplified();
        faults << QStringLiteral("uploads failing since %1%2")
                      .arg(shortTime(failing, now),
                           why.isEmpty() ? QString() : QStringLiteral(" (") + why + ')');
    }
    // No source in use is a warning, not a fault; the status's own "no-source" warning is skipped
    // in the loop below so it is not said twice.
    if (!deviceUsed && !pabxUsed)
        warnings << QStringLiteral("no call-record source is in use");
    for (const QJsonValue& w : status.value(QStringLiteral("warnings")).toArray()) {
        // Said above in the view's own words.
        if (w.toObject().value(QStringLiteral("id")).toString() == QLatin1String("no-source"))
            continue;
        warnings << w.toObject().value(QStringLiteral("text")).toString();
    }

    HealthSummary out;
    // Faults outrank warnings: with both, the level is Fault and the warnings follow after ";
    // warning: ", e.g. "Fault: the PABX link is not connected; warning: ...".
    if (!faults.isEmpty()) {
        out.level = HealthLevel::Fault;
        out.text = levelWord(out.level) + QStringLiteral(": ") + faults.join(QStringLiteral("; "));
        if (!warnings.isEmpty())
            out.text += QStringLiteral("; warning: ") + warnings.join(QStringLiteral("; "));
    } else if (!warnings.isEmpty()) {
        out.level = HealthLevel::Warning;
        out.text = levelWord(out.level) + QStringLiteral(": ") + warnings.join(QStringLiteral("; "));
    } else {
        out.level = HealthLevel::Well;
        out.text = levelWord(out.level) + QStringLiteral(": records flow and nothing needs attention");
    }
    return out;
}

// ---------------------------------------------------------------- texts

QString HealthView::age(qint64 seconds) {
    // A negative age, a time after now, shows as "0 s". E.g. 119 gives "119 s", 300 gives "5 min",
    // 7199 gives "119 min" and 7500 gives "2 h 5 min".
    if (seconds < 0)
        seconds = 0;
    if (seconds < 120)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 7200)
        return QStringLiteral("%1 min").arg(seconds / 60);
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

QString HealthView::timeAndAge(const QString& isoTime, const QDateTime& now) {
    const QDateTime t = QDateTime::fromString(isoTime, Qt::ISODate).toLocalTime();
    // An empty or unparseable time reads "never"; without a valid now, only the time is shown and
    // no age.
    if (isoTime.isEmpty() || !t.isValid())
        return QStringLiteral("never");
    if (!now.isValid())
        return shortTime(t, now);
    return QStringLiteral("%1 (%2 ago)").arg(shortTime(t, now), age(t.secsTo(now)));
}

// ---------------------------------------------------------------- the panel

HealthView::HealthView(QWidget* parent) : QGroupBox(QStringLiteral("  Health    "), parent) {
    setObjectName(QStringLiteral("grpHealth"));
    QFont boxFont(QStringLiteral("Tahoma"));
    boxFont.setStyleHint(QFont::SansSerif);
    boxFont.setPixelSize(13);
    setFont(boxFont);
    setStyleSheet(kGroupBoxSheet);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 16, 10, 6);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(2);

    // Stays until the first showStatus. Plain text, so status strings are never read as markup.
    m_summaryLabel = new QLabel(QStringLiteral("Waiting for the first status ..."), this);
    m_summaryLabel->setObjectName(QStringLiteral("healthSummary"));
    m_summaryLabel->setTextFormat(Qt::PlainText);
    m_summaryLabel->setFont(figureFont(true));
    m_summaryLabel->setWordWrap(true);
    m_summaryLabel->setMargin(3);
    m_summaryLabel->setAutoFillBackground(true);
    // The Ignored horizontal policy lets a long summary wrap instead of widening the whole panel.
    m_summaryLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(m_summaryLabel, 0, 0, 1, kColumns);

    // Headings are bold plain-text labels kept out of m_figures; the Ledger heading is the one
    // exception.
    auto heading = [this, grid](const QString& text, int row, int column, int span = 1) {
        auto* l = new QLabel(text, this);
        l->setFont(figureFont(true));
        l->setTextFormat(Qt::PlainText);
        grid->addWidget(l, row, column, 1, span);
        return l;
    };
    // Sources: link, last record and records today over five figure columns.
    heading(QStringLiteral("Link"), 1, 1, 2);
    heading(QStringLiteral("Last record"), 1, 3, 2);
    heading(QStringLiteral("Records today"), 1, 5);
    heading(QStringLiteral("Buffer device"), 2, 0);
    // Each figure's object name is the key showStatus sets it by; the healthDevice_ and
    // healthPabx_ prefixes match the prefixes in its loop.
    addFigure(QStringLiteral("healthDevice_Link"), 2, 1, 2);
    addFigure(QStringLiteral("healthDevice_LastRecord"), 2, 3, 2);
    addFigure(QStringLiteral("healthDevice_Today"), 2, 5);
    heading(QStringLiteral("PABX"), 3, 0);
    addFigure(QStringLiteral("healthPabx_Link"), 3, 1, 2);
    addFigure(QStringLiteral("healthPabx_LastRecord"), 3, 3, 2);
    addFigure(QStringLiteral("healthPabx_Today"), 3, 5);

    heading(QStringLiteral("Waiting for upload"), 4, 0);
    // kColumns - 1 spans the five figure columns, 1 to 5.
    addFigure(QStringLiteral("healthPending"), 4, 1, kColumns - 1);
    heading(QStringLiteral("Last accepted upload"), 5, 0);
    addFigure(QStringLiteral("healthLastAccepted"), 5, 1, kColumns - 1);
    heading(QStringLiteral("Last failure"), 6, 0);
    addFigure(QStringLiteral("healthLastFailure"), 6, 1, kColumns - 1);
    heading(QStringLiteral("Warnings"), 7, 0);
    QLabel* warnings = addFigure(QStringLiteral("healthWarnings"), 7, 1, kColumns - 1);
    warnings->setWordWrap(true);

    // The Ledger heading is stored as a figure so that showStatus can add the ledger's start to
    // it; it is a plain QLabel, so setFigure sets its text directly.
    m_figures.insert(QStringLiteral("healthLedger_Since"), heading(QStringLiteral("Ledger"), 8, 0));
    heading(QStringLiteral("Captured"), 8, 1);
    heading(QStringLiteral("Uploaded"), 8, 2);
    heading(QStringLiteral("Confirmed"), 8, 3);
    heading(QStringLiteral("Outstanding"), 8, 4);
    // The row of rows from before they knew their source shows only when it
    // holds any: "all sources" is always the sum of the rows shown.
    const QStringList rows{QStringLiteral("Device"), QStringLiteral("Pabx"), QStringLiteral("Unknown"),
                           QStringLiteral("All")};
    const QStringList titles{QStringLiteral("  buffer device"), QStringLiteral("  PABX"),
                             QStringLiteral("  source unknown (before upgrade)"),
                             QStringLiteral("  all sources")};
    const QStringList columns{QStringLiteral("Captured"), QStringLiteral("Uploaded"),
                              QStringLiteral("Confirmed"), QStringLiteral("Outstanding")};
    // Rows 9 to 12 each get a title and four figures named healthLedger<Row>_<Column>, e.g.
    // healthLedgerPabx_Outstanding.
    for (int r = 0; r < rows.size(); ++r) {
        auto* title = new QLabel(titles.at(r), this);
        title->setTextFormat(Qt::PlainText);
        title->setFont(figureFont());
        grid->addWidget(title, 9 + r, 0);
        QList<QWidget*> line{title};
        for (int c = 0; c < columns.size(); ++c)
            line << addFigure(QStringLiteral("healthLedger%1_%2").arg(rows.at(r), columns.at(c)), 9 + r,
                              1 + c);
        // Only the Unknown row's widgets are kept, so they can be shown or hidden together.
        if (rows.at(r) == QLatin1String("Unknown"))
            m_unknownLedgerRow = line;
    }
    // Hidden until a status reports a count other than zero for that row.
    for (QWidget* w : std::as_const(m_unknownLedgerRow))
        w->setVisible(false);
    // Completeness against what each source sent: its own numbering and the
    // lines its skip rules kept out, one line for both sources.
    const int completenessRow = 9 + int(rows.size());
    heading(QStringLiteral("Completeness"), completenessRow, 0);
    addFigure(QStringLiteral("healthCompleteness"), completenessRow, 1, kColumns - 1);
    // Column 0 takes no spare width beyond its 150 px minimum; columns 1 to 5 share the rest
    // equally.
    grid->setColumnStretch(0, 0);
    for (int c = 1; c < kColumns; ++c)
        grid->setColumnStretch(c, 1);
    grid->setColumnMinimumWidth(0, 150);
    // The stretch row below Completeness takes spare height, keeping the figures packed at the
    // top.
    grid->setRowStretch(completenessRow + 1, 1);
}

QLabel* HealthView::addFigure(const QString& name, int row, int column, int columnSpan) {
    // Shows "-" until the first status. The cast relies on the constructor having given the panel
    // a QGridLayout before any figure is added.
    auto* label = new ElidedLabel(QStringLiteral("-"), this);
    label->setObjectName(name);
    label->setFont(figureFont());
    static_cast<QGridLayout*>(layout())->addWidget(label, row, column, 1, columnSpan);
    m_figures.insert(name, label);
    return label;
}

void HealthView::setFigure(const QString& name, const QString& text) {
    // An unknown name changes nothing. An ElidedLabel gets its full text through setFullText, so
    // the shortened text on screen is derived from the whole value.
    QLabel* label = m_figures.value(name);
    if (auto* figure = dynamic_cast<ElidedLabel*>(label))
        figure->setFullText(text);
    else if (label)
        label->setText(text);
}

QString HealthView::figure(const QString& name) const {
    QLabel* label = m_figures.value(name);
    // Returns an elided figure's full text rather than what the label shows; an unknown name gives
    // an empty string.
    if (auto* figure = dynamic_cast<ElidedLabel*>(label))
        return figure->fullText();
    return label ? label->text() : QString();
}

void HealthView::showStatus(const QJsonObject& status) {
    const QDateTime now = publishedAt(status);

    // Both sources are filled the same way; a source missing from the status reads "not in use",
    // "never" and 0.
    for (const auto& [key, prefix] : {std::pair{QStringLiteral("device"), QStringLiteral("healthDevice_")},
                                      std::pair{QStringLiteral("pabx"), QStringLiteral("healthPabx_")}}) {
        const QJsonObject source = status.value(key).toObject();
        setFigure(prefix + QStringLiteral("Link"), linkText(source, now));
        setFigure(prefix + QStringLiteral("LastRecord"),
                  timeAndAge(source.value(QStringLiteral("lastRecord")).toString(), now));
        setFigure(prefix + QStringLiteral("Today"),
                  QString::number(source.value(QStringLiteral("recordsToday")).toInteger()));
    }

    const QJsonObject pending = status.value(QStringLiteral("pending")).toObject();
    // toInteger(-1) marks a missing count, shown as "not known". The oldest row's age is added
    // only with rows waiting and a numeric age, e.g. "3 rows, the oldest 5 min old (since
    // 08:02:11)".
    const qint64 rows = pending.value(QStringLiteral("rows")).toInteger(-1);
    QString waiting = rows < 0 ? QStringLiteral("not known") : QStringLiteral("%1 rows").arg(rows);
    const QJsonValue oldestAge = pending.value(QStringLiteral("oldestAgeSeconds"));
    if (rows > 0 && oldestAge.isDouble())
        waiting += QStringLiteral(", the oldest %1 old (since %2)")
                       .arg(age(oldestAge.toInteger()),
                            shortTime(timeOf(pending.value(QStringLiteral("oldest"))), now));
    setFigure(QStringLiteral("healthPending"), waiting);

    const QJsonObject upload = status.value(QStringLiteral("upload")).toObject();
    QString accepted = timeAndAge(upload.value(QStringLiteral("lastAccepted")).toString(), now);
    // The switch-off note follows the time, e.g. "never; uploads are switched off".
    if (!upload.value(QStringLiteral("enabled")).toBool())
        accepted += QStringLiteral("; uploads are switched off");
    setFigure(QStringLiteral("healthLastAccepted"), accepted);
    const QString lastError = upload.value(QStringLiteral("lastError")).toString().simplified();
    const QDateTime failing = timeOf(upload.value(QStringLiteral("failingSince")));
    QString failure = lastError.isEmpty() ? QStringLiteral("none") : lastError;
    // While uploads fail, the count is postsFailed plus postsRejected: 2 failed and 1 rejected
    // give "failing since 08:02:11, 3 failed: timeout". An error without a failing time is an
    // earlier one.
    if (failing.isValid())
        failure = QStringLiteral("failing since %1, %2 failed: %3")
                      .arg(shortTime(failing, now))
                      .arg(upload.value(QStringLiteral("postsFailed")).toInteger() +
                           upload.value(QStringLiteral("postsRejected")).toInteger())
                      .arg(failure);
    else if (!lastError.isEmpty())
        failure += QStringLiteral(" (uploads succeed again)");
    setFigure(QStringLiteral("healthLastFailure"), failure);

    QStringList standing;
    // Unlike the summary, this lists every warning, "no-source" included, one per line with its
    // start time when the status gives one.
    for (const QJsonValue& w : status.value(QStringLiteral("warnings")).toArray()) {
        const QJsonObject o = w.toObject();
        const QDateTime since = timeOf(o.value(QStringLiteral("since")));
        standing << (since.isValid() ? QStringLiteral("since %1: ").arg(shortTime(since, now)) : QString()) +
                        o.value(QStringLiteral("text")).toString();
    }
    setFigure(QStringLiteral("healthWarnings"),
              standing.isEmpty() ? QStringLiteral("none") : standing.join(QLatin1Char('\n')));

    const QJsonObject ledger = status.value(QStringLiteral("ledger")).toObject();
    const QString since = ledger.value(QStringLiteral("since")).toString();
    setFigure(QStringLiteral("healthLedger_Since"),
              since.isEmpty() ? QStringLiteral("Ledger") : QStringLiteral("Ledger since ") + since);
    const QJsonObject sources = ledger.value(QStringLiteral("sources")).toObject();
    const QJsonObject unknown = sources.value(QStringLiteral("unknown")).toObject();
    bool anyUnknown = false;
    // The Unknown row shows when any of its values is other than zero.
    for (auto it = unknown.begin(); it != unknown.end(); ++it)
        anyUnknown = anyUnknown || it.value().toInteger() != 0;
    for (QWidget* w : std::as_const(m_unknownLedgerRow))
        w->setVisible(anyUnknown);
    // The All row reads the counts at the top level of the ledger rather than adding up the rows
    // shown.
    const std::pair<QString, QJsonObject> ledgerRows[] = {
        {QStringLiteral("Device"), sources.value(QStringLiteral("device")).toObject()},
        {QStringLiteral("Pabx"), sources.value(QStringLiteral("pabx")).toObject()},
        {QStringLiteral("Unknown"), unknown},
        {QStringLiteral("All"), ledger}};
    for (const auto& [row, figures] : ledgerRows)
        for (const char* column : {"captured", "uploaded", "confirmed", "outstanding"}) {
            QString name = QString::fromLatin1(column);
            // "captured" becomes "Captured", matching the figure names built in the constructor.
            name[0] = name[0].toUpper();
            setFigure(QStringLiteral("healthLedger%1_%2").arg(row, name),
                      QString::number(figures.value(QLatin1String(column)).toInteger()));
        }

    QStringList completeness;
    // Both sources are always listed, e.g. "buffer device: 0 missing, 1 repeated, 0 unnumbered, 2
    // skipped; PABX: ...".
    for (const auto& [title, key] : {std::pair{"buffer device", "device"}, std::pair{"PABX", "pabx"}}) {
        const QJsonObject f = sources.value(QLatin1String(key)).toObject();
        completeness << QStringLiteral("%1: %2 missing, %3 repeated, %4 unnumbered, %5 skipped")
                            .arg(QLatin1String(title))
                            .arg(f.value(QStringLiteral("missing")).toInteger())
                            .arg(f.value(QStringLiteral("repeated")).toInteger())
                            .arg(f.value(QStringLiteral("unnumbered")).toInteger())
                            .arg(f.value(QStringLiteral("skipped")).toInteger());
    }
    setFigure(QStringLiteral("healthCompleteness"), completeness.join(QStringLiteral("; ")));

    // The summary comes from the same status object as the figures above, so its colour and words
    // never describe a different snapshot.
    const HealthSummary summary = HealthSummary::of(status);
    QPalette p = m_summaryLabel->palette();
    switch (summary.level) {
    case HealthLevel::Well:
        p.setColor(QPalette::Window, QColor(46, 125, 50));
        p.setColor(QPalette::WindowText, Qt::white);
        break;
    case HealthLevel::Warning:
        p.setColor(QPalette::Window, QColor(249, 168, 37));
        p.setColor(QPalette::WindowText, Qt::black);
        break;
    case HealthLevel::Fault:
        p.setColor(QPalette::Window, QColor(198, 40, 40));
        p.setColor(QPalette::WindowText, Qt::white);
        break;
    }
    m_summaryLabel->setPalette(p);
    m_summaryLabel->setText(summary.text);
    m_summaryLabel->setToolTip(summary.text);
    // Emits on the first status and afterwards only when the level or the text changes, so the
    // same status published again raises no signal.
    const bool changed = !m_shown || summary.level != m_summary.level || summary.text != m_summary.text;
    m_summary = summary;
    m_shown = true;
    if (changed)
        emit summaryChanged(summary.level, summary.text);
}
