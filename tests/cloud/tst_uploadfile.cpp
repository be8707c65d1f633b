// The upload file, its name, and the platform's reply, through the ticks of
// the upload stage machine against the platform test server.

#include "cloud/uploadnaming.h"
#include "cloudfixture.h"
#include "support/errorlog.h"
#include "support/settingsedits.h"

#include <QRegularExpression>

class tst_UploadFile : public QObject {
    Q_OBJECT

    static QByteArray workingFile(CloudFixture& f) {
        QFile file(f.cloud().workingFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // The bytes of the file part of the platform's n-th request.
    static QByteArray postedBytes(const PlatformServer& server, int n) {
        return PlatformServer::savedBytes(server.requests().at(n)["parts"].toArray().at(0).toObject());
    }
    static QDateTime at(int second, int ms = 0) {
        return QDateTime(QDate(2026, 12, 13), QTime(9, 0, 0).addSecs(second).addMSecs(ms));
    }

private slots:
    void trimsBytesUpToBlank_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("trimmed");
        QTest::newRow("blanks and tab around")
            << QByteArray("  0123 45 ,1,2 \t") << QByteArray("0123 45 ,1,2");
        QTest::newRow("blanks only") << QByteArray("     ") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("control bytes around") << QByteArray("\r\n\x01\x1f"
                                                            "abc\x00\x20",
                                                            9)
                                              << QByteArray("abc");
        QTest::newRow("inner blanks kept") << QByteArray("a  \t b") << QByteArray("a  \t b");
        QTest::newRow("bytes above 0x7f kept")
            << QByteArray("\xa0\xe9t\xe9\xff") << QByteArray("\xa0\xe9t\xe9\xff");
        QTest::newRow("DEL kept") << QByteArray("\x7f"
                                                "x\x7f")
                                  << QByteArray("\x7f"
                                                "x\x7f");
    }
    void trimsBytesUpToBlank() {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, trimmed);
        QCOMPARE(UploadNaming::TrimRecord(raw), trimmed);
    }

