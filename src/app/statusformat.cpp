/*
 * Renders the status JSON object as a report for a person (text), a one-line summary (summary) and
 * Prometheus text (prometheus); ledgerJson and isoTime build parts of that object. Each renderer
 * reads its sections (collector, device, pabx, pending, upload, ledger, disk, warnings) by key. A
 * missing key reads as an empty object, 0, false or an empty string, so a status taken from the
 * database while the collector is not running still formats. The ledger readers use the figure
 * names that ledgerJson writes (captured, uploaded, confirmed, outstanding, missing, repeated,
 * unnumbered, skipped, skippedBy, sources, partlyConfirmed).
 */
#include "app/statusformat.h"

#include "app/buildinfo.h"
#include "app/warnings.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSet>
#include <QStringList>
#include <cstdlib>

namespace StatusFormat {

namespace {
// Only a string counts as a time; an absent or null value shows as "never". A string that is not
// ISO 8601 gives an invalid time, whose text is empty.
QString when(const QJsonValue& v) {
    if (!v.isString())
        return QStringLiteral("never");
    return QDateTime::fromString(v.toString(), Qt::ISODate)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A label value in the text format: backslash, quote and line break escaped.
QByteArray labelValue(const QString& text) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        // The text is walked as UTF-8 bytes. Bytes of multi-byte characters never equal these
        // ASCII characters, so they pass unchanged. A quote gets a backslash and is then copied
        // (a"b becomes a\"b), while a line break becomes the two characters \n.
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Integer division truncates: 119 gives "119 s", 120 gives "2 min", 7199 gives "119 min", and 9000
// gives "2 h 30 min".
QString age(qint64 seconds) {
    if (seconds < 120)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 7200)
        return QStringLiteral("%1 min").arg(seconds / 60);
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

// Bytes for a person: MB with one decimal, KB below one MB.
QString megabytes(qint64 bytes) {
    // Both units are based on 1024. KB rounds up, so 1 byte shows "1 KB" and 0 shows "0 KB";
    // 1572864 bytes shows "1.5 MB".
    if (bytes >= 1024 * 1024)
        return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
    return QString::number((bytes + 1023) / 1024) + QStringLiteral(" KB");
}

// The connection line appears only for an enabled source. Last record and records today are shown
// either way, as "never" and 0 when their keys are absent.
QString sourceText(const QString& title, const QJsonObject& s) {
    QStringList out;
    out << title + QLatin1Char(':');
    if (!s.value(QStringLiteral("enabled")).toBool()) {
        out << QStringLiteral("  not in use");
    } else {
        const bool connected = s.value(QStringLiteral("connected")).toBool();
        out << QStringLiteral("  connected:      %1")
                   .arg(connected
                            ? QStringLiteral("yes, since ") + when(s.value(QStringLiteral("connectedSince")))
                            : QStringLiteral("no"));
    }
    out << QStringLiteral("  last record:    %1").arg(when(s.value(QStringLiteral("lastRecord"))));
    out << QStringLiteral("  records today:  %1").arg(s.value(QStringLiteral("recordsToday")).toInteger());
    return out.join(QLatin1Char('\n'));
}
} // namespace

// Local time with a numeric offset, "+00:00" at UTC rather than Z. offsetFromUtc is in seconds:
// -16200 gives 270 minutes and "-04:30". An invalid time gives an empty text.
QString isoTime(const QDateTime& t) {
    if (!t.isValid())
        return {};
    const QDateTime local = t.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The totals of all sources sit at the top level next to since. Each source gets its own object
// under sources, and only device and PABX carry a skippedBy map.
QJsonObject ledgerJson(const LedgerStore::Totals& t, const QDate& since) {
    auto figures = [](const LedgerStore::Figures& f) {
        return QJsonObject{
            {QStringLiteral("captured"), f.captured},     {QStringLiteral("uploaded"), f.uploaded},
            {QStringLiteral("confirmed"), f.confirmed},   {QStringLiteral("outstanding"), f.outstanding()},
            {QStringLiteral("missing"), f.missing},       {QStringLiteral("repeated"), f.repeated},
            {QStringLiteral("unnumbered"), f.unnumbered}, {QStringLiteral("skipped"), f.skipped}};
    };
    // The lines each skip rule kept out, by the rule's text.
    auto skippedBy = [](const QMap<QString, qint64>& rules) {
        QJsonObject out;
        for (auto it = rules.cbegin(); it != rules.cend(); ++it)
            out.insert(it.key(), it.value());
        return out;
    };
    QJsonObject device = figures(t.device);
    device.insert(QStringLiteral("skippedBy"), skippedBy(t.deviceSkippedBy));
    QJsonObject pabx = figures(t.pabx);
    pabx.insert(QStringLiteral("skippedBy"), skippedBy(t.pabxSkippedBy));
    QJsonObject out = figures(t.all());
    out.insert(QStringLiteral("since"), since.toString(Qt::ISODate));
    out.insert(QStringLiteral("sources"),
               QJsonObject{{QLatin1String(LedgerStore::SourceDevice), device},
                           {QLatin1String(LedgerStore::SourcePabx), pabx},
                           {QLatin1String(LedgerStore::SourceUnknown), figures(t.unknown)}});
    // rowsNotConfirmed never goes below 0: 50 sent and 45 processed give 5, while 50 sent and 60
    // processed give 0.
    out.insert(
        QStringLiteral("partlyConfirmed"),
        QJsonObject{{QStringLiteral("rowsSent"), t.shortRowsSent},
                    {QStringLiteral("rowsProcessed"), t.shortRowsProcessed},
                    {QStringLiteral("rowsNotConfirmed"),
                     t.shortRowsSent > t.shortRowsProcessed ? t.shortRowsSent - t.shortRowsProcessed : 0}});
    return out;
}

// The report is built as blocks separated by empty lines and always ends with a line break.
QString text(const QJsonObject& st) {
    QStringList out;
    const QJsonObject collector = st.value(QStringLiteral("collector")).toObject();
    // responding defaults to true when absent. Only running together with an explicit false gives
    // NOT RESPONDING.
    if (collector.value(QStringLiteral("running")).toBool() &&
        !collector.value(QStringLiteral("responding")).toBool(true))
        out << QStringLiteral("Collector: NOT RESPONDING (process %1), started %2; last state published %3")
                   .arg(collector.value(QStringLiteral("pid")).toInteger())
                   .arg(when(collector.value(QStringLiteral("startedAt"))),
                        when(collector.value(QStringLiteral("published"))));
    else if (collector.value(QStringLiteral("running")).toBool())
        out << QStringLiteral("Collector: running (process %1) since %2, state of %3")
                   .arg(collector.value(QStringLiteral("pid")).toInteger())
                   .arg(when(collector.value(QStringLiteral("startedAt"))),
                        when(collector.value(QStringLiteral("published"))));
    else
        out << QStringLiteral("Collector: not running; what the database holds:");
    out << QStringLiteral("Folder: %1").arg(collector.value(QStringLiteral("appFolder")).toString());
    out << QString();

    const QJsonObject device = st.value(QStringLiteral("device")).toObject();
    out << sourceText(QStringLiteral("Buffer device (%1)")
                          .arg(device.value(QStringLiteral("link")).toString(QStringLiteral("unknown"))),
                      device);
    // The buffer lines appear only when the device section carries bufferRecords. A percentage
    // that is not a number, or a power source that is not a string, shows as "not reported".
    if (device.contains(QStringLiteral("bufferRecords"))) {
        out << QStringLiteral("  records held:   %1")
                   .arg(device.value(QStringLiteral("bufferRecords")).toInteger());
        const QJsonValue percent = device.value(QStringLiteral("bufferPercentFull"));
        out << QStringLiteral("  store full:     %1")
                   .arg(percent.isDouble() ? QString::number(percent.toDouble(), 'f', 1) + QLatin1Char('%')
                                           : QStringLiteral("not reported"));
        const QJsonValue power = device.value(QStringLiteral("powerSource"));
        out << QStringLiteral("  power source:   %1")
                   .arg(power.isString() ? power.toString() : QStringLiteral("not reported"));
    }
    out << sourceText(QStringLiteral("PABX link"), st.value(QStringLiteral("pabx")).toObject());
    out << QString();

    const QJsonObject pending = st.value(QStringLiteral("pending")).toObject();
    const QJsonValue oldestAge = pending.value(QStringLiteral("oldestAgeSeconds"));
    // The oldest part appears only when oldestAgeSeconds is a number: 4000 gives ", oldest 66 min
    // old (…)".
    out << QStringLiteral("Waiting for upload: %1 rows%2")
               .arg(pending.value(QStringLiteral("rows")).toInteger())
               .arg(oldestAge.isDouble()
                        ? QStringLiteral(", oldest %1 old (%2)")
                              .arg(age(oldestAge.toInteger()), when(pending.value(QStringLiteral("oldest"))))
                        : QString());
    const QJsonObject upload = st.value(QStringLiteral("upload")).toObject();
    // Rows are kept while the platform is switched off; they go out once it
    // is switched on.
    out << QStringLiteral("Upload: %1")
               .arg(upload.value(QStringLiteral("enabled")).toBool()
                        ? QStringLiteral("enabled")
                        : QStringLiteral("paused (the platform is switched off; %1 rows wait)")
                              .arg(pending.value(QStringLiteral("rows")).toInteger()));
    // The stage and attempts line appears only when the upload section carries a stage.
    if (upload.contains(QStringLiteral("stage")))
        out << QStringLiteral("  stage %1, post attempts %2")
                   .arg(upload.value(QStringLiteral("stage")).toInteger())
                   .arg(upload.value(QStringLiteral("attempts")).toInteger());
    const QString acceptedBy = upload.value(QStringLiteral("lastAcceptedBy")).toString();
    // " by …" is added only when lastAcceptedBy is not empty.
    out << QStringLiteral("  last accepted:  %1%2")
               .arg(when(upload.value(QStringLiteral("lastAccepted"))),
                    acceptedBy.isEmpty() ? QString() : QStringLiteral(" by ") + acceptedBy);
    // Which of the platform's addresses the posts go to.
    const QString address = upload.value(QStringLiteral("address")).toString();
    // The posting line appears only for a known address, with a note while the secondary address
    // is in use.
    if (!address.isEmpty())
        out << QStringLiteral("  posting to:     %1%2")
                   .arg(address, upload.value(QStringLiteral("onSecondary")).toBool()
                                     ? QStringLiteral(" (secondary address: the primary has failed)")
                                     : QString());
    const QString lastError = upload.value(QStringLiteral("lastError")).toString();
    if (!lastError.isEmpty())
        out << QStringLiteral("  last error:     %1").arg(lastError);
    // The per-run post counts appear only when postsAccepted is present.
    if (upload.contains(QStringLiteral("postsAccepted")))
        out << QStringLiteral("  posts this run: %1 accepted, %2 failed, %3 rejected")
                   .arg(upload.value(QStringLiteral("postsAccepted")).toInteger())
                   .arg(upload.value(QStringLiteral("postsFailed")).toInteger())
                   .arg(upload.value(QStringLiteral("postsRejected")).toInteger());
    out << QString();

    const QJsonObject ledger = st.value(QStringLiteral("ledger")).toObject();
    // since is padded to 21 characters, so each header word ends in the same column as its figure
    // below. "captured" ends at column 44, as does 2 + 32 + 1 + 9 in ledgerLine, and the widths 9,
    // 10 and 12 keep "uploaded", "confirmed" and "outstanding" aligned the same way.
    out << QStringLiteral("Ledger since %1").arg(ledger.value(QStringLiteral("since")).toString(), -21) +
               QStringLiteral("  captured  uploaded  confirmed  outstanding");
    auto ledgerLine = [&out](const QString& title, const QJsonObject& f) {
        out << QStringLiteral("  %1 %2 %3 %4 %5")
                   .arg(title, -32)
                   .arg(f.value(QStringLiteral("captured")).toInteger(), 9)
                   .arg(f.value(QStringLiteral("uploaded")).toInteger(), 9)
                   .arg(f.value(QStringLiteral("confirmed")).toInteger(), 10)
                   .arg(f.value(QStringLiteral("outstanding")).toInteger(), 12);
    };
    const QJsonObject sources = ledger.value(QStringLiteral("sources")).toObject();
    ledgerLine(QStringLiteral("buffer device"), sources.value(QStringLiteral("device")).toObject());
    ledgerLine(QStringLiteral("PABX"), sources.value(QStringLiteral("pabx")).toObject());
    const QJsonObject unknown = sources.value(QStringLiteral("unknown")).toObject();
    // The unknown-source line appears only when at least one of its figures is not 0.
    bool anyUnknown = false;
    for (auto it = unknown.begin(); it != unknown.end(); ++it)
        anyUnknown = anyUnknown || it.value().toInteger() != 0;
    if (anyUnknown)
        ledgerLine(QStringLiteral("source unknown (before upgrade)"), unknown);
    // The top-level ledger object holds the totals of all sources, so it serves directly as the
    // last line.
    ledgerLine(QStringLiteral("all sources"), ledger);
    const QJsonObject partly = ledger.value(QStringLiteral("partlyConfirmed")).toObject();
    // The partly confirmed line appears only when some rows were sent in such batches.
    if (partly.value(QStringLiteral("rowsSent")).toInteger() > 0)
        out << QStringLiteral(
                   "  batches confirmed only in part: rows sent %1, RowsProcessed %2, not confirmed %3")
                   .arg(partly.value(QStringLiteral("rowsSent")).toInteger())
                   .arg(partly.value(QStringLiteral("rowsProcessed")).toInteger())
                   .arg(partly.value(QStringLiteral("rowsNotConfirmed")).toInteger());
    out << QString();

    const QJsonObject disk = st.value(QStringLiteral("disk")).toObject();
    // The reserve block appears only when the disk section carries reserveBytes. A size of 0 or
    // less is "none"; while the reserve is not in use it is whole. In use, 25 MB left of 100 MB
    // shows "25.0%". The division is reached only with a size above 0.
    if (disk.contains(QStringLiteral("reserveBytes"))) {
        const qint64 size = disk.value(QStringLiteral("reserveBytes")).toInteger();
        const qint64 left = disk.value(QStringLiteral("reserveLeftBytes")).toInteger();
        if (size <= 0)
            out << QStringLiteral("Disk reserve: none");
        else if (!disk.value(QStringLiteral("reserveInUse")).toBool())
            out << QStringLiteral("Disk reserve: whole (%1)").arg(megabytes(size));
        else
            out << QStringLiteral("Disk reserve: IN USE, %1 of %2 left (%3%)")
                       .arg(megabytes(left), megabytes(size))
                       .arg(QString::number(100.0 * double(left) / double(size), 'f', 1));
        out << QString();
    }
    // Completeness against what each source sent: its own numbering and
    // the lines its skip rules kept out.
    out << QStringLiteral("%1  missing  repeated  unnumbered  skipped")
               .arg(QStringLiteral("Completeness"), -34);
    // Only device and PABX are listed here. "Completeness" is padded to 34 characters, so
    // "missing" ends at column 43, as does 2 + 32 + 1 + 8 below. Each skip rule follows its source
    // on a line of its own.
    for (const auto& [title, key] : {std::pair{"buffer device", "device"}, std::pair{"PABX", "pabx"}}) {
        const QJsonObject f = sources.value(QLatin1String(key)).toObject();
        out << QStringLiteral("  %1 %2 %3 %4 %5")
                   .arg(QLatin1String(title), -32)
                   .arg(f.value(QStringLiteral("missing")).toInteger(), 8)
                   .arg(f.value(QStringLiteral("repeated")).toInteger(), 9)
                   .arg(f.value(QStringLiteral("unnumbered")).toInteger(), 11)
                   .arg(f.value(QStringLiteral("skipped")).toInteger(), 8);
        const QJsonObject rules = f.value(QStringLiteral("skippedBy")).toObject();
        for (auto it = rules.begin(); it != rules.end(); ++it)
            out << QStringLiteral("    skipped by \"%1\": %2").arg(it.key()).arg(it.value().toInteger());
    }
    out << QString();

    const QJsonArray warnings = st.value(QStringLiteral("warnings")).toArray();
    // "No warning." appears only for an empty array; otherwise there is one line per warning, with
    // its time and text.
    if (warnings.isEmpty())
        out << QStringLiteral("No warning.");
    for (const QJsonValue& w : warnings)
        out << QStringLiteral("WARNING since %1: %2")
                   .arg(when(w.toObject().value(QStringLiteral("since"))),
                        w.toObject().value(QStringLiteral("text")).toString());
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// A single line, for example "device connected, 12 today; PABX not in use; 3 rows waiting; no
// warning". Standing warnings are named by their ids, joined by commas.
QString summary(const QJsonObject& st) {
    auto source = [&](const char* title, const char* key) {
        const QJsonObject s = st.value(QLatin1String(key)).toObject();
        if (!s.value(QStringLiteral("enabled")).toBool())
            return QStringLiteral("%1 not in use").arg(QLatin1String(title));
        return QStringLiteral("%1 %2, %3 today")
            .arg(QLatin1String(title), s.value(QStringLiteral("connected")).toBool()
                                           ? QStringLiteral("connected")
                                           : QStringLiteral("not connected"))
            .arg(s.value(QStringLiteral("recordsToday")).toInteger());
    };
    QStringList ids;
    for (const QJsonValue& w : st.value(QStringLiteral("warnings")).toArray())
        ids << w.toObject().value(QStringLiteral("id")).toString();
    return QStringLiteral("%1; %2; %3 rows waiting; %4")
        .arg(source("device", "device"), source("PABX", "pabx"))
        .arg(st.value(QStringLiteral("pending")).toObject().value(QStringLiteral("rows")).toInteger())
        .arg(ids.isEmpty() ? QStringLiteral("no warning")
                           : QStringLiteral("warning: ") + ids.join(QStringLiteral(", ")));
}

// Each metric gets its HELP and TYPE lines, followed by its samples. Label values that come from
// data go through labelValue.
QByteArray prometheus(const QJsonObject& st) {
    QByteArray out;
    auto metric = [&out](const char* name, const char* type, const char* help) {
        out += QByteArray("# HELP ") + name + ' ' + help + '\n';
        out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
    };
    auto sample = [&out](const char* name, const QByteArray& labels, double value) {
        out += name;
        if (!labels.isEmpty())
            out += '{' + labels + '}';
        // With 'g' and 15 digits, counts below 10^15 print without an exponent: 1234567 prints as
        // "1234567".
        out += ' ' + QByteArray::number(value, 'g', 15) + '\n';
    };
    const QJsonObject device = st.value(QStringLiteral("device")).toObject();
    const QJsonObject pabx = st.value(QStringLiteral("pabx")).toObject();
    const QJsonObject pending = st.value(QStringLiteral("pending")).toObject();
    const QJsonObject upload = st.value(QStringLiteral("upload")).toObject();

    metric("tevrin_records_today", "gauge", "Call records taken today, per source.");
    sample("tevrin_records_today", "source=\"device\"",
           device.value(QStringLiteral("recordsToday")).toDouble());
    sample("tevrin_records_today", "source=\"pabx\"", pabx.value(QStringLiteral("recordsToday")).toDouble());
    metric("tevrin_link_up", "gauge", "1 when the source's link is connected, 0 when not.");
    // Flags become 1 or 0; an absent connected flag gives 0.
    sample("tevrin_link_up", "source=\"device\"", device.value(QStringLiteral("connected")).toBool() ? 1 : 0);
    sample("tevrin_link_up", "source=\"pabx\"", pabx.value(QStringLiteral("connected")).toBool() ? 1 : 0);
    metric("tevrin_rows_pending", "gauge", "Call-record rows waiting for upload.");
    sample("tevrin_rows_pending", {}, pending.value(QStringLiteral("rows")).toDouble());
    metric("tevrin_oldest_pending_age_seconds", "gauge",
           "Age of the oldest row waiting for upload (0: none).");
    // An absent age, when no row is waiting, gives 0.
    sample("tevrin_oldest_pending_age_seconds", {},
           pending.value(QStringLiteral("oldestAgeSeconds")).toDouble(0));
    metric("tevrin_posts_total", "counter", "Upload posts since the collector started, by outcome.");
    sample("tevrin_posts_total", "outcome=\"accepted\"",
           upload.value(QStringLiteral("postsAccepted")).toDouble());
    sample("tevrin_posts_total", "outcome=\"failed\"",
           upload.value(QStringLiteral("postsFailed")).toDouble());
    sample("tevrin_posts_total", "outcome=\"rejected\"",
           upload.value(QStringLiteral("postsRejected")).toDouble());
    metric("tevrin_upload_attempts", "gauge", "Failed post attempts of the current batch.");
    sample("tevrin_upload_attempts", {}, upload.value(QStringLiteral("attempts")).toDouble());
    metric("tevrin_warnings", "gauge", "Warnings standing now.");
    const QJsonArray warnings = st.value(QStringLiteral("warnings")).toArray();
    // The number of warnings standing now; each one is also flagged below.
    sample("tevrin_warnings", {}, warnings.size());

    // Every warning the collector knows, standing or not, so that an alert
    // rule can name the one it watches.
    QSet<QString> standing;
    for (const QJsonValue& w : warnings)
        standing.insert(w.toObject().value(QStringLiteral("id")).toString());
    metric("tevrin_warning", "gauge", "1 while the warning stands, 0 when not.");
    // One sample for every kind from 0 to WarningKindCount - 1, so each series exists with 0 while
    // its warning does not stand.
    for (int i = 0; i < WarningKindCount; ++i) {
        const QString id = WarningEvaluator::kindName(static_cast<WarningKind>(i));
        sample("tevrin_warning", "id=\"" + labelValue(id) + '"', standing.contains(id) ? 1 : 0);
    }

    metric("tevrin_last_accepted_upload_timestamp_seconds", "gauge",
           "Time of the last batch the platform accepted, in seconds since 1970 (0: never).");
    const QDateTime lastAccepted =
        QDateTime::fromString(upload.value(QStringLiteral("lastAccepted")).toString(), Qt::ISODate);
    // A time that is absent or does not parse gives 0.
    sample("tevrin_last_accepted_upload_timestamp_seconds", {},
           lastAccepted.isValid() ? double(lastAccepted.toSecsSinceEpoch()) : 0);

    const QJsonObject ledger = st.value(QStringLiteral("ledger")).toObject();
    metric("tevrin_ledger_rows", "gauge",
           "Completeness ledger since its first day (the since field of the status), per source: "
           "call records captured, uploaded, confirmed by the platform, and outstanding; numbers missing "
           "from the source's numbering, lines repeated, lines without a number, lines skipped by a rule.");
    const QJsonObject sources = ledger.value(QStringLiteral("sources")).toObject();
    // Samples go out for each source key in the ledger and each of the eight figures, for example
    // source="device",figure="missing". A figure the source lacks reads as 0.
    for (auto it = sources.begin(); it != sources.end(); ++it) {
        const QJsonObject figures = it.value().toObject();
        for (const char* figure : {"captured", "uploaded", "confirmed", "outstanding", "missing", "repeated",
                                   "unnumbered", "skipped"})
            sample("tevrin_ledger_rows", "source=\"" + labelValue(it.key()) + "\",figure=\"" + figure + '"',
                   figures.value(QLatin1String(figure)).toDouble());
    }

    const QJsonObject disk = st.value(QStringLiteral("disk")).toObject();
    // Both reserve metrics are written only when the status carries reserveBytes.
    if (disk.contains(QStringLiteral("reserveBytes"))) {
        metric("tevrin_disk_reserve_bytes", "gauge", "Size of the disk reserve in bytes (0: none).");
        sample("tevrin_disk_reserve_bytes", {}, disk.value(QStringLiteral("reserveBytes")).toDouble());
        metric("tevrin_disk_reserve_left_bytes", "gauge",
               "Room the disk reserve has left for call records, in bytes: its size while it is whole; "
               "while the disk is full, what it still holds and what the disk has free.");
        sample("tevrin_disk_reserve_left_bytes", {},
               disk.value(QStringLiteral("reserveLeftBytes")).toDouble());
    }

    metric("tevrin_build_info", "gauge", "The version of the running program; the value is always 1.");
    // The status's own version is used when present; otherwise the version of this build. The
    // sample's value is always 1.
    const QString version = st.value(QStringLiteral("collector"))
                                .toObject()
                                .value(QStringLiteral("version"))
                                .toString(QString::fromLatin1(BuildInfo::version()));
    sample("tevrin_build_info", "version=\"" + labelValue(version) + '"', 1);
    return out;
}

} // namespace StatusFormat
