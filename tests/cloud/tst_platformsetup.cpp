// The Platform Setup dialog, shown offscreen.

#include "cloudfixture.h"
#include "support/settingsedits.h"
#include "ui/setup/platformsetupdialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

class tst_PlatformSetup : public QObject {
    Q_OBJECT

    struct Stored {
        bool enabled;
        QString id;
        QString path;
        int interval;
    };
    static Stored stored(CloudFixture& f) {
        QSqlQuery q(f.collector->db().handle());
        if (!q.exec(QStringLiteral(
                "SELECT Tevrin_Cloud, Cloud_DeviceID, Cloud_Path, Post_Interval FROM System_Table")) ||
            !q.next())
            return {false, QStringLiteral("<no row>"), {}, -1};
        return {q.value(0).toInt() != 0, q.value(1).toString(), q.value(2).toString(), q.value(3).toInt()};
    }
    static void configure(CloudFixture& f, bool enabled, const QString& id, int interval) {
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Tevrin_Cloud = enabled;
            s.Cloud_DeviceID = id;
            s.Cloud_Path = QStringLiteral("http://127.0.0.1:9/post.php");
            s.Post_Interval = interval;
        });
    }
    // A dialog shown as the menu shows it (its show handler runs).
    static std::unique_ptr<PlatformSetupDialog> open(CloudFixture& f) {
        auto dlg = std::make_unique<PlatformSetupDialog>(f.collector->api());
        dlg->show();
        return dlg;
    }

