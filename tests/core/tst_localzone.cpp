// The kept time zone: right offsets, no new look at the zone for every
// reading, and a changed zone taken up within a little more than a second.

#include "core/localzone.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

class TstLocalZone : public QObject {
    Q_OBJECT

private slots:
    void init() { m_savedTz = qgetenv("TZ"); }
    void cleanup() {
        if (m_savedTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_savedTz);
    }

    void readingsUseTheZoneWithItsOffset_data() {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QDateTime>("utc");
        QTest::addColumn<QString>("local");
        const QDateTime winter(QDate(2026, 12, 14), QTime(22, 5), QTimeZone::utc());
        const QDateTime summer(QDate(2026, 7, 1), QTime(23, 30), QTimeZone::utc());
        QTest::newRow("Berlin in winter") << QByteArray("Europe/Berlin") << winter << "2026-12-14 23:05";
        QTest::newRow("Berlin in summer, next day")
            << QByteArray("Europe/Berlin") << summer << "2026-07-02 01:30";
        QTest::newRow("Tokyo") << QByteArray("Asia/Tokyo") << winter << "2026-12-15 07:05";
        QTest::newRow("UTC") << QByteArray("UTC") << winter << "2026-12-14 22:05";
    }
    void readingsUseTheZoneWithItsOffset() {
        QFETCH(QByteArray, tz);
        QFETCH(QDateTime, utc);
        QFETCH(QString, local);
        qputenv("TZ", tz);
        LocalZone zone;
        const QDateTime shown = zone.toLocal(utc);
        QCOMPARE(shown.toString(QStringLiteral("yyyy-MM-dd HH:mm")), local);
        QCOMPARE(shown, utc); // the same instant
        QVERIFY(qAbs(zone.now().secsTo(QDateTime::currentDateTimeUtc())) <= 1);
    }

    void manyReadingsReadTheZoneOnce() {
        LocalZone zone;
        for (int i = 0; i < 20000; ++i)
            zone.now();
        QCOMPARE(zone.reads(), 1);
    }

    void aChangedZoneFileIsTakenUpWithinASecond() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("localtime"));
        QVERIFY(QFile::link(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin"), file));
        qputenv("TZ", "Europe/Berlin");
        LocalZone zone(file);
        const QDateTime winter(QDate(2026, 12, 14), QTime(22, 5), QTimeZone::utc());
        QCOMPARE(zone.toLocal(winter).time().hour(), 23);

        // The machine moves to Tokyo: its link changes (and, for Qt, TZ).
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::link(QStringLiteral("/usr/share/zoneinfo/Asia/Tokyo"), file));
        qputenv("TZ", "Asia/Tokyo");
        QCOMPARE(zone.toLocal(winter).time().hour(), 23); // kept for up to a second
        QTRY_COMPARE_WITH_TIMEOUT(zone.toLocal(winter).time().hour(), 7, 2500);
        QCOMPARE(zone.reads(), 2);

        // Looking again at an unchanged file reads nothing.
        QThread::msleep(LocalZone::RecheckMs + 100);
        zone.now();
        QCOMPARE(zone.reads(), 2);
    }

private:
    QByteArray m_savedTz;
};

QTEST_GUILESS_MAIN(TstLocalZone)
#include "tst_localzone.moc"
