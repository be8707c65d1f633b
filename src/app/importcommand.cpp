/*
 * Runs the import command. It parses the arguments and checks that the file is a readable text
 * capture before touching the database. It then opens the folder's database only if it already has
 * Captured_Table, cuts the bytes into records the way the chosen source's live stream would, and
 * hands them to CaptureImport::run, which imports them or, with --dry-run, only reports. Each
 * failing step prints one message and returns its own exit code.
 */
#include "app/importcommand.h"

#include "app/cli.h"
#include "app/commandio.h"
#include "core/clock.h"
#include "storage/captureimport.h"
#include "storage/configstore.h"
#include "storage/database.h"
#include "storage/records.h"
#include "transport/pbxframing.h"
#include "transport/pbxsession.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace Cli {

namespace {

// A capture is text: a NUL byte, or many control characters other than
// line breaks, tabs, form feeds and terminal escapes, make it something else
// (a database, an archive, a program), which is refused whole.
bool looksBinary(const QByteArray& bytes) {
    // Any NUL byte decides at once. Otherwise a capture is binary when more than one byte in
    // twenty is a control character outside the allowed set: in 100 bytes, 6 such bytes give 120 >
    // 100 and refuse the file, while 5 give 100 and pass. An empty file counts as text.
    if (bytes.contains('\0'))
        return true;
    qsizetype control = 0;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\r' && b != '\n' && b != '\t' && b != '\f' && b != 0x1b)
            ++control;
    }
    return control * 20 > bytes.size();
}

// The records of a capture, cut as the source's live lines are: the PABX's
// line ending (a file cut at every line break where the live stream pairs
// its breaks), then its skip rules.
QList<QByteArray> cutCapture(const QByteArray& bytes, RecordSource source, const PBXHostSettingsRecord& pabx,
                             qint64& skipped) {
    PbxLineEnding ending = PbxLineEnding::AnyBreak;
    QList<QByteArray> rules;
    if (source == RecordSource::Pabx) {
        const PbxSessionSettings settings = PbxSessionSettings::from(pabx);
        ending = settings.ending;
        // A file is cut at every line break, so the paired-break and detected endings of the live
        // stream fall back to AnyBreak.
        if (ending == PbxLineEnding::TwoBreaks || ending == PbxLineEnding::Detect)
            ending = PbxLineEnding::AnyBreak;
        rules = settings.ignore;
    }
    PbxLineCutter cutter(ending);
    QList<PbxLine> lines;
    cutter.feed(bytes, lines);
    // flush returns the last line when the file does not end with a line break, so that line is
    // kept.
    if (const auto last = cutter.flush())
        lines << *last;
    QList<QByteArray> records;
    skipped = 0;
    for (const PbxLine& line : lines) {
        bool skip = false;
        // A line is skipped when it contains any PABX ignore rule; device captures have no rules,
        // so nothing is skipped for them.
        for (const QByteArray& rule : rules)
            skip = skip || line.text.contains(rule);
        if (skip)
            ++skipped;
        else
            records << line.text;
    }
    return records;
}

// The folder's database, of this release: the capture record is new in it.
int openCurrentDatabase(const QString& appFolder, Database& db) {
    if (const int rc = openDatabase(appFolder, db); rc != ExitOk)
        return rc;
    // Captured_Table marks a database of this release; an older database is closed and refused,
    // not upgraded here.
    if (!db.tableExists(QStringLiteral("Captured_Table"))) {
        err(QStringLiteral(
                "the database in %1 is of an earlier release: start the collector once to bring it "
                "up to date")
                .arg(appFolder + QStringLiteral("data/")));
        db.close();
        return ExitNoDatabase;
    }
    return ExitOk;
}

} // namespace

int importCapture(const QString& appFolder, const QStringList& args) {
    QString path;
    QString sourceName;
    bool dryRun = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--dry-run")) {
            dryRun = true;
        } else if (args[i] == QLatin1String("--source") && i + 1 < args.size()) {
            sourceName = args[++i];
        } else if (args[i].startsWith(QLatin1String("--source="))) {
            // 9 is the length of "--source=".
            sourceName = args[i].mid(9);
        } else if (!args[i].startsWith(QLatin1String("--")) && path.isEmpty()) {
            path = args[i];
        } else {
            err(QStringLiteral("unknown import argument: %1").arg(args[i]));
            err(QStringLiteral("usage: import FILE --source pabx|device [--dry-run]"));
            return ExitUsage;
        }
    }
    if (path.isEmpty() || (sourceName != QLatin1String("pabx") && sourceName != QLatin1String("device"))) {
        err(QStringLiteral("usage: import FILE --source pabx|device [--dry-run]"));
        return ExitUsage;
    }
    const RecordSource source = RecordSources::fromName(sourceName);

    // The file first: nothing is opened or written for one that is no capture.
    QFile file(path);
    const QFileInfo info(path);
    // A folder is refused with its own reason instead of the open error.
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        err(QStringLiteral("cannot read %1: %2; nothing was imported")
                .arg(path, info.isDir() ? QStringLiteral("it is a folder") : file.errorString()));
        return ExitRefused;
    }
    // The whole file is read into memory; a read error after a successful open still refuses it.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        err(QStringLiteral("cannot read %1: %2; nothing was imported").arg(path, file.errorString()));
        return ExitRefused;
    }
    file.close();
    if (looksBinary(bytes)) {
        err(QStringLiteral("%1 is not a text capture (it holds binary data); nothing was imported")
                .arg(path));
        return ExitRefused;
    }

    Database db;
    if (const int rc = openCurrentDatabase(appFolder, db); rc != ExitOk)
        return rc;
    PBXHostSettingsRecord pabx;
    QString error;
    // The PABX settings are loaded for either source, although cutCapture uses them only for pabx.
    if (!ConfigStore::LoadPbxSettings(db, pabx, &error)) {
        err(QStringLiteral("cannot read the PABX settings: %1").arg(error));
        return ExitNoDatabase;
    }
    qint64 skipped = 0;
    const QList<QByteArray> records = cutCapture(bytes, source, pabx, skipped);

    const SystemClock clock;
    CaptureImport::Outcome outcome;
    if (!CaptureImport::run(db, clock, source, records, skipped, info.absoluteFilePath(), dryRun, outcome,
                            &error)) {
        err(QStringLiteral("the capture could not be imported (nothing was inserted): %1").arg(error));
        return ExitRefused;
    }
    // Prints the summary, then one line for each entry in outcome.closed, for real and dry runs
    // alike.
    out(outcome.summary() + QLatin1Char('\n'));
    for (const QString& closed : outcome.closed)
        out(closed + QLatin1Char('\n'));
    if (dryRun)
        out(QStringLiteral("dry run: nothing was changed\n"));
    return ExitOk;
}

} // namespace Cli