private slots:
    void showsTheValuesInUseAndHidesSave() {
        CloudFixture f;
        configure(f, true, QStringLiteral("DEV01"), 25);
        auto dlg = open(f);
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Tevrin Cloud Parser  Advanced Options"));
        QVERIFY(dlg->platformEnabledBox->isChecked());
        QCOMPARE(dlg->deviceIdEdit->text(), QStringLiteral("DEV01"));
        QCOMPARE(dlg->postPathEdit->text(), QStringLiteral("http://127.0.0.1:9/post.php"));
        QVERIFY(dlg->deviceIdEdit->isEnabled());
        QVERIFY(dlg->interval25Button->isChecked());
        QVERIFY(dlg->saveButton->isHidden());
        dlg->closeButton->click();
        QVERIFY(!dlg->isVisible());
        QCOMPARE(stored(f).id, QString()); // nothing stored by opening and closing
    }

    // The proxy and the second address live in tevrin.ini; their passwords
    // are shown masked, and a field left as shown keeps the stored password.
    void theProxyAndSecondAddressAreShownMaskedAndKept() {
        CloudFixture f;
        configure(f, true, QStringLiteral("DEV01"), 25);
        f.setIni(QStringLiteral("Cloud/Proxy"), QStringLiteral("http://site:pr0xy@127.0.0.1:3128"));
        f.setIni(QStringLiteral("Cloud/SecondaryUrl"),
                 QStringLiteral("https://u:s3c@backup.example/post.php"));
        auto dlg = open(f);
        QCOMPARE(dlg->proxyEdit->text(), QStringLiteral("http://site:********@127.0.0.1:3128"));
        QCOMPARE(dlg->secondaryPathEdit->text(),
                 QStringLiteral("https://u:********@backup.example/post.php"));
        QVERIFY(dlg->saveButton->isHidden());

        // Another field changes: the masked ones keep what is stored.
        dlg->deviceIdEdit->setText(QStringLiteral("DEV02"));
        dlg->saveButton->click();
        QVERIFY(f.messages.shown.empty());
        QSettings ini(f.collector->settingsFile(), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("Cloud/Proxy")).toString(),
                 QStringLiteral("http://site:pr0xy@127.0.0.1:3128"));
        QCOMPARE(ini.value(QStringLiteral("Cloud/SecondaryUrl")).toString(),
                 QStringLiteral("https://u:s3c@backup.example/post.php"));
        QCOMPARE(stored(f).id, QStringLiteral("DEV02"));

        // A proxy that is none of the three forms is refused; nothing is stored.
        dlg->proxyEdit->setText(QStringLiteral("proxy.lan:3128"));
        dlg->deviceIdEdit->setText(QStringLiteral("DEV03"));
        dlg->saveButton->click();
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QCOMPARE(f.messages.shown[0].text,
                 QStringLiteral("Proxy: give none, system, or http://[user:password@]host:port"));
        QCOMPARE(stored(f).id, QStringLiteral("DEV02"));

        dlg->proxyEdit->setText(QStringLiteral("system"));
        dlg->secondaryPathEdit->setText(QString());
        dlg->saveButton->click();
        QCOMPARE(f.messages.shown.size(), size_t(1));
        ini.sync();
        QCOMPARE(ini.value(QStringLiteral("Cloud/Proxy")).toString(), QStringLiteral("system"));
        QCOMPARE(ini.value(QStringLiteral("Cloud/SecondaryUrl")).toString(), QString());
        QCOMPARE(stored(f).id, QStringLiteral("DEV03"));
    }

    void aDisabledPlatformShowsEmptyDisabledEdits() {
        CloudFixture f;
        configure(f, false, QStringLiteral("DEV01"), 150);
        auto dlg = open(f);
        QVERIFY(!dlg->platformEnabledBox->isChecked());
        QCOMPARE(dlg->deviceIdEdit->text(), QString());
        QVERIFY(!dlg->deviceIdEdit->isEnabled());
        QVERIFY(!dlg->interval1Button->isEnabled());
        // "-->" is checked and its edit enabled, also with the platform off.
        QVERIFY(dlg->customIntervalButton->isChecked());
        QVERIFY(dlg->customIntervalEdit->isEnabled());
        QCOMPARE(dlg->customIntervalEdit->text(), QStringLiteral("150"));
        QVERIFY(dlg->saveButton->isHidden());
    }

    void reopeningShowsTheStoredChoice_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("custom");
        QTest::newRow("custom 1") << "1" << 1 << "rdo_Interval_1"
                                  << "1";
        QTest::newRow("custom 25") << "25" << 25 << "rdo_Interval_25"
                                   << "1";
        QTest::newRow("custom 100") << "100" << 100 << "rdo_Interval_100"
                                    << "1";
        QTest::newRow("custom 250") << "250" << 250 << "rdo_Interval_x"
                                    << "250";
        QTest::newRow("custom 7") << "7" << 7 << ""
                                  << "1";
        QTest::newRow("not a number") << "12x" << 1 << "rdo_Interval_1"
                                      << "1";
        QTest::newRow("empty") << "" << 1 << "rdo_Interval_1"
                               << "1";
        QTest::newRow("below one") << "-5" << 1 << "rdo_Interval_1"
                                   << "1";
    }
    void reopeningShowsTheStoredChoice() {
        QFETCH(QString, typed);
        QFETCH(int, kept);
        QFETCH(QString, checked);
        QFETCH(QString, custom);
        CloudFixture f;
        configure(f, true, QStringLiteral("DEV01"), 25);
        {
            auto dlg = open(f);
            dlg->customIntervalButton->click();
            QVERIFY(dlg->customIntervalEdit->isEnabled());
            dlg->customIntervalEdit->setText(typed);
            QVERIFY(dlg->saveButton->isVisible());
            dlg->saveButton->click();
            QVERIFY(dlg->saveButton->isHidden());
        }
        QCOMPARE(stored(f).interval, kept);
        QCOMPARE(f.collector->cloudSettings().Post_Interval, kept);
        auto dlg = open(f);
        for (QRadioButton* b :
             {dlg->interval1Button, dlg->interval25Button, dlg->interval100Button, dlg->customIntervalButton})
            QCOMPARE(b->isChecked(), b->objectName() == checked);
        QCOMPARE(dlg->customIntervalEdit->text(), custom);
    }

    void savesTrimmedValuesAndStartsTheTimer() {
        CloudFixture f;
        configure(f, false, QString(), 0);
        auto dlg = open(f);
        dlg->platformEnabledBox->click();
        QVERIFY(dlg->saveButton->isVisible());
        dlg->deviceIdEdit->setText(QStringLiteral("  DEV02 \t"));
        dlg->postPathEdit->setText(QStringLiteral(" https://platform.example/upload\r\n"));
        dlg->interval100Button->click();
        QVERIFY(!dlg->customIntervalEdit->isEnabled());
        dlg->saveButton->click();
        const Stored s = stored(f);
        QVERIFY(s.enabled);
        QCOMPARE(s.id, QStringLiteral("DEV02"));
        QCOMPARE(s.path, QStringLiteral("https://platform.example/upload"));
        QCOMPARE(s.interval, 100);
        QCOMPARE(f.collector->cloudSettings().Cloud_DeviceID, QStringLiteral("DEV02"));
        QCOMPARE(f.collector->cloudSettings().Cloud_Path, QStringLiteral("https://platform.example/upload"));
        QVERIFY(f.collector->cloud().tickTimer().isActive());
        QCOMPARE(f.view.panels.value(1), QStringLiteral("DeviceID: DEV02"));
        QCOMPARE(f.view.panels.value(2), QStringLiteral("Enabled"));
        QVERIFY(dlg->saveButton->isHidden());
        QVERIFY(dlg->isVisible()); // saving does not close the dialog
        f.collector->cloud().setTicking(false);
    }

    void untickingStoresFalseAndStopsTheTimer() {
        CloudFixture f;
        configure(f, true, QStringLiteral("DEV01"), 25);
        QVERIFY(f.addRows(25));
        f.ticks(3); // 0, 1, 2: the next tick posts
        QCOMPARE(f.cloud().stage(), 4);
        f.collector->cloud().setTicking(true);
        auto dlg = open(f);
        dlg->platformEnabledBox->click();
        QVERIFY(!dlg->deviceIdEdit->isEnabled());
        QCOMPARE(dlg->deviceIdEdit->text(), QStringLiteral("DEV01"));
        dlg->saveButton->click();
        QVERIFY(!stored(f).enabled);
        QCOMPARE(stored(f).id, QStringLiteral("DEV01"));
        QVERIFY(!f.collector->cloudSettings().Tevrin_Cloud);
        QVERIFY(!f.collector->cloud().tickTimer().isActive());
        QCOMPARE(f.view.panels.value(2), QStringLiteral("Disabled"));
        QCOMPARE(f.cloud().stage(), 4); // the machine keeps its stage
    }

    void missingOrUnsafeDeviceIdsAreRefused_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << ""
                               << "Missing Device ID";
        QTest::newRow("blanks only") << " \t "
                                     << "Missing Device ID";
        QTest::newRow("separator") << "site/1"
                                   << "";
        QTest::newRow("parent folder") << ".."
                                       << "";
        QTest::newRow("star") << "dev*"
                              << "";
        QTest::newRow("control character") << QStringLiteral("de\x01v") << "";
        QTest::newRow("too long for a file name") << QString(231, QLatin1Char('x')) << "";
    }
    void missingOrUnsafeDeviceIdsAreRefused() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        CloudFixture f;
        configure(f, true, QStringLiteral("DEV01"), 25);
        auto dlg = open(f);
        dlg->deviceIdEdit->setText(typed);
        dlg->saveButton->click();
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Warning);
        if (!message.isEmpty())
            QCOMPARE(f.messages.shown[0].text, message);
        else
            QVERIFY(f.messages.shown[0].text.contains(QStringLiteral("Device ID")));
        if (typed.size() > 200)
            QVERIFY2(
                f.messages.shown[0].text.contains(QStringLiteral("file name would be 256 characters long")),
                qPrintable(f.messages.shown[0].text));
        QVERIFY(dlg->saveButton->isVisible());
        QCOMPARE(stored(f).id, QString());
        QCOMPARE(f.collector->cloudSettings().Cloud_DeviceID, QStringLiteral("DEV01"));
    }

    void retickingReplacesTypedTextWithTheValuesInUse() {
        CloudFixture f;
        configure(f, true, QStringLiteral("DEV01"), 25);
        auto dlg = open(f);
        dlg->deviceIdEdit->setText(QStringLiteral("TYPED"));
        dlg->platformEnabledBox->click();
        dlg->platformEnabledBox->click();
        QCOMPARE(dlg->deviceIdEdit->text(), QStringLiteral("DEV01"));
    }

    void aFailedSaveTellsTheOperatorAndChangesNothing() {
        CloudFixture f;
        configure(f, false, QStringLiteral("DEV01"), 25);
        QSqlQuery q(f.collector->db().handle());
        QVERIFY(q.exec(QStringLiteral("DROP TABLE System_Table")));
        auto dlg = open(f);
        dlg->platformEnabledBox->click();
        dlg->deviceIdEdit->setText(QStringLiteral("DEV02"));
        const auto panelsShown = f.view.panelHistory.size();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("btnSaveClick")));
        dlg->saveButton->click();
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Error);
        QVERIFY2(
            f.messages.shown[0].text.startsWith(QStringLiteral("The platform settings could not be saved: ")),
            qPrintable(f.messages.shown[0].text));
        QCOMPARE(f.collector->cloudSettings().Cloud_DeviceID, QStringLiteral("DEV01"));
        QVERIFY(!f.collector->cloudSettings().Tevrin_Cloud);
        QVERIFY(!f.collector->cloud().tickTimer().isActive());
        QCOMPARE(f.view.panelHistory.size(), panelsShown); // the panels keep showing the values in use
        QVERIFY(dlg->saveButton->isVisible());             // nothing was stored: Save stays offered
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 701")), 0);
    }
};

QTEST_MAIN(tst_PlatformSetup)
#include "tst_platformsetup.moc"
