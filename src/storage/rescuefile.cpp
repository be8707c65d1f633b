/*
 * Keeps call-record lines the database refused in a synced text file and writes them back at the
 * next start. append begins an empty file with an id line and adds one encoded line per row.
 * restore decodes the file, checks its id against Rescue_Imports, inserts the rows with their
 * ledger and numbering accounting in one transaction, and then removes or empties the file. encode
 * and decode are inverses.
 */
#include "storage/rescuefile.h"

#include "core/logging.h"
#include "storage/completeness.h"

#include "platform/filesync.h"
#include "storage/database.h"
#include "storage/ledgerstore.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {
// A rescue file's first line names it; the name is recorded with its rows, so
// that a file left behind after its rows were written is never written twice.
const QByteArray kIdPrefix = QByteArrayLiteral("#rescue ");
} // namespace

RescueFile::RescueFile(const QString& appFolder)
    : m_path((appFolder.endsWith(QLatin1Char('/')) ? appFolder : appFolder + QLatin1Char('/')) +
             QString::fromLatin1(FileName)) {}

bool RescueFile::exists() const {
    return QFileInfo::exists(m_path);
}

// Unknown becomes a null string QVariant, so Record_Source is stored as NULL.
QVariant RescueFile::storedSource(RecordSource source) {
    if (source == RecordSource::Unknown)
        return QVariant(QMetaType(QMetaType::QString));
    return RecordSources::name(source);
}

QByteArray RescueFile::encode(const Row& row) {
    QByteArray out = Database::toStored(row.capturedAt).toString().toLatin1();
    out += '\t';
    if (row.source != RecordSource::Unknown)
        out += RecordSources::name(row.source).toLatin1();
    out += '\t';
    for (const char c : row.line) {
        const auto b = static_cast<unsigned char>(c);
        // Only printable ASCII other than '%' is kept as is. For example a tab (0x09) becomes %09,
        // '%' becomes %25 and byte 0xE9 becomes %E9, so an encoded record never holds a tab or
        // newline and the split in restore stays sound.
        if (b >= 0x20 && b < 0x7f && b != '%')
            out += c;
        else
            out += '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    }
    out += '\n';
    return out;
}

bool RescueFile::decode(const QByteArray& text, Row* row) {
    const qsizetype tab = text.indexOf('\t');
    if (tab < 0)
        return false;
    const QDateTime at = Database::fromStored(QString::fromLatin1(text.left(tab)));
    if (!at.isValid())
        return false;
    // A tab inside the record is written as %09: a second tab ends the source.
    RecordSource source = RecordSource::Unknown;
    qsizetype start = tab + 1;
    const qsizetype second = text.indexOf('\t', start);
    // Without a second tab the line has no source field and the source stays Unknown. An empty
    // field also means Unknown, but any non-empty name that fromName does not know makes the line
    // unreadable.
    if (second >= 0) {
        const QByteArray name = text.mid(start, second - start);
        source = RecordSources::fromName(QString::fromLatin1(name));
        if (!name.isEmpty() && source == RecordSource::Unknown)
            return false;
        start = second + 1;
    }
    QByteArray line;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] != '%') {
            line += text[i];
            continue;
        }
        bool ok = false;
        // Reads the two characters after '%' as hex; when fewer than two characters follow, or
        // they are not hex, the line is unreadable. Otherwise i skips past them.
        const int b = text.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok || i + 2 >= text.size())
            return false;
        line += char(b);
        i += 2;
    }
    *row = {line, at, source};
    return true;
}

bool RescueFile::append(const QList<Row>& rows, QString* error) const {
    QByteArray data;
    // A missing or empty file reports size 0 and gets a fresh id line first, so all rows appended
    // until restore removes the file share one id.
    if (QFileInfo(m_path).size() == 0)
        data = kIdPrefix + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '\n';
    for (const Row& row : rows)
        data += encode(row);
    return FileSync::appendDurably(m_path, data, error);
}

