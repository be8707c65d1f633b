// The built program against pabx-feed sending numbered lines from a file as
// they stand: a hole, a wrap of the numbering, a reprinted line and a
// collector restart in the middle; then a capture holding the missing lines
// and lines already captured is imported. Checked by content: the warning is
// raised once and cleared once, and the platform receives every line the
// exchange printed exactly once, live and imported together.

#include "app/nothinglostfixture.h"
#include "support/toolprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

namespace {

using NothingLost::toolPath;

// A numbered line as an exchange prints it: number, stamp, extension, number dialled.
QByteArray numbered(int n, const QDateTime& stamp) {
    // For example, n = 4 gives "004 <stamp> 0201 0412555004". The number dialled ends in the
    // padded number, so every n gives a different line.
    return QByteArray::number(n).rightJustified(3, '0') + ' ' +
           stamp.toString(QStringLiteral("dd/MM/yy HH:mm")).toLatin1() + " 0201 0412555" +
           QByteArray::number(n).rightJustified(3, '0');
}

// Returns false if the file cannot be opened, otherwise the flush result. Each line is followed by
// the given ending.
bool writeFile(const QString& path, const QList<QByteArray>& lines, const QByteArray& ending = "\r\n") {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const QByteArray& line : lines)
        f.write(line + ending);
    return f.flush();
}

// If the output is not JSON, fromJson gives a null document and the returned object is empty.
QJsonObject statusJson(const QString& folder) {
    const CommandResult r = runProgramCommand(folder, {QStringLiteral("status"), QStringLiteral("--json")});
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// Returns false when "warnings" is absent, because toArray() then yields an empty array.
bool warningStands(const QJsonObject& status, const QString& id) {
    for (const QJsonValue& w : status.value(QStringLiteral("warnings")).toArray())
        if (w.toObject().value(QStringLiteral("id")).toString() == id)
            return true;
    return false;
}

// "Connection: close" makes the server end the reply. The loop stops once no data comes for 3000
// ms. The raw reply, headers included, is returned, and it is empty if the connect fails.
QByteArray httpGet(quint16 port, const QByteArray& path) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(3000))
        return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(3000))
        reply += socket.readAll();
    return reply;
}

} // namespace

