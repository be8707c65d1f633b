// The HTTP(S) post against the platform test server on 127.0.0.1: what the
// server parses, the headers, certificate checks, the server choice, failures.

#include "cloudfixture.h"
#include "support/settingsedits.h"

#include <QTcpServer>

class tst_PlatformPost : public QObject {
    Q_OBJECT

    // One tick; a tick in stage 5 comes after the retry pause.
    static void tick(CloudFixture& f) { f.tickPastPause(); }
    static void runUntilEmpty(CloudFixture& f) { QVERIFY2(f.runUntilEmpty(), "the batch was not delivered"); }
    static QJsonObject onlyPart(const QJsonObject& request) {
        const QJsonArray parts = request.value(QStringLiteral("parts")).toArray();
        return parts.size() == 1 ? parts.at(0).toObject() : QJsonObject();
    }

private slots:
    void postsOneFilePartWithTheHeaders_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    void postsOneFilePartWithTheHeaders() {
        QFETCH(bool, tls);
        PlatformServer server({}, tls);
        QVERIFY(server.start());
        CloudFixture f;
        f.cloud().setConnectionHeader("close");
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_Path = server.url();
            s.Post_Interval = 3;
        });
        if (tls)
            f.setIni(QStringLiteral("Cloud/CaFile"), server.caFile);
        QVERIFY(f.addRow(" caf\xe9;12:05;\xa0\x80 ", QDateTime(QDate(2026, 12, 13), QTime(9, 0, 1))));
        QVERIFY(f.addRow("--boundary-like line", QDateTime(QDate(2026, 12, 13), QTime(9, 0, 2))));
        QVERIFY(f.addRow("\t", QDateTime(QDate(2026, 12, 13), QTime(9, 0, 3))));
        runUntilEmpty(f);
        QVERIFY2(f.messages.shown.empty(), qPrintable(f.messages.texts().join(QLatin1Char('\n'))));

        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 1);
        const QJsonObject r = requests.at(0);
        QCOMPARE(r["path"].toString(), QStringLiteral("/post.php"));
        QCOMPARE(r["parts"].toArray().size(), 1);
        const QJsonObject part = onlyPart(r);
        QCOMPARE(part["name"].toString(), QStringLiteral("File1"));
        QCOMPARE(part["filename"].toString(), f.cloud().uploadFileName());
        QCOMPARE(part["content_type"].toString(), QStringLiteral("application/octet-stream"));
        QCOMPARE(part["transfer_encoding"].toString(), QStringLiteral("binary"));
        const QByteArray expected("caf\xe9;12:05;\xa0\x80\r\n--boundary-like line\r\n\r\n");
        QCOMPARE(PlatformServer::savedBytes(part), expected);
        QFile archived(f.cloud().archiveFolder() + f.cloud().uploadFileName());
        QVERIFY(archived.open(QIODevice::ReadOnly));
        QCOMPARE(archived.readAll(), expected);

        QVERIFY(PlatformServer::header(r, QStringLiteral("Content-Type"))
                    .startsWith(QStringLiteral("multipart/form-data; boundary=")));
        QVERIFY(!PlatformServer::header(r, QStringLiteral("Content-Type")).contains(QLatin1Char('"')));
        QCOMPARE(PlatformServer::header(r, QStringLiteral("Accept")), QStringLiteral("text/xml"));
        QCOMPARE(PlatformServer::header(r, QStringLiteral("User-Agent")),
                 QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
        QCOMPARE(PlatformServer::header(r, QStringLiteral("Connection")).toLower(), QStringLiteral("close"));
        // A URL without a user sends no credentials at all.
        QVERIFY(PlatformServer::header(r, QStringLiteral("Authorization")).isNull());
        QCOMPARE(PlatformServer::header(r, QStringLiteral("Host")),
                 QStringLiteral("127.0.0.1:%1").arg(server.port));
        QVERIFY(PlatformServer::header(r, QStringLiteral("Cookie")).isNull());

        // The reply the server sent is the one stored.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 1);
        QSqlQuery q(f.collector->db().handle());
        QVERIFY(
            q.exec(QStringLiteral("SELECT FileSuccess, FileNamePass, RowsProcessed, FileSizeMsg, PostResult "
                                  "FROM PostResults_Table")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("True"));
        QCOMPARE(q.value(1).toString(), f.cloud().uploadFileName());
        QCOMPARE(q.value(2).toString(), QStringLiteral("3"));
        QCOMPARE(q.value(3).toString(), QString::number(expected.size()));
        QCOMPARE(q.value(4).toString(), r["reply"].toString());
    }

    void aUserInTheUrlIsSentAsBasicCredentials() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_Path =
                QStringLiteral("http://site%201:pa%3As%40s@127.0.0.1:%1/post.php").arg(server.port);
            s.Post_Interval = 3;
        });
        QVERIFY(f.addRows(3));
        runUntilEmpty(f);
        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(PlatformServer::header(requests.at(0), QStringLiteral("Authorization")),
                 QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("site 1:pa:s@s").toBase64()));
        // The credentials travel in the header only, and the address that
        // took the batch is stored without the password.
        QCOMPARE(requests.at(0)["path"].toString(), QStringLiteral("/post.php"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table WHERE PostAddress = "
                                         "'http://site%201:********@127.0.0.1:%1/post.php'")
                              .arg(server.port)),
                 1);
    }

    void aSelfSignedPlatformIsRefusedUnlessItsCaIsConfigured() {
        PlatformServer server({}, true);
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        for (int i = 0; i < 4; ++i)
            tick(f);
        QCOMPARE(f.cloud().stage(), 5);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QVERIFY(f.messages.shown[0].text.startsWith(QStringLiteral("Error encountered during POST: ")));
        QVERIFY(server.requests().isEmpty());

        // A CA file that holds no certificate is named in the message.
        f.setIni(QStringLiteral("Cloud/CaFile"), f.folder() + QStringLiteral("missing-ca.pem"));
        tick(f);
        tick(f);
        QCOMPARE(f.messages.shown.size(), size_t(2));
        QVERIFY(f.messages.shown[1].text.contains(QStringLiteral("missing-ca.pem")));
        QVERIFY(server.requests().isEmpty());

        f.setIni(QStringLiteral("Cloud/CaFile"), server.caFile);
        runUntilEmpty(f);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(f.messages.shown.size(), size_t(2));
        QCOMPARE(f.archived().size(), 1);
    }

    void theTestServerChoiceNeverContactsTheProductEndpoint() {
        PlatformServer product;
        PlatformServer test;
        QVERIFY(product.start());
        QVERIFY(test.start());
        CloudFixture f;
        QCOMPARE(f.cloud().testServerUrl(), QStringLiteral("http://127.0.0.1:8080/post.php"));
        QCOMPARE(f.cloud().localSettings().maxBatchWait.count(), 0);
        editCloudSettings(*f.collector,
                          [&](CloudSettings& s) { s.Cloud_Path = product.url(QStringLiteral("/upload")); });
        f.setIni(QStringLiteral("Cloud/TestServerUrl"), test.url(QStringLiteral("/post.php")));
        f.collector->setTestServerChosen(true);
        QVERIFY(f.addRows(25));
        runUntilEmpty(f);
        QCOMPARE(test.requests().size(), 1);
        QCOMPARE(test.requests().at(0)["path"].toString(), QStringLiteral("/post.php"));
        QVERIFY(product.requests().isEmpty());

        f.collector->setTestServerChosen(false);
        QVERIFY(f.addRows(25, 100));
        runUntilEmpty(f);
        QCOMPARE(product.requests().size(), 1);
        QCOMPARE(product.requests().at(0)["path"].toString(), QStringLiteral("/upload"));
        QCOMPARE(test.requests().size(), 1);
    }

    void failingPostsThenSuccessLeaveOneArchiveAndOneReplyPerBatch() {
        PlatformServer server({QStringLiteral("--fail-first"), QStringLiteral("3")});
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(50));
        runUntilEmpty(f);
        QCOMPARE(f.messages.shown.size(), size_t(3));
        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 5);
        QList<int> statuses;
        for (const QJsonObject& r : requests)
            statuses << r["status"].toInt();
        QCOMPARE(statuses, (QList<int>{500, 500, 500, 200, 200}));
        // The three failures and the success carry the same file under the same name.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(onlyPart(requests.at(i))["filename"], onlyPart(requests.at(3))["filename"]);
            QCOMPARE(onlyPart(requests.at(i))["sha256"], onlyPart(requests.at(3))["sha256"]);
        }
        QVERIFY(onlyPart(requests.at(3))["filename"] != onlyPart(requests.at(4))["filename"]);
        QCOMPARE(f.archived().size(), 2);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 2);
        QCOMPARE(QDir(f.folder()).entryList({QStringLiteral("*.csv")}), QStringList());
    }

    void errorStatusesAndBrokenExchangesAreFailedPosts_data() {
        QTest::addColumn<QStringList>("serverArgs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("404") << QStringList{"--fail-first", "1", "--fail-status", "404"}
                             << QStringLiteral("404");
        QTest::newRow("503") << QStringList{"--fail-first", "1", "--fail-status", "503"}
                             << QStringLiteral("503");
        QTest::newRow("slow platform") << QStringList{"--delay", "1.5"} << QStringLiteral("No answer");
    }
    void errorStatusesAndBrokenExchangesAreFailedPosts() {
        QFETCH(QStringList, serverArgs);
        QFETCH(QString, expected);
        PlatformServer server(serverArgs);
        QVERIFY(server.start());
        CloudFixture f;
        f.cloud().setTransferTimeout(std::chrono::milliseconds(400));
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        for (int i = 0; i < 4; ++i)
            tick(f);
        QCOMPARE(f.cloud().stage(), 5);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QVERIFY2(f.messages.shown[0].text.startsWith(QStringLiteral("Error encountered during POST: ")) &&
                     f.messages.shown[0].text.contains(expected),
                 qPrintable(f.messages.shown[0].text));
        QCOMPARE(f.rowCount(), 25);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 0);
        QVERIFY(f.archived().isEmpty());
        QVERIFY(QFileInfo::exists(f.folder() + f.cloud().uploadFileName()));
    }

    void unreachableOrUnusableAddressesAreFailedPosts_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("nobody listening") << QStringLiteral("closed-port");
        QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/post.php");
        QTest::newRow("empty") << QString();
    }
    void unreachableOrUnusableAddressesAreFailedPosts() {
        QFETCH(QString, url);
        if (url == QLatin1String("closed-port")) {
            const quint16 port = TestEnv::freePort();
            QVERIFY(port != 0);
            url = QStringLiteral("http://127.0.0.1:%1/post.php").arg(port);
        }
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = url; });
        QVERIFY(f.addRows(25));
        for (int i = 0; i < 4; ++i)
            tick(f);
        QCOMPARE(f.cloud().stage(), 5);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QVERIFY(f.messages.shown[0].text.startsWith(QStringLiteral("Error encountered during POST: ")));
        QVERIFY(f.messages.shown[0].text.size() > 31);
        QCOMPARE(f.rowCount(), 25);
    }
};

QTEST_GUILESS_MAIN(tst_PlatformPost)
#include "tst_platformpost.moc"
