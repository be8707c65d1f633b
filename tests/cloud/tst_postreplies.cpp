// The platform's replies of the run are kept, with the time each came, for
// the post info view: every batch's reply once, oldest first.

#include "app/appapi.h"
#include "cloudfixture.h"

class TstPostReplies : public QObject {
    Q_OBJECT

private slots:
    void eachBatchsReplyIsKeptWithItsTime() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_Path = server.url();
            s.Post_Interval = 5;
        });
        QVERIFY(f.addRows(15));
        const QDateTime start = f.clock.now();
        QVERIFY(f.cloud().postReplies().isEmpty());
        // A minute of the clock passes after each accepted batch.
        qsizetype seen = 0;
        for (int i = 0; i < 300 && f.rowCount() > 0 && !QTest::currentTestFailed(); ++i) {
            f.tickPastPause();
            if (f.cloud().postReplies().size() > seen) {
                seen = f.cloud().postReplies().size();
                f.clock.advanceMs(60000);
            }
        }
        QCOMPARE(f.rowCount(), 0);
        const QList<CloudUploader::PostReply> replies = f.cloud().postReplies();
        QCOMPARE(replies.size(), 3);
        for (int i = 0; i < replies.size(); ++i) {
            QCOMPARE(replies[i].at, start.addSecs(60 * i));
            QVERIFY2(replies[i].text.contains(QStringLiteral("<FileSuccess>True")),
                     qPrintable(replies[i].text));
        }
        // The window reads the same through the application.
        const QList<AppApi::PostReply> shown = f.collector->api().postReplies();
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown.last().at, replies.last().at);
        QCOMPARE(shown.last().text, replies.last().text);
    }
};

QTEST_GUILESS_MAIN(TstPostReplies)
#include "tst_postreplies.moc"