    // The working file of the first batch: three ticks (stages 0, 1, 2)
    // mark the batch and write its file; nothing is posted yet.
    void writesTrimmedLinesInArrivalOrderWithTheirBytes() {
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Post_Interval = 4; });
        // The order of storing decides, whatever the capture times say: a
        // clock stepped back (the last row's earlier time) reorders nothing.
        QVERIFY(f.addRow("  second \t", at(5)));
        QVERIFY(f.addRow("third caf\xe9 \xa0\xff", at(5)));
        QVERIFY(f.addRow("     ", at(7)));
        QVERIFY(f.addRow("\tfirst", at(1, 500)));
        QVERIFY(f.addRow("later", at(9)));
        f.ticks(3);
        QCOMPARE(f.cloud().stage(), 4);
        QCOMPARE(workingFile(f), QByteArray("second\r\nthird caf\xe9 \xa0\xff\r\n\r\nfirst\r\n"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE Upload_Phase1 = 1")), 4);
        QCOMPARE(f.scalar(QStringLiteral(
                     "SELECT Upload_Phase1 FROM CloudData_Table WHERE Record_RawData = 'later'")),
                 0);
    }

    void storedBlobsArePostedByteForByte() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_Path = server.url();
            s.Post_Interval = 1;
        });
        QSqlQuery q(f.collector->db().handle());
        q.prepare(
            QStringLiteral("INSERT INTO CloudData_Table (Record_Progress, Record_RawData, Record_DateTime, "
                           "Upload_Phase1) VALUES (0, ?, ?, 0)"));
        q.addBindValue(QByteArray(" \xc3\x28\x80 x ", 7));
        q.addBindValue(Database::toStored(at(1)));
        QVERIFY(q.exec());
        f.ticks(3);
        QCOMPARE(workingFile(f), QByteArray("\xc3\x28\x80 x\r\n"));
        f.tick(); // stage 4: posted and accepted
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(postedBytes(server, 0), QByteArray("\xc3\x28\x80 x\r\n"));
        QCOMPARE(f.rowCount(), 0);
    }

    void intervalOneWritesOneLinePerBatch() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_Path = server.url();
            s.Post_Interval = 1;
        });
        QVERIFY(f.addRows(3));
        f.ticks(3);
        QCOMPARE(workingFile(f), QByteArray("REC00000\r\n"));
        f.tick(); // the first batch is accepted: its row, and only its row, goes
        QCOMPARE(f.cloud().stage(), 6);
        QCOMPARE(f.remainingTexts(), (QStringList{"REC00001", "REC00002"}));
        f.tick(); // clean-up, then the next batch of one row goes out at once
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(postedBytes(server, 0), QByteArray("REC00000\r\n"));
        QCOMPARE(postedBytes(server, 1), QByteArray("REC00001\r\n"));
        QCOMPARE(f.remainingTexts(), QStringList{"REC00002"});
    }

    // The rows of a batch leave the table when the platform accepts it, the
    // rows beside it stay; the clean-up removes a working file left in the
    // application folder, and finds nothing to remove just as well.
    void cleanUpDeletesOnlyTheMarkedRowsAndTheWorkingFile() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_Path = server.url();
            s.Post_Interval = 3;
        });
        QVERIFY(f.addRows(5));
        f.ticks(3);
        QVERIFY(QFileInfo::exists(f.cloud().workingFilePath()));
        QCOMPARE(f.rowCount(), 5);
        f.tick(); // stage 4: accepted
        QCOMPARE(f.cloud().stage(), 6);
        QCOMPARE(f.remainingTexts(), (QStringList{"REC00003", "REC00004"}));
        QFile stray(f.cloud().workingFilePath());
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.write("REC00003\r\n");
        stray.close();
        f.tick(); // 6
        QCOMPARE(f.cloud().stage(), 8);
        QVERIFY(QFileInfo::exists(f.cloud().workingFilePath()));
        f.tick(); // 8: the working file goes
        QCOMPARE(f.cloud().stage(), 0);
        QVERIFY(!QFileInfo::exists(f.cloud().workingFilePath()));
        QCOMPARE(f.remainingTexts(), (QStringList{"REC00003", "REC00004"}));
        // The next batch's clean-up finds no working file (it became the
        // upload file): still fine.
        QVERIFY(f.addRows(1, 5));
        f.ticks(6); // 0, 1, 2, 4, 6, 8
        QCOMPARE(f.cloud().stage(), 0);
        QCOMPARE(server.requests().size(), 2);
        QVERIFY(!QFileInfo::exists(f.cloud().workingFilePath()));
        QCOMPARE(f.rowCount(), 0);
    }

    void uploadNamesUseDigitsOneToEightOnly() {
        const QRegularExpression shape(QStringLiteral("^Tevrin_DEV-7_20261213_([1-8]{4})\\.csv$"));
        QSet<QChar> seen;
        for (int i = 0; i < 2000; ++i) {
            const QString name = UploadNaming::MakeUploadName(QStringLiteral("DEV-7"), QDate(2026, 12, 13));
            const QRegularExpressionMatch m = shape.match(name);
            QVERIFY2(m.hasMatch(), qPrintable(name));
            for (QChar c : m.captured(1))
                seen.insert(c);
        }
        // Every digit from 1 to 8 turns up; 0 and 9 never do.
        QCOMPARE(seen.size(), 8);
    }

    void uploadNameNumbersCountInDigitsOneToEight_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("digits");
        QTest::newRow("first") << 0 << QStringLiteral("1111");
        QTest::newRow("second") << 1 << QStringLiteral("1112");
        QTest::newRow("carry") << 8 << QStringLiteral("1121");
        QTest::newRow("last") << UploadNaming::UploadNamesPerDay - 1 << QStringLiteral("8888");
    }
    void uploadNameNumbersCountInDigitsOneToEight() {
        QFETCH(int, number);
        QFETCH(QString, digits);
        QCOMPARE(UploadNaming::UploadNameNumber(QStringLiteral("DEV-7"), QDate(2026, 12, 13), number),
                 QStringLiteral("Tevrin_DEV-7_20261213_%1.csv").arg(digits));
    }

    // A long catch-up uses up most of a day's names: the last free one is
    // still found, and with none left the batch waits instead of reusing one.
    void theLastFreeNameOfTheDayIsFoundAndNoneIsUsedTwice() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_Path = server.url();
            s.Post_Interval = 1;
        });
        QVERIFY(f.addRow("one", at(1)));
        QVERIFY(f.addRow("two", at(2)));
        const QDate today = f.clock.today();
        const QString left = UploadNaming::UploadNameNumber(QStringLiteral("DEV01"), today, 1234);
        for (int n = 0; n < UploadNaming::UploadNamesPerDay; ++n) {
            const QString name = UploadNaming::UploadNameNumber(QStringLiteral("DEV01"), today, n);
            if (name == left)
                continue;
            QFile archived(f.cloud().archiveFolder() + name);
            QVERIFY(archived.open(QIODevice::WriteOnly));
        }
        f.ticks(3);
        QCOMPARE(f.cloud().stage(), 4);
        QCOMPARE(f.cloud().uploadFileName(), left);
        ErrorLogRecorder errors;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CreateUploadFile")));
        f.tick(); // the last free name goes out and into the archive
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().at(0)["parts"].toArray().at(0)["filename"].toString(), left);
        QVERIFY(QFileInfo::exists(f.cloud().archiveFolder() + left));
        f.tick(); // the next batch finds no name left
        QCOMPARE(f.cloud().stage(), 12);
        QCOMPARE(errors.count(QStringLiteral("CreateUploadFile")), 1);
        QVERIFY(errors.lines.join(QLatin1Char('\n'))
                    .contains(QLatin1String("No free upload file name for today")));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE Upload_Phase1 = 0")), 1);
        QCOMPARE(server.requests().size(), 1);
    }

    void deviceIdsThatCannotBePartOfAFileName_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << QStringLiteral("HALMOR-0042") << true;
        QTest::newRow("inner blank and dot") << QStringLiteral("Site 4.2") << true;
        QTest::newRow("accented") << QStringLiteral("Caf\u00e9") << true;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("dot dot inside") << QStringLiteral("a..b") << false;
        QTest::newRow("colon") << QStringLiteral("C:x") << false;
        QTest::newRow("tab") << QStringLiteral("a\tb") << false;
        QTest::newRow("DEL") << QStringLiteral("a\x7f") << false;
        QTest::newRow("longest that fits a file name") << QString(230, QLatin1Char('x')) << true;
        QTest::newRow("one character too long") << QString(231, QLatin1Char('x')) << false;
        QTest::newRow("too long in UTF-8 bytes") << QString(116, QChar(0xe9)) << false;
        for (const char* c : {"<", ">", "\"", "|", "?", "*"})
            QTest::newRow(c) << (QStringLiteral("id") + QLatin1String(c)) << false;
    }
    void deviceIdsThatCannotBePartOfAFileName() {
        QFETCH(QString, id);
        QFETCH(bool, safe);
        QString why;
        QCOMPARE(UploadNaming::IsSafeDeviceId(id, &why), safe);
        QCOMPARE(why.isEmpty(), safe);
    }

    void tagValues_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "<Name>a.csv</Name>"
                               << "Name"
                               << "a.csv";
        QTest::newRow("no closing tag") << "<Name>a.csv"
                                        << "Name"
                                        << "";
        QTest::newRow("neither tag") << "nothing here"
                                     << "Name"
                                     << "";
        QTest::newRow("repeated: first occurrence") << "<Name>one</Name><Name>two</Name>"
                                                    << "Name"
                                                    << "one";
        QTest::newRow("closing before opening") << "</Name>x<Name>y"
                                                << "Name"
                                                << "";
        QTest::newRow("closing tag only") << "abcdefgh</Name>"
                                          << "Name"
                                          << "";
        QTest::newRow("empty value") << "<Size></Size>"
                                     << "Size"
                                     << "";
        QTest::newRow("case matters") << "<name>a</name>"
                                      << "Name"
                                      << "";
        QTest::newRow("surrounding text") << "x<RowsProcessed> 25 </RowsProcessed>y"
                                          << "RowsProcessed"
                                          << " 25 ";
        QTest::newRow("tags inside value") << "<ErrorMessage><b>bad</b></ErrorMessage>"
                                           << "ErrorMessage"
                                           << "<b>bad</b>";
    }
    void tagValues() {
        QFETCH(QString, reply);
        QFETCH(QString, tag);
        QFETCH(QString, value);
        QCOMPARE(CloudUploader::tagValue(reply, tag), value);
    }

    void storesTheReplyShowsItAuditsItAndArchivesTheFile() {
        const QString reply = QStringLiteral(
            "<FileSuccess>True</FileSuccess> and\r\n <RowsProcessed>25</RowsProcessed>\n<Name>x");
        PlatformServer server({QStringLiteral("--reply"), reply});
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        f.ticks(4); // 0, 1, 2, 4: the reply is taken
        QCOMPARE(f.cloud().stage(), 6);
        const QString name = f.cloud().uploadFileName();
        QVERIFY(name.startsWith(QStringLiteral("Tevrin_DEV01_20261213_")));

        QSqlQuery q(f.collector->db().handle());
        QVERIFY(q.exec(
            QStringLiteral("SELECT PostResult, ErrorMessage, FileSuccess, FileNamePass, RowsProcessed, "
                           "FileSizeMsg, PostDateTime, PostDateTimeStr, PostID FROM PostResults_Table")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), reply);
        QCOMPARE(q.value(1).toString(), QString());
        QCOMPARE(q.value(2).toString(), QStringLiteral("True"));
        QCOMPARE(q.value(3).toString(), QString());
        QCOMPARE(q.value(4).toString(), QStringLiteral("25"));
        QCOMPARE(q.value(5).toString(), QString());
        QCOMPARE(Database::fromStored(q.value(6)), f.clock.now());
        QCOMPARE(q.value(7).toString(),
                 QLocale::system().toString(f.clock.now(), QStringLiteral("ddd dd MMM yyyy HH:mm:ss")));
        QVERIFY(!q.value(8).isNull());
        QVERIFY(!q.next());

        QCOMPARE(f.view.postInfo, QStringList{reply});
        // The audit trail keeps one line of it; the whole reply is in the post results.
        QVERIFY(q.exec(QStringLiteral("SELECT AuditText FROM Audit_Trail WHERE AuditID = 100")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(),
                 QStringLiteral("Post result for %1: FileSuccess True, RowsProcessed 25").arg(name));
        QCOMPARE(f.archived(), QStringList{name});
        QVERIFY(f.cloud().archiveFolder().endsWith(QStringLiteral("TevrinParse/2026/12/13/")));
        QVERIFY(!QFileInfo::exists(f.folder() + name));
        QCOMPARE(f.rowCount(), 0);
        QVERIFY(f.messages.shown.empty());
    }

    void repliesAreJudgedByTheirTags_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>(
            "warning"); // part of the operator's warning (NAME: the batch's file); empty: none
        QTest::newRow("accepted") << "<ErrorMessage></ErrorMessage><FileSuccess>True</FileSuccess>"
                                     "<RowsProcessed>3</RowsProcessed>"
                                  << false << "";
        QTest::newRow("accepted, no row count")
            << "<FileSuccess>True</FileSuccess><RowsProcessed></RowsProcessed>" << false << "";
        QTest::newRow("accepted, row count not a number")
            << "<FileSuccess>True</FileSuccess><RowsProcessed>n/a</RowsProcessed>" << false << "";
        QTest::newRow("accepted, fewer rows processed")
            << "<FileSuccess>True</FileSuccess><RowsProcessed>2</RowsProcessed>" << false
            << QStringLiteral("The platform processed 2 of the 3 lines of the upload file NAME");
        QTest::newRow("FileSuccess False")
            << "<ErrorMessage></ErrorMessage><FileSuccess>False</FileSuccess>" << true
            << QStringLiteral("The platform rejected the upload file NAME: FileSuccess \"False\"");
        QTest::newRow("error message despite True")
            << "<ErrorMessage>Duplicate file</ErrorMessage><FileSuccess>True</FileSuccess>" << true
            << QStringLiteral("The platform rejected the upload file NAME: Duplicate file");
        QTest::newRow("success flag missing")
            << "<Name>x.csv</Name>" << true << QStringLiteral("FileSuccess \"\"");
    }
    void repliesAreJudgedByTheirTags() {
        QFETCH(QString, reply);
        QFETCH(bool, refused);
        QFETCH(QString, warning);
        PlatformServer server({QStringLiteral("--reply"), reply});
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_Path = server.url();
            s.Post_Interval = 3;
        });
        QVERIFY(f.addRows(3));
        f.ticks(4); // 0, 1, 2, 4: the reply is taken
        QCOMPARE(f.cloud().stage(), 6);
        const QString name = f.cloud().uploadFileName();
        warning.replace(QStringLiteral("NAME"), name);

        const QString rejected = f.folder() + QStringLiteral("TevrinParse/Rejected/2026/12/13/");
        QCOMPARE(f.cloud().rejectedFolder(f.clock.today()), rejected);
        QCOMPARE(QFileInfo::exists(rejected + name), refused);
        QCOMPARE(f.archived().contains(name), !refused);
        QVERIFY(!QFileInfo::exists(f.folder() + name));
        // Either way the batch's rows leave the queue: its file is kept.
        QCOMPARE(f.rowCount(), 0);
        // Stored, shown and audited as every reply.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 1);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 100")), 1);
        QCOMPARE(f.view.postInfo, QStringList{reply});
        if (warning.isEmpty()) {
            QVERIFY2(f.messages.shown.empty(), qPrintable(f.messages.texts().join(QLatin1Char('|'))));
        } else {
            QCOMPARE(f.messages.shown.size(), size_t(1));
            QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Warning);
            QVERIFY2(f.messages.shown[0].text.contains(warning), qPrintable(f.messages.shown[0].text));
            QVERIFY(f.messages.shown[0].text.contains(refused ? QStringLiteral("Rejected")
                                                              : QStringLiteral("TevrinParse")));
        }
        QCOMPARE(f.cloud().lastAcceptedFile().isEmpty(), refused);
        QCOMPARE(f.cloud().lastError().isEmpty(), !refused);
    }

    void aReplyThatCannotBeStoredStillAuditsAndArchives() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        QSqlQuery q(f.collector->db().handle());
        QVERIFY(q.exec(QStringLiteral("DROP TABLE PostResults_Table")));
        f.ticks(4); // 0, 1, 2, 4
        QCOMPARE(f.cloud().stage(), 6);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 100")), 1);
        QCOMPARE(f.archived(), QStringList{f.cloud().uploadFileName()});
        QVERIFY(f.messages.shown.empty());
    }

    void aFileThatCannotBeArchivedTellsTheOperator() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        // A file stands where today's archive folder belongs.
        const QString day = f.cloud().archiveFolder();
        QVERIFY(QDir(day).removeRecursively());
        QFile blocker(day.chopped(1));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        f.ticks(4); // 0, 1, 2, 4
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Information);
        QCOMPARE(f.messages.shown[0].text, QStringLiteral("Cant move upload file to folder store"));
        QVERIFY(QFileInfo::exists(f.folder() + f.cloud().uploadFileName()));
    }

    void afterMidnightTheFileGoesIntoTheNewDaysFolder() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        f.clock.set(QDateTime(QDate(2026, 12, 14), QTime(0, 0, 5)));
        f.collector->Timer_SystemClockTimer();
        QVERIFY(f.cloud().archiveFolder().endsWith(QStringLiteral("TevrinParse/2026/12/14/")));
        QVERIFY(f.addRows(25));
        f.ticks(4); // 0, 1, 2, 4
        const QString name = f.cloud().uploadFileName();
        QVERIFY(name.startsWith(QStringLiteral("Tevrin_DEV01_20261214_")));
        QVERIFY(QFileInfo::exists(f.folder() + QStringLiteral("TevrinParse/2026/12/14/") + name));
    }

    // A file that does not hold its whole batch (a short write on a full
    // disk, a file cut by another hand) is never posted: it is built again
    // after the pause and then goes out whole, under the batch's name.
    void aShortUploadFileIsNeverPosted_data() {
        QTest::addColumn<int>("keep");
        QTest::newRow("empty") << 0;
        QTest::newRow("cut in a line") << 105;
        QTest::newRow("one line short") << 240;
    }
    void aShortUploadFileIsNeverPosted() {
        QFETCH(int, keep);
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        f.ticks(3); // 0, 1, 2: the working file is written
        QCOMPARE(f.cloud().stage(), 4);
        const QByteArray whole = workingFile(f);
        QCOMPARE(whole.count('\n'), 25);
        {
            QFile file(f.cloud().workingFilePath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(keep));
        }
        const QString name = f.cloud().uploadFileName();
        f.tick(); // stage 4: checked, not posted
        QCOMPARE(f.cloud().stage(), 12);
        QCOMPARE(server.requests().size(), 0);
        QVERIFY(!QFileInfo::exists(f.folder() + name));
        QCOMPARE(f.rowCount(), 25);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QVERIFY2(f.messages.shown[0].text.contains(QStringLiteral("it was not posted")),
                 qPrintable(f.messages.shown[0].text));
        f.ticks(5);
        QCOMPARE(f.cloud().stage(), 12); // the pause of a failed build
        QVERIFY(f.runUntilEmpty());
        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0)["parts"].toArray().at(0)["filename"].toString(), name);
        QCOMPARE(PlatformServer::savedBytes(requests.at(0)["parts"].toArray().at(0).toObject()), whole);
    }

    void multipartBodyHasOneFilePart() {
        const QByteArray data("a\r\nb\xe9\r\n");
        const QByteArray body =
            PlatformPost::MultipartBody("XyZ", QStringLiteral("Tevrin_D_20261213_1234.csv"), data);
        QCOMPARE(
            body,
            QByteArray(
                "--XyZ\r\n"
                "Content-Disposition: form-data; name=\"File1\"; filename=\"Tevrin_D_20261213_1234.csv\"\r\n"
                "Content-Type: application/octet-stream\r\n"
                "Content-Transfer-Encoding: binary\r\n"
                "\r\n"
                "a\r\nb\xe9\r\n"
                "\r\n--XyZ--\r\n"));
    }

    void platformStatusPanels() {
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_DeviceID.clear();
            s.Tevrin_Cloud = false;
        });
        f.cloud().showPlatformStatus();
        QCOMPARE(f.view.panels.value(1), QStringLiteral("DeviceID: "));
        QCOMPARE(f.view.panels.value(2), QStringLiteral("Disabled"));
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_DeviceID = QStringLiteral("DEV9");
            s.Tevrin_Cloud = true;
        });
        f.cloud().showPlatformStatus();
        QCOMPARE(f.view.panels.value(1), QStringLiteral("DeviceID: DEV9"));
        QCOMPARE(f.view.panels.value(2), QStringLiteral("Enabled"));
    }
};

QTEST_GUILESS_MAIN(tst_UploadFile)
#include "tst_uploadfile.moc"