bool RescueFile::restore(Database& db, int* restored, QStringList* unreadable, QString* error) const {
    *restored = 0;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return false;
    }
    QList<Row> rows;
    QString id;
    for (QByteArray text : f.readAll().split('\n')) {
        if (text.endsWith('\r'))
            text.chop(1);
        if (text.isEmpty())
            continue;
        // Only the first non-blank line can be the id, and only when it starts with kIdPrefix; any
        // later line is decoded as a row, and one that fails to decode goes to *unreadable.
        if (id.isEmpty() && rows.isEmpty() && text.startsWith(kIdPrefix)) {
            id = QString::fromLatin1(text.mid(kIdPrefix.size())).trimmed();
            continue;
        }
        Row row;
        if (decode(text, &row))
            rows << row;
        else
            unreadable->append(QString::fromLatin1(text));
    }
    f.close();

    QSqlDatabase h = db.handle();
    QString why;
    if (!db.isOpen() || !Database::beginWrite(h, &why)) {
        *error = db.isOpen() ? why : QStringLiteral("database not open");
        return false;
    }
    bool already = false;
    if (!id.isEmpty()) {
        QSqlQuery seen(h);
        // Rescue_Imports is created on demand. The lookup and the insert that marks the id run in
        // the same transaction as the rows, so the mark and the rows commit or roll back together.
        if (!seen.exec(
                QStringLiteral("CREATE TABLE IF NOT EXISTS Rescue_Imports (Rescue_ID TEXT PRIMARY KEY, "
                               "Imported_At TEXT)")) ||
            !seen.prepare(QStringLiteral("SELECT 1 FROM Rescue_Imports WHERE Rescue_ID = ?"))) {
            *error = seen.lastError().text();
            seen.finish();
            h.rollback();
            return false;
        }
        seen.addBindValue(id);
        if (!seen.exec()) {
            *error = seen.lastError().text();
            seen.finish();
            h.rollback();
            return false;
        }
        already = seen.next();
        seen.finish();
        if (!already) {
            seen.prepare(QStringLiteral("INSERT INTO Rescue_Imports (Rescue_ID, Imported_At) VALUES (?, ?)"));
            seen.addBindValue(id);
            seen.addBindValue(Database::toStored(QDateTime::currentDateTime()));
            if (!seen.exec()) {
                *error = seen.lastError().text();
                seen.finish();
                h.rollback();
                return false;
            }
            seen.finish();
        }
    }
    // A recorded id means these rows were already committed, so nothing is inserted and the file
    // is only removed below.
    if (already) {
        // Written by an earlier start that ended before it removed the file.
        rows.clear();
        unreadable->clear();
    }
    QSqlQuery q(h);
    q.prepare(QStringLiteral("INSERT INTO CloudData_Table (Record_Progress, Record_RawData, Record_DateTime, "
                             "Upload_Phase1, Record_Source) VALUES (0, ?, ?, 0, ?)"));
    for (const Row& row : rows) {
        q.addBindValue(QString::fromLatin1(row.line));
        q.addBindValue(Database::toStored(row.capturedAt));
        q.addBindValue(storedSource(row.source));
        if (!q.exec()) {
            *error = q.lastError().text();
            q.finish();
            h.rollback();
            return false;
        }
        // These rows were never counted: the database refused them.
        LedgerStore::AddWithin(h, row.capturedAt.date(), RecordSources::name(row.source), {0, 1, 0, 0}, {},
                               nullptr);
    }
    q.finish();
    // Nor did their numbers or their capture record reach the database: they
    // do now, as they came, so that they close no gap late and open none.
    {
        QList<Completeness::LineAccounting::Line> lines;
        for (const Row& row : rows)
            lines << Completeness::LineAccounting::Line{row.line, row.capturedAt, row.source};
        // The numbering is accounted under a savepoint, so if it fails only its own changes are
        // undone and the rows still commit, with a warning logged.
        QSqlQuery savepoint(h);
        Completeness::LineAccounting accounting;
        Completeness::LineAccounting::Outcome outcome;
        QString why;
        if (savepoint.exec(QStringLiteral("SAVEPOINT rescued_accounting"))) {
            if (accounting.accountWithin(h, lines, true, outcome, &why)) {
                savepoint.exec(QStringLiteral("RELEASE rescued_accounting"));
            } else {
                savepoint.exec(QStringLiteral("ROLLBACK TO rescued_accounting"));
                savepoint.exec(QStringLiteral("RELEASE rescued_accounting"));
                qCWarning(lcStorage) << "rescued call records stored without their numbering:" << why;
            }
        }
    }
    if (!h.commit()) {
        *error = h.lastError().text();
        h.rollback();
        return false;
    }
    // The rows are in the database now; the file must not bring them twice.
    if (!QFile::remove(m_path) && !QFile::resize(m_path, 0)) {
        *error = QStringLiteral("the rows were written, but %1 cannot be removed").arg(m_path);
        *restored = int(rows.size());
        // The rows are committed but the file remains. When it had an id line, Rescue_Imports
        // keeps the next restore from inserting them again; *restored still reports them.
        return false;
    }
    *restored = int(rows.size());
    return true;
}
