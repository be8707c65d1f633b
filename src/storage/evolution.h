#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class Clock;
class Database;

// Table layouts of the collector and their evolution.

struct FieldDef {
    QString name;
    QString type;         // declared SQLite type, size included, e.g. "VARCHAR(30)"
    QString defaultValue; // SQL default expression, empty for none
};

struct IndexDef {
    QString name;
    QStringList fields;
    bool unique = false;
};

struct TableLayout {
    QString name;
    std::vector<FieldDef> fields;
    std::vector<IndexDef> indexes;

    QString createStatement(const QString& tableName) const;
};

using LayoutBuilder = std::function<TableLayout()>;

struct TableListEntry {
    QString name;
    LayoutBuilder build;
};

// The tables, in the order the evolution visits them: the seven of the
// collector's records and settings, then the completeness ledger, the lines
// skip rules kept out, the sources' numbering and the capture record.
const std::vector<TableListEntry>& TableList();
TableLayout LayoutFor(const QString& table);

class Evolution {
public:
    // Receives the upgrade warning and the escape error; set by the collector.
    using MessageSink = std::function<void(const QString& kind, const QString& text)>;
    using BusyHook = std::function<void(bool on)>;

    Evolution(Database& db, const Clock& clock, QString appFolder);

    void setMessageSink(MessageSink sink) { m_messages = std::move(sink); }
    void setBusyHook(BusyHook hook) { m_busy = std::move(hook); }

    // Returns true when the evolution ran.
    bool CheckDatadictionaryVersion(int storedReleaseNo);
    void BuildAndEvolveDatabase(const QString& password);
    void BuildAndEvolveTable(const QString& table, const QString& password, bool& cancel,
                             const LayoutBuilder& build);
    void RestructureTable(const QString& table, const QString& password, bool releaseLayout, bool& cancel,
                          const TableLayout& layout);
    // kind: 0 failure, 1 success.
    void LogRestructure(const QString& table, const QString& text, int kind);

    QString logPath() const;

private:
    Database& m_db;
    const Clock& m_clock;
    QString m_appFolder;
    MessageSink m_messages;
    BusyHook m_busy;
};