class TestSequenceGaps : public QObject {
    Q_OBJECT
private slots:
    void gapsAcrossAWrapARepeatAndARestartAreClosedByAnImport() {
        PlatformServer server;
        QVERIFY(server.start());
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        const QDateTime now = QDateTime::currentDateTime();

        // The exchange's output: 996 to 999, then 000 (the wrap), a hole
        // (002 and 003 missing), 004 printed twice, 005; after the
        // collector's restart 006 to 008.
        QList<QByteArray> first;
        // 999 is followed by 0 and then 1; 2 and 3 are left out; 4 is printed twice.
        for (int n : {996, 997, 998, 999, 0, 1, 4, 4, 5})
            first << numbered(n, now);
        first << QByteArrayLiteral("-------- PAGE 2 --------");
        QList<QByteArray> second;
        for (int n : {6, 7, 8})
            second << numbered(n, now);
        const QString firstFile = dir.filePath(QStringLiteral("first.txt"));
        const QString secondFile = dir.filePath(QStringLiteral("second.txt"));
        QVERIFY(writeFile(firstFile, first));
        // The second file ends lines with "\n" only, which pabx.line-ending=any must accept.
        QVERIFY(writeFile(secondFile, second, "\n"));

        // Port 0 lets the first feed choose a port. The second feed reuses that port so the
        // collector's configured address still reaches it.
        auto feedArgs = [](const QString& file, quint16 port) {
            return QStringList{
                QStringLiteral("--port"),  QString::number(port),        QStringLiteral("--file"), file,
                QStringLiteral("--as-is"), QStringLiteral("--sessions"), QStringLiteral("1")};
        };
        auto feed = std::make_unique<ToolProcess>(toolPath("pabx-feed"), feedArgs(firstFile, 0));
        // waitForReadyPort gives 0 on failure, which the QVERIFY rejects.
        const quint16 pabxPort = feed->waitForReadyPort();
        QVERIFY(pabxPort);
        QVERIFY(NothingLost::prepare(folder, server.url(), 1, pabxPort, 0,
                                     "[Status]\nPublishSeconds=1\nListen=127.0.0.1:0\n"));
        // With modulus 1000, 999 followed by 000 is the next number, not a gap. The pattern
        // captures the three-digit number and the stamp; lines containing PAGE are skipped.
        const CommandResult set = runProgramCommand(
            folder,
            {QStringLiteral("config"), QStringLiteral("set"),
             QStringLiteral(
                 "pabx.record-pattern=^(?<seq>\\d{3}) (?<stamp>\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d)"),
             QStringLiteral("pabx.sequence-modulus=1000"), QStringLiteral("pabx.stamp-format=dd/MM/yy HH:mm"),
             QStringLiteral("pabx.line-ending=any"), QStringLiteral("pabx.skip-lines=PAGE")});
        QCOMPARE(set.exitCode, 0);

        const QString gapId = QStringLiteral("pabx-sequence-gap");
        {
            ProgramRun run(folder);
            QVERIFY(run.start(true));
            QVERIFY(waitFor([&] { return feed->said(QStringLiteral("FLUSHED")); }, 20000));
            QVERIFY(waitFor([&] { return warningStands(statusJson(folder), gapId); }, 20000));
            const QJsonObject status = statusJson(folder);
            const QJsonObject pabx = status.value(QStringLiteral("ledger"))
                                         .toObject()
                                         .value(QStringLiteral("sources"))
                                         .toObject()
                                         .value(QStringLiteral("pabx"))
                                         .toObject();
            // missing 2 counts 002 and 003, repeated 1 is the second 004, and skipped 1 is the
            // page header.
            QCOMPARE(pabx.value(QStringLiteral("missing")).toInt(), 2);
            QCOMPARE(pabx.value(QStringLiteral("repeated")).toInt(), 1);
            QCOMPARE(pabx.value(QStringLiteral("skipped")).toInt(), 1);
            QCOMPARE(pabx.value(QStringLiteral("skippedBy")).toObject().value(QStringLiteral("PAGE")).toInt(),
                     1);
            // Times carry their UTC offset.
            const QString published = status.value(QStringLiteral("collector"))
                                          .toObject()
                                          .value(QStringLiteral("published"))
                                          .toString();
            // The stamp must end in seconds followed by a ±hh:mm offset, so a 'Z' or no offset
            // fails.
            QVERIFY2(QRegularExpression(QStringLiteral("T\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))
                         .match(published)
                         .hasMatch(),
                     qPrintable(published));
            // The same figures as metrics.
            const quint16 metricsPort = quint16(status.value(QStringLiteral("collector"))
                                                    .toObject()
                                                    .value(QStringLiteral("metricsPort"))
                                                    .toInt());
            QVERIFY(metricsPort);
            const QByteArray metrics = httpGet(metricsPort, "/metrics");
            // The trailing "\n" stops a value such as 20 from matching 2.
            QVERIFY2(metrics.contains("tevrin_ledger_rows{source=\"pabx\",figure=\"missing\"} 2\n"),
                     metrics.constData());
            QVERIFY(metrics.contains("tevrin_warning{id=\"pabx-sequence-gap\"} 1\n"));
            QCOMPARE(run.terminate(), 0);
        }
        // The first feed must have exited before a second one takes its port.
        QVERIFY(waitFor([&] { return feed->process().state() == QProcess::NotRunning; }, 10000));

        // The restart: the numbering goes on where it stopped, and nothing
        // new is missing.
        feed = std::make_unique<ToolProcess>(toolPath("pabx-feed"), feedArgs(secondFile, pabxPort));
        QVERIFY(feed->waitForReadyPort());
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        QVERIFY(waitFor([&] { return feed->said(QStringLiteral("FLUSHED")); }, 20000));
        // Every live line is posted (the page header is no record).
        QVERIFY(waitFor([&] { return acceptedRecords(server).size() == first.size() - 1 + second.size(); },
                        20000));

        // The technician's log: the two missing lines, lines already
        // captured (004 printed twice, once in the log), a page header.
        const QString capture = dir.filePath(QStringLiteral("capture.log"));
        // Of these six lines, 002 and 003 are new, 001, 004 and 005 are already captured, and the
        // page header is skipped.
        QVERIFY(writeFile(capture,
                          {numbered(1, now), numbered(2, now), QByteArrayLiteral("-------- PAGE 2 --------"),
                           numbered(3, now), numbered(4, now), numbered(5, now)}));
        const QStringList importArgs{QStringLiteral("import"), capture, QStringLiteral("--source"),
                                     QStringLiteral("pabx")};
        // The dry run and the real import report the same figures, so the dry run inserted
        // nothing. A repeat import then finds all five records already captured.
        CommandResult imported =
            runProgramCommand(folder, importArgs + QStringList{QStringLiteral("--dry-run")});
        QCOMPARE(imported.exitCode, 0);
        QVERIFY2(
            imported.out.startsWith(QStringLiteral("read 6, inserted 2, already captured 3, skipped 1\n")),
            qPrintable(imported.out));
        imported = runProgramCommand(folder, importArgs);
        QCOMPARE(imported.exitCode, 0);
        QVERIFY2(
            imported.out.startsWith(QStringLiteral("read 6, inserted 2, already captured 3, skipped 1\n")),
            qPrintable(imported.out + imported.err));
        imported = runProgramCommand(folder, importArgs);
        QVERIFY2(
            imported.out.startsWith(QStringLiteral("read 6, inserted 0, already captured 5, skipped 1\n")),
            qPrintable(imported.out));

        // The running collector sends the imported rows, and the warning ends.
        QList<QByteArray> expected;
        // 004 appears twice in first, so it is expected twice. The total is 9 + 3 + 2 = 14
        // records. Sorting both lists makes the compare ignore the order of arrival.
        for (const QByteArray& line : first + second + QList<QByteArray>{numbered(2, now), numbered(3, now)})
            if (!line.contains("PAGE"))
                expected << line;
        std::sort(expected.begin(), expected.end());
        QVERIFY(waitFor([&] { return acceptedRecords(server).size() >= expected.size(); }, 20000));
        QVERIFY(waitFor([&] { return !warningStands(statusJson(folder), gapId); }, 20000));
        QTest::qWait(1500); // a round more: nothing comes twice
        QList<QByteArray> received = acceptedRecords(server);
        std::sort(received.begin(), received.end());
        QCOMPARE(received, expected);

        // Returns the audit texts for one id, in EntryID order.
        const auto texts = [&](int id) {
            QStringList out;
            for (const QVariantList& r : run.rows(
                     QStringLiteral("SELECT AuditText FROM Audit_Trail WHERE AuditID = %1 ORDER BY EntryID")
                         .arg(id)))
                out << r.value(0).toString();
            return out;
        };
        // The gap must be raised once, listing 002 and 003, and cleared once.
        const QStringList raised = texts(5000).filter(QStringLiteral("missing from the PABX"));
        const QStringList cleared = texts(5001).filter(QStringLiteral("missing from the PABX"));
        QCOMPARE(raised.size(), 1);
        QCOMPARE(raised.first(), QStringLiteral("2 record numbers missing from the PABX: 002, 003"));
        QCOMPARE(cleared.size(), 1);
        // One gap (across nothing else: the wrap and the restart are no gaps),
        // no restart of the numbering.
        QCOMPARE(texts(740).size(), 1);
        QCOMPARE(texts(742).size(), 0);
        QCOMPARE(texts(744).size(), 2);
        QCOMPARE(run.terminate(), 0);
    }
};

QTEST_MAIN(TestSequenceGaps)
#include "tst_sequencegaps.moc"
