#pragma once

#include <QGroupBox>
#include <QHash>
#include <QJsonObject>
#include <QString>

class QLabel;

// How the collector fares at a glance.
enum class HealthLevel { Well, Warning, Fault };

// The summary line of a published status: its level and its words. Fault:
// a source in use is not connected, or uploads fail now. Warning: a warning
// stands, or no source is in use. All well otherwise.
struct HealthSummary {
    HealthLevel level = HealthLevel::Well;
    QString text;

    static HealthSummary of(const QJsonObject& status);
    static QString levelWord(HealthLevel level);
};

// The health panel of the main window. It shows the state the status
// monitor publishes (the same object as status.json and `status --json`),
// computing nothing of its own beyond the texts: the summary line in colour
// and words, both sources, the rows waiting, the uploads, every standing
// warning and the completeness ledger.
class HealthView final : public QGroupBox {
    Q_OBJECT
public:
    explicit HealthView(QWidget* parent = nullptr);

    void showStatus(const QJsonObject& status);
    const HealthSummary& summary() const { return m_summary; }

    // The text of a figure by its object name ("healthDevice_Link" ...).
    QString figure(const QString& name) const;

    // "12 s", "5 min", "2 h 3 min".
    static QString age(qint64 seconds);
    // "14/12/2026 08:02:11 (3 min ago)"; "never" for no time.
    static QString timeAndAge(const QString& isoTime, const QDateTime& now);

signals:
    void summaryChanged(HealthLevel level, const QString& text);

private:
    QLabel* addFigure(const QString& name, int row, int column, int columnSpan = 1);
    void setFigure(const QString& name, const QString& text);

    QHash<QString, QLabel*> m_figures;
    // The ledger's row for rows of no known source: its title and figures.
    QList<QWidget*> m_unknownLedgerRow;
    QLabel* m_summaryLabel = nullptr;
    HealthSummary m_summary;
    bool m_shown = false;
};
