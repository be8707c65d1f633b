// The upload file, its name, and the platform's reply.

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
        QVERIFY(f.cloud().CreateUploadFile());
        QCOMPARE(workingFile(f), QByteArray("second\r\nthird caf\xe9 \xa0\xff\r\n\r\nfirst\r\n"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE Upload_Phase1 = 1")), 4);
        QCOMPARE(f.scalar(QStringLiteral(
                     "SELECT Upload_Phase1 FROM CloudData_Table WHERE Record_RawData = 'later'")),
                 0);
    }

    void storedBlobsArePostedByteForByte() {
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Post_Interval = 1; });
        QSqlQuery q(f.collector->db().handle());
        q.prepare(
            QStringLiteral("INSERT INTO CloudData_Table (Record_Progress, Record_RawData, Record_DateTime, "
                           "Upload_Phase1) VALUES (0, ?, ?, 0)"));
        q.addBindValue(QByteArray(" \xc3\x28\x80 x ", 7));
        q.addBindValue(Database::toStored(at(1)));
        QVERIFY(q.exec());
        QVERIFY(f.cloud().CreateUploadFile());
        QCOMPARE(workingFile(f), QByteArray("\xc3\x28\x80 x\r\n"));
    }

    void intervalOneWritesOneLinePerBatch() {
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Post_Interval = 1; });
        QVERIFY(f.addRows(3));
        QVERIFY(f.cloud().CreateUploadFile());
        QCOMPARE(workingFile(f), QByteArray("REC00000\r\n"));
        QVERIFY(f.cloud().CleanUpCloudTable());
        QVERIFY(f.cloud().CleanUpCloudCsvFile());
        QVERIFY(f.cloud().CreateUploadFile());
        QCOMPARE(workingFile(f), QByteArray("REC00001\r\n"));
        QCOMPARE(f.remainingTexts(), (QStringList{"REC00001", "REC00002"}));
    }

    void cleanUpDeletesOnlyTheMarkedRowsAndTheWorkingFile() {
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Post_Interval = 2; });
        QVERIFY(f.addRows(5));
        QVERIFY(f.cloud().CreateUploadFile());
        QVERIFY(QFileInfo::exists(f.cloud().workingFilePath()));
        QVERIFY(f.cloud().CleanUpCloudTable());
        QCOMPARE(f.remainingTexts(), (QStringList{"REC00002", "REC00003", "REC00004"}));
        QVERIFY(f.cloud().CleanUpCloudCsvFile());
        QVERIFY(!QFileInfo::exists(f.cloud().workingFilePath()));
        QVERIFY(f.cloud().CleanUpCloudCsvFile()); // nothing there: still fine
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
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Post_Interval = 1; });
        QVERIFY(f.addRow("one", at(1)));
        QVERIFY(f.addRow("two", at(2)));
        const QDate today = f.clock.today();
        const QString left = UploadNaming::UploadNameNumber(QStringLiteral("DEV01"), today, 1234);
        for (int n = 0; n < UploadNaming::UploadNamesPerDay; ++n) {
            const QString name = UploadNaming::UploadNameNumber(QStringLiteral("DEV01"), today, n);
            if (name == left)
                continue;
            QFile archived(f.cloud().ArchiveFolder + name);
            QVERIFY(archived.open(QIODevice::WriteOnly));
        }
        QVERIFY(f.cloud().CreateUploadFile());
        QCOMPARE(f.cloud().UploadFileName, left);
        QVERIFY(f.cloud().CleanUpCloudTable());
        QVERIFY(QFile(f.cloud().workingFilePath()).rename(f.cloud().ArchiveFolder + left));
        ErrorLogRecorder errors;
        QVERIFY(!f.cloud().CreateUploadFile());
        QCOMPARE(errors.count(QStringLiteral("CreateUploadFile")), 1);
        QVERIFY(errors.lines.join(QLatin1Char('\n'))
                    .contains(QLatin1String("No free upload file name for today")));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE Upload_Phase1 = 0")), 1);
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
        QCOMPARE(CloudUploader::TagValue(reply, tag), value);
    }

    void storesTheReplyShowsItAuditsItAndArchivesTheFile() {
        CloudFixture f;
        f.cloud().UploadFileName = QStringLiteral("Tevrin_DEV01_20261213_1234.csv");
        QFile up(f.folder() + f.cloud().UploadFileName);
        QVERIFY(up.open(QIODevice::WriteOnly));
        for (int i = 0; i < 25; ++i)
            up.write("REC\r\n");
        up.close();
        const QString reply = QStringLiteral(
            "<FileSuccess>True</FileSuccess> and\r\n <RowsProcessed>25</RowsProcessed>\n<Name>x");
        f.cloud().StorePostResult(reply);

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
                 QStringLiteral(
                     "Post result for Tevrin_DEV01_20261213_1234.csv: FileSuccess True, RowsProcessed 25"));
        QCOMPARE(f.archived(), QStringList{f.cloud().UploadFileName});
        QVERIFY(f.cloud().ArchiveFolder.endsWith(QStringLiteral("TevrinParse/2026/12/13/")));
        QVERIFY(!QFileInfo::exists(f.folder() + f.cloud().UploadFileName));
        QVERIFY(f.messages.shown.empty());
    }

    void repliesAreJudgedByTheirTags_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("warning"); // part of the operator's warning; empty: none
        const QString name = QStringLiteral("Tevrin_DEV01_20261213_4444.csv");
        QTest::newRow("accepted") << "<ErrorMessage></ErrorMessage><FileSuccess>True</FileSuccess>"
                                     "<RowsProcessed>3</RowsProcessed>"
                                  << false << "";
        QTest::newRow("accepted, no row count")
            << "<FileSuccess>True</FileSuccess><RowsProcessed></RowsProcessed>" << false << "";
        QTest::newRow("accepted, row count not a number")
            << "<FileSuccess>True</FileSuccess><RowsProcessed>n/a</RowsProcessed>" << false << "";
        QTest::newRow("accepted, fewer rows processed")
            << "<FileSuccess>True</FileSuccess><RowsProcessed>2</RowsProcessed>" << false
            << QStringLiteral("The platform processed 2 of the 3 lines of the upload file ") + name;
        QTest::newRow("FileSuccess False")
            << "<ErrorMessage></ErrorMessage><FileSuccess>False</FileSuccess>" << true
            << QStringLiteral("The platform rejected the upload file ") + name +
                   QStringLiteral(": FileSuccess \"False\"");
        QTest::newRow("error message despite True")
            << "<ErrorMessage>Duplicate file</ErrorMessage><FileSuccess>True</FileSuccess>" << true
            << QStringLiteral("The platform rejected the upload file ") + name +
                   QStringLiteral(": Duplicate file");
        QTest::newRow("success flag missing")
            << "<Name>x.csv</Name>" << true << QStringLiteral("FileSuccess \"\"");
    }
    void repliesAreJudgedByTheirTags() {
        QFETCH(QString, reply);
        QFETCH(bool, refused);
        QFETCH(QString, warning);
        CloudFixture f;
        f.cloud().UploadFileName = QStringLiteral("Tevrin_DEV01_20261213_4444.csv");
        QFile up(f.folder() + f.cloud().UploadFileName);
        QVERIFY(up.open(QIODevice::WriteOnly));
        up.write("a\r\nb\r\nc\r\n");
        up.close();
        f.cloud().StorePostResult(reply);

        const QString rejected = f.folder() + QStringLiteral("TevrinParse/Rejected/2026/12/13/");
        QCOMPARE(f.cloud().rejectedFolder(f.clock.today()), rejected);
        QCOMPARE(QFileInfo::exists(rejected + f.cloud().UploadFileName), refused);
        QCOMPARE(f.archived().contains(f.cloud().UploadFileName), !refused);
        QVERIFY(!QFileInfo::exists(f.folder() + f.cloud().UploadFileName));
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
        CloudFixture f;
        f.cloud().UploadFileName = QStringLiteral("Tevrin_DEV01_20261213_1111.csv");
        QFile up(f.folder() + f.cloud().UploadFileName);
        QVERIFY(up.open(QIODevice::WriteOnly));
        up.close();
        QSqlQuery q(f.collector->db().handle());
        QVERIFY(q.exec(QStringLiteral("DROP TABLE PostResults_Table")));
        f.cloud().StorePostResult(QStringLiteral("<FileSuccess>True</FileSuccess>"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 100")), 1);
        QCOMPARE(f.archived(), QStringList{f.cloud().UploadFileName});
        QVERIFY(f.messages.shown.empty());
    }

    void aFileThatCannotBeArchivedTellsTheOperator() {
        CloudFixture f;
        f.cloud().UploadFileName = QStringLiteral("Tevrin_DEV01_20261213_2222.csv");
        QFile up(f.folder() + f.cloud().UploadFileName);
        QVERIFY(up.open(QIODevice::WriteOnly));
        up.close();
        QFile blocker(f.folder() + QStringLiteral("notafolder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        f.cloud().ArchiveFolder = f.folder() + QStringLiteral("notafolder/");
        f.cloud().StorePostResult(QStringLiteral("<FileSuccess>True</FileSuccess>"));
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Information);
        QCOMPARE(f.messages.shown[0].text, QStringLiteral("Cant move upload file to folder store"));
        QVERIFY(QFileInfo::exists(f.folder() + f.cloud().UploadFileName));
    }

    void afterMidnightTheFileGoesIntoTheNewDaysFolder() {
        CloudFixture f;
        f.clock.set(QDateTime(QDate(2026, 12, 14), QTime(0, 0, 5)));
        f.collector->Timer_SystemClockTimer();
        QVERIFY(f.cloud().ArchiveFolder.endsWith(QStringLiteral("TevrinParse/2026/12/14/")));
        f.cloud().UploadFileName = QStringLiteral("Tevrin_DEV01_20261214_3333.csv");
        QFile up(f.folder() + f.cloud().UploadFileName);
        QVERIFY(up.open(QIODevice::WriteOnly));
        up.close();
        f.cloud().StorePostResult(QStringLiteral("<FileSuccess>True</FileSuccess>"));
        QVERIFY(QFileInfo::exists(f.folder() + QStringLiteral("TevrinParse/2026/12/14/") +
                                  f.cloud().UploadFileName));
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
        const QString name = f.cloud().UploadFileName;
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
        f.cloud().ShowPlatformStatus();
        QCOMPARE(f.view.panels.value(1), QStringLiteral("DeviceID: "));
        QCOMPARE(f.view.panels.value(2), QStringLiteral("Disabled"));
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_DeviceID = QStringLiteral("DEV9");
            s.Tevrin_Cloud = true;
        });
        f.cloud().ShowPlatformStatus();
        QCOMPARE(f.view.panels.value(1), QStringLiteral("DeviceID: DEV9"));
        QCOMPARE(f.view.panels.value(2), QStringLiteral("Enabled"));
    }
};

QTEST_GUILESS_MAIN(tst_UploadFile)
#include "tst_uploadfile.moc"
