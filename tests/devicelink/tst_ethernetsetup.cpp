// Ethernet Setup: what the dialog shows from the stored settings and from the
// device's own report, which LAN parameter commands Apply queues for each
// model (byte for byte), what it stores, what it refuses to send, when Apply
// shows, the logon password field and the Ping Test.

#include "app/collector.h"
#include "devicelink/devicelink.h"
#include "support/collectorfixture.h"
#include "support/fakes.h"
#include "support/settingsedits.h"
#include "support/testenv.h"
#include "ui/ipaddressedit.h"
#include "ui/setup/ethernetsetupdialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// This frame is expected last in the queue after every Apply, even when no LAN parameter frames
// come before it.
const QByteArray kSettingsRequest = QByteArray::fromHex("60000082E2");

// A LAN parameter frame worked out here, independently of the link's builder:
// 0x60, length (two bytes, big-endian), code, value, XOR of all before.
QByteArray lanFrame(quint8 code, const QByteArray& value) {
    // The frame holds the start byte, the value length as a high byte then a low byte, the code,
    // the value, and finally an XOR taken over every byte before it.
    QByteArray f;
    f.append(char(0x60));
    f.append(char((value.size() >> 8) & 0xFF));
    f.append(char(value.size() & 0xFF));
    f.append(char(code));
    f.append(value);
    // For an empty value both length bytes are zero, so the check byte is just 0x60 XOR code.
    char x = 0;
    for (char b : f)
        x = char(x ^ b);
    f.append(x);
    return f;
}

// Every log line of one test, of every category.
class LogRecorder {
public:
    // For its lifetime the recorder is Qt's message handler; it keeps every message with its
    // category and passes each one on to the handler it replaced.
    LogRecorder() {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogRecorder::handler);
    }
    // Putting the previous handler back and clearing the pointer stops the recording when the
    // test's recorder goes out of scope.
    ~LogRecorder() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    // Only messages of the error-log category are returned, in the order they were logged.
    QStringList errorLog() const {
        QStringList out;
        for (const auto& [category, text] : lines)
            if (category == QLatin1String("tevrin.errorlog"))
                out << text;
        return out;
    }
    // Every category is searched, so a secret that reached any log line is found.
    bool anyContains(const QString& needle) const {
        for (const auto& [category, text] : lines)
            if (text.contains(needle))
                return true;
        return false;
    }
    QList<std::pair<QString, QString>> lines;

private:
    // The category may be null, in which case it is stored as empty text.
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (s_current)
            s_current->lines.append({QString::fromLatin1(context.category ? context.category : ""), message});
        if (s_current && s_current->m_previous)
            s_current->m_previous(type, context, message);
    }
    // The handler is a plain function, so this static pointer is how it finds the recorder
    // currently installed.
    static inline LogRecorder* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

struct Fixture : CollectorFixture<> {
    // These are the stored values that fixtureFrame repeats byte for byte: static addressing
    // (ETH_DHCP 0), ETH_Type 1 and no logon password.
    Fixture() {
        editEthernetSettings(c, [](EthernetRecord& e) {
            e.ETH_LocalIP = QStringLiteral("192.168.1.100");
            e.ETH_LocalPort = QStringLiteral("16010");
            e.ETH_PabxIP = QStringLiteral("192.168.1.101");
            e.ETH_PabxPort = QStringLiteral("16005");
            e.ETH_Subnet = QStringLiteral("255.255.255.0");
            e.ETH_Gateway = QStringLiteral("192.168.1.1");
            e.ETH_Type = 1;
            e.ETH_DHCP = 0;
            e.SMDRAuthenticate = false;
            e.SMDRPassword.clear();
        });
    }
    // The commands waiting in the session's transmit queue, which is where Apply puts its frames.
    QList<QByteArray> queued() { return c.link().session().snapshot().queued; }
    // What the device says of itself, as its replies carry it.
    void deviceReplies(quint8 code, const QByteArray& payload) {
        // The payload goes through the session's reply decoder as if the device had sent it under
        // that code.
        c.link().session().Process_Orvel_Reply(Orvel::CodeText(code), payload);
    }
    // A status reply naming the model ("QXD-9003" is identified as QXD_9003).
    void deviceModel(const QString& model) {
        // An empty model sends nothing, standing for a device that has not yet answered a status
        // request.
        if (!model.isEmpty())
            deviceReplies(Orvel::StatusRequest, "ID " + model.toLatin1().replace('-', '_'));
    }
    // Reads one column of the first SystemConfig row; if the query fails or there is no row, it
    // returns a null QVariant, which reads as empty text.
    QVariant stored(const QString& column) {
        QSqlQuery q(c.db().handle());
        if (!q.exec(QStringLiteral("SELECT %1 FROM SystemConfig").arg(column)) || !q.next())
            return {};
        return q.value(0);
    }
};

// The frames of the fixture's settings, by type.
QByteArray fixtureFrame(int type) {
    // Types 0 to 8 stand for ETH_Type, the PABX address, the local address, the PABX port, the
    // local port, the subnet mask, ETH_DHCP, the gateway and the logon password, in the order
    // Apply is expected to queue them.
    switch (type) {
    case 0:
        return lanFrame(0x93, "1");
    case 1:
        return lanFrame(0x95, "192.168.1.101");
    case 2:
        return lanFrame(0x96, "192.168.1.100");
    case 3:
        return lanFrame(0x97, "16005");
    case 4:
        return lanFrame(0x98, "16010");
    case 5:
        return lanFrame(0x99, "255.255.255.0");
    case 6:
        return lanFrame(0x9A, "0");
    case 7:
        return lanFrame(0x9B, "192.168.1.1");
    case 8:
        return lanFrame(0xA0, "");
    default:
        return {};
    }
}

} // namespace

class TestEthernetSetup : public QObject {
    Q_OBJECT

private slots:
    void frameHelperMatchesKnownFrames();
    void applyQueuesByModel_data();
    void applyQueuesByModel();
    void applyStoresTheSettingsWhateverTheModel();
    void model9003HidesThePabxFields();
    void showsTheStoredSettings();
    void deviceReportWinsWhereItHasValues_data();
    void deviceReportWinsWhereItHasValues();
    void valuesThatCannotWorkAreRefusedBeforeAnythingIsSent_data();
    void valuesThatCannotWorkAreRefusedBeforeAnythingIsSent();
    void dhcpModeSendsTheDevicesZeroAddresses();
    void passwordIsSentMaskedAndNeverLogged();
    void logonAuthenticationShowsAUsablePasswordField();
    void failedStoreIsLoggedShownAndSendsNothing();
    void pingTestTellsWhetherTheDeviceAnswers();
    void tabbingIntoAnAddressShowsApply();
    void changesThatShowApply();
};

// Comparing lanFrame with two frames written out by hand means the expected queues below do not
// rest on lanFrame alone.
void TestEthernetSetup::frameHelperMatchesKnownFrames() {
    QCOMPARE(lanFrame(0xA0, ""), QByteArray::fromHex("600000A0C0"));
    QCOMPARE(lanFrame(0x98, ""), QByteArray::fromHex("60000098F8"));
}

// The first model gets all nine parameter frames; the second gets neither the type frame nor the
// password frame; with no status reply, or with any other model, only the settings request is
// queued.
void TestEthernetSetup::applyQueuesByModel_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QList<int>>("types");
    QTest::newRow("QXD-9001") << "QXD-9001" << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8};
    QTest::newRow("QXD-9003") << "QXD-9003" << QList<int>{1, 2, 3, 4, 5, 6, 7};
    QTest::newRow("no status reply yet") << "" << QList<int>{};
    QTest::newRow("other model") << "QXD-9002" << QList<int>{};
}

void TestEthernetSetup::applyQueuesByModel() {
    QFETCH(QString, model);
    QFETCH(QList<int>, types);
    Fixture f;
    f.deviceModel(model);
    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    // The fixture is already static, yet this click alone is enough to show Apply.
    dlg.staticAddressButton->click();
    QVERIFY(dlg.applyButton->isVisible());
    dlg.applyButton->click();

    QList<QByteArray> expected;
    for (int type : types)
        expected << fixtureFrame(type);
    expected << kSettingsRequest;
    QCOMPARE(f.queued(), expected);
    // After a successful Apply the button hides, because nothing is left to apply.
    QVERIFY(!dlg.applyButton->isVisible());
    // The dialog stays open after Apply.
    QVERIFY(dlg.isVisible());
}

// No model is reported here, so no parameter frames go out, but every field is still stored.
void TestEthernetSetup::applyStoresTheSettingsWhateverTheModel() {
    Fixture f;
    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    dlg.deviceAddressEdit->setText(QStringLiteral("10.1.2.3"));
    dlg.devicePortEdit->setText(QStringLiteral("4001"));
    dlg.pabxAddressEdit->setText(QStringLiteral("10.1.2.4"));
    dlg.pabxPortEdit->setText(QStringLiteral("4002"));
    dlg.subnetMaskEdit->setText(QStringLiteral("255.255.0.0"));
    dlg.gatewayEdit->setText(QStringLiteral("10.1.0.1"));
    dlg.dhcpButton->click();
    // The server button stands for ETH_Type 0, and the DHCP button for ETH_DHCP 1.
    dlg.deviceServerButton->click();
    dlg.applyButton->click();

    QCOMPARE(f.queued(), QList<QByteArray>{kSettingsRequest});
    QCOMPARE(f.stored(QStringLiteral("ETH_LocalIP")).toString(), QStringLiteral("10.1.2.3"));
    QCOMPARE(f.stored(QStringLiteral("ETH_LocalPort")).toString(), QStringLiteral("4001"));
    QCOMPARE(f.stored(QStringLiteral("ETH_PabxIP")).toString(), QStringLiteral("10.1.2.4"));
    QCOMPARE(f.stored(QStringLiteral("ETH_PabxPort")).toString(), QStringLiteral("4002"));
    QCOMPARE(f.stored(QStringLiteral("ETH_Subnet")).toString(), QStringLiteral("255.255.0.0"));
    QCOMPARE(f.stored(QStringLiteral("ETH_Gateway")).toString(), QStringLiteral("10.1.0.1"));
    QCOMPARE(f.stored(QStringLiteral("ETH_Type")).toInt(), 0);
    QCOMPARE(f.stored(QStringLiteral("ETH_DHCP")).toInt(), 1);
    QCOMPARE(f.stored(QStringLiteral("SMDRAuthenticate")).toInt(), 0);
    QCOMPARE(f.stored(QStringLiteral("SMDRPassword")).toString(), QString());
    // The settings record in memory takes the new values along with the table.
    const EthernetRecord& e = f.c.ethernetSettings();
    QCOMPARE(e.ETH_LocalIP, QStringLiteral("10.1.2.3"));
    QCOMPARE(e.ETH_PabxPort, QStringLiteral("4002"));
    QCOMPARE(e.ETH_Type, 0);
    QCOMPARE(e.ETH_DHCP, 1);
}

void TestEthernetSetup::model9003HidesThePabxFields() {
    Fixture f;
    f.deviceModel(QStringLiteral("QXD-9003"));
    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    QVERIFY(dlg.pabxAddressEdit->isHidden());
    QVERIFY(dlg.pabxPortEdit->isHidden());
    QVERIFY(dlg.pabxAddressCaption->isHidden());
    QVERIFY(dlg.pabxPortCaption->isHidden());
    QVERIFY(dlg.deviceAddressEdit->isVisible());

    // A second fixture is needed because the model comes from the session's replies, which cannot
    // be taken back.
    Fixture g;
    g.deviceModel(QStringLiteral("QXD-9001"));
    EthernetSetupDialog other(g.c.api());
    other.show();
    QVERIFY(other.pabxAddressEdit->isVisible());
    QVERIFY(other.pabxPortCaption->isVisible());
}

void TestEthernetSetup::showsTheStoredSettings() {
    // ETH_Type 0 shows as the server button and ETH_DHCP 1 as the DHCP button.
    Fixture f;
    editEthernetSettings(f.c, [](EthernetRecord& e) {
        e.ETH_Type = 0;
        e.ETH_DHCP = 1;
    });
    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Tevrin Cloud Parser  Ethernet TCP/IP Settings"));
    QCOMPARE(dlg.deviceAddressEdit->Text(), QStringLiteral("192.168.1.100"));
    QCOMPARE(dlg.devicePortEdit->text(), QStringLiteral("16010"));
    QCOMPARE(dlg.pabxAddressEdit->Text(), QStringLiteral("192.168.1.101"));
    QCOMPARE(dlg.pabxPortEdit->text(), QStringLiteral("16005"));
    QCOMPARE(dlg.subnetMaskEdit->Text(), QStringLiteral("255.255.255.0"));
    QCOMPARE(dlg.gatewayEdit->Text(), QStringLiteral("192.168.1.1"));
    QVERIFY(dlg.deviceServerButton->isChecked());
    QVERIFY(dlg.dhcpButton->isChecked());
    QVERIFY(!dlg.smdrSecureBox->isChecked());
    QVERIFY(dlg.smdrPasswordEdit->isHidden());
    QVERIFY(!dlg.applyButton->isVisible());
}

// Mode "1" is DHCP and "0" is static; with an empty mode the report's address and mask are
// ignored, but its port and PABX address are still taken.
void TestEthernetSetup::deviceReportWinsWhereItHasValues_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reportIp");
    QTest::addColumn<QString>("shownIp");
    QTest::addColumn<bool>("dhcpChecked");
    // DHCP with no address reported: the stored address stays, the mode follows the device.
    QTest::newRow("DHCP, empty DHCP_IP") << "1"
                                         << ""
                                         << "192.168.1.100" << true;
    QTest::newRow("DHCP with an address") << "1"
                                          << "10.9.8.7"
                                          << "10.9.8.7" << true;
    QTest::newRow("static with an address") << "0"
                                            << "10.9.8.6"
                                            << "10.9.8.6" << false;
    QTest::newRow("no report") << ""
                               << "10.9.8.5"
                               << "192.168.1.100" << false;
}

void TestEthernetSetup::deviceReportWinsWhereItHasValues() {
    QFETCH(QString, mode);
    QFETCH(QString, reportIp);
    QFETCH(QString, shownIp);
    QFETCH(bool, dhcpChecked);
    Fixture f;
    // The PABX port is not reported: the stored port stays.
    const QByteArray address = reportIp.toLatin1();
    // The reply carries the DHCP fields in DHCP mode and the LOCAL fields otherwise; it always
    // adds the port and the PABX address, and never a gateway, so the stored gateway stays.
    f.deviceReplies(Orvel::SettingsRequest,
                    "DHCP_ENABLE " + mode.toLatin1() + "," +
                        (mode == QLatin1String("1") ? "DHCP_IP " + address + ",DHCP_SUBNET_MASK 255.255.0.0"
                                                    : "LOCAL_IP " + address + ",SUBNET_MASK 255.255.0.0") +
                        ",LOCAL_PORT 5001,PABX_IP 10.0.0.9");

    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    QCOMPARE(dlg.deviceAddressEdit->Text(), shownIp);
    QCOMPARE(dlg.dhcpButton->isChecked(), dhcpChecked);
    QCOMPARE(dlg.staticAddressButton->isChecked(), !dhcpChecked);
    QCOMPARE(dlg.subnetMaskEdit->Text(),
             mode.isEmpty() ? QStringLiteral("255.255.255.0") : QStringLiteral("255.255.0.0"));
    QCOMPARE(dlg.gatewayEdit->Text(), QStringLiteral("192.168.1.1"));
    // Port and PABX address are taken whatever the mode.
    QCOMPARE(dlg.devicePortEdit->text(), QStringLiteral("5001"));
    QCOMPARE(dlg.pabxAddressEdit->Text(), QStringLiteral("10.0.0.9"));
    QCOMPARE(dlg.pabxPortEdit->text(), QStringLiteral("16005"));
    // Values taken from the device's report do not count as a change, so Apply stays hidden.
    QVERIFY(!dlg.applyButton->isVisible());
}

void TestEthernetSetup::valuesThatCannotWorkAreRefusedBeforeAnythingIsSent_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    // The expected message is the field's caption followed by one of these two rules; an empty
    // port is refused like one out of range.
    const QString port = QStringLiteral(": enter a port number from 1 to 65535.");
    const QString address = QStringLiteral(": enter an address other than 0.0.0.0.");
    QTest::newRow("QXD port 70000") << "ovcLocalPort"
                                    << "70000" << QStringLiteral("QXD Port") + port;
    QTest::newRow("QXD port 0") << "ovcLocalPort"
                                << "0" << QStringLiteral("QXD Port") + port;
    QTest::newRow("QXD port empty") << "ovcLocalPort"
                                    << "" << QStringLiteral("QXD Port") + port;
    QTest::newRow("PABX port 65536") << "ovcPabxPort"
                                     << "65536" << QStringLiteral("PABX Port") + port;
    QTest::newRow("static address 0.0.0.0") << "edtBufferIP"
                                            << "0.0.0.0" << QStringLiteral("QXD IP Address") + address;
    QTest::newRow("static mask 0.0.0.0") << "edtSubnetMask"
                                         << "0.0.0.0" << QStringLiteral("QXD Subnet Mask") + address;
    QTest::newRow("static gateway 0.0.0.0") << "edtGateway"
                                            << "0.0.0.0" << QStringLiteral("QXD Default Gateway") + address;
}

void TestEthernetSetup::valuesThatCannotWorkAreRefusedBeforeAnythingIsSent() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    Fixture f;
    f.deviceModel(QStringLiteral("QXD-9001"));
    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    // The address fields are IpAddressEdit widgets and the port fields plain QLineEdit widgets,
    // both found by object name.
    if (auto* edit = dlg.findChild<IpAddressEdit*>(field))
        edit->setText(value);
    else
        dlg.findChild<QLineEdit*>(field)->setText(value);
    // Static mode is chosen because that is where the zero-address checks apply; DHCP mode sends
    // zero addresses unchanged.
    dlg.staticAddressButton->click();
    dlg.applyButton->click();

    // Exactly one message is shown, for the first refused value.
    QCOMPARE(f.msgs.texts(), QStringList{message});
    QVERIFY(f.queued().isEmpty());
    // Stored settings and record unchanged; Apply stays for the correction.
    QCOMPARE(f.stored(QStringLiteral("ETH_LocalPort")).toString(), QString());
    QCOMPARE(f.c.ethernetSettings().ETH_LocalPort, QStringLiteral("16010"));
    QCOMPARE(f.c.ethernetSettings().ETH_LocalIP, QStringLiteral("192.168.1.100"));
    QVERIFY(dlg.applyButton->isVisible());
}

void TestEthernetSetup::dhcpModeSendsTheDevicesZeroAddresses() {
    // A DHCP device reports 0.0.0.0 as its static values: in DHCP mode they
    // are not the addresses it uses, and they go back as they came.
    Fixture f;
    f.deviceModel(QStringLiteral("QXD-9003"));
    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    dlg.deviceAddressEdit->setText(QStringLiteral("0.0.0.0"));
    dlg.gatewayEdit->setText(QStringLiteral("0.0.0.0"));
    dlg.dhcpButton->click();
    dlg.applyButton->click();
    QVERIFY(f.msgs.texts().isEmpty());
    const QList<QByteArray> sent = f.queued();
    // For this model that makes seven parameter frames plus the settings request; with no type
    // frame, index 1 is the local address frame.
    QCOMPARE(sent.size(), 8);
    QCOMPARE(sent.at(1), lanFrame(0x96, "0.0.0.0"));
    QCOMPARE(f.stored(QStringLiteral("ETH_DHCP")).toInt(), 1);
}

void TestEthernetSetup::passwordIsSentMaskedAndNeverLogged() {
    Fixture f;
    // The quote and the semicolon check that the password reaches storage unaltered.
    const QString secret = QStringLiteral("Pw7'x;");
    editEthernetSettings(f.c, [&](EthernetRecord& e) {
        e.SMDRAuthenticate = true;
        e.SMDRPassword = secret;
    });
    f.deviceModel(QStringLiteral("QXD-9001"));
    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    QVERIFY(dlg.smdrSecureBox->isChecked());
    QCOMPARE(dlg.smdrPasswordEdit->echoMode(), QLineEdit::Password);
    // The field takes at most 8 characters, the same limit the width check below measures against.
    QCOMPARE(dlg.smdrPasswordEdit->maxLength(), 8);
    QCOMPARE(dlg.smdrPasswordEdit->text(), secret);

    LogRecorder log;
    dlg.deviceClientButton->click();
    dlg.applyButton->click();
    const QList<QByteArray> sent = f.queued();
    // The first model gets nine parameter frames plus the request, and the password frame is at
    // index 8.
    QCOMPARE(sent.size(), 10);
    QCOMPARE(sent.at(8), lanFrame(0xA0, secret.toLatin1()));
    // A quote inside the password is stored as it is.
    QCOMPARE(f.stored(QStringLiteral("SMDRPassword")).toString(), secret);
    QCOMPARE(f.stored(QStringLiteral("SMDRAuthenticate")).toInt(), 1);
    // Every category of log line is searched, not only the error log.
    QVERIFY(!log.anyContains(secret));

    // Without the check box the password is cleared and an empty one is sent.
    dlg.smdrSecureBox->click();
    // Emptying the queue first makes index 8 refer to this Apply's frames and not to those of the
    // first Apply.
    f.c.link().session().Clear_TxCue();
    dlg.applyButton->click();
    QCOMPARE(f.queued().at(8), QByteArray::fromHex("600000A0C0"));
    QCOMPARE(f.stored(QStringLiteral("SMDRPassword")).toString(), QString());
    QVERIFY(!f.c.ethernetSettings().SMDRAuthenticate);
}

void TestEthernetSetup::logonAuthenticationShowsAUsablePasswordField() {
    Fixture f;
    f.deviceModel(QStringLiteral("QXD-9001"));
    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    QVERIFY(!dlg.smdrSecureBox->isChecked());
    QVERIFY(!dlg.smdrPasswordEdit->isVisible());
    QVERIFY(!dlg.applyButton->isVisible());

    dlg.smdrSecureBox->click();
    QVERIFY(dlg.smdrPasswordCaption->isVisible());
    QVERIFY(dlg.smdrPasswordEdit->isVisible());
    QVERIFY(dlg.smdrPasswordEdit->isEnabled());
    QCOMPARE(dlg.smdrPasswordCaption->text(), QStringLiteral("Password:"));
    QCOMPARE(dlg.smdrPasswordEdit->echoMode(), QLineEdit::Password);
    QVERIFY(dlg.applyButton->isVisible());
    // The label stands beside its field, not on it.
    QVERIFY(!dlg.smdrPasswordCaption->geometry().intersects(dlg.smdrPasswordEdit->geometry()));
    // Eight of the wide 'M' glyphs must fit in the field, matching its maximum length.
    QVERIFY(dlg.smdrPasswordEdit->width() >=
            dlg.smdrPasswordEdit->fontMetrics().horizontalAdvance(QString(8, u'M')));

    QTest::keyClicks(dlg.smdrPasswordEdit, QStringLiteral("S3cret"));
    dlg.applyButton->click();
    QCOMPARE(f.queued().at(8), lanFrame(0xA0, "S3cret"));
    QCOMPARE(f.stored(QStringLiteral("SMDRPassword")).toString(), QStringLiteral("S3cret"));

    // Unchecking hides the field again.
    dlg.smdrSecureBox->click();
    QVERIFY(!dlg.smdrPasswordEdit->isVisible());
    QVERIFY(dlg.applyButton->isVisible());
}

void TestEthernetSetup::failedStoreIsLoggedShownAndSendsNothing() {
    Fixture f;
    f.deviceModel(QStringLiteral("QXD-9003"));
    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    // Changing the port shows Apply, and with this model parameter frames would be queued if the
    // store succeeded.
    dlg.devicePortEdit->setText(QStringLiteral("7000"));
    QSqlQuery away(f.c.db().handle());
    // Renaming the table makes the dialog's UPDATE fail.
    QVERIFY(away.exec(QStringLiteral("ALTER TABLE SystemConfig RENAME TO SystemConfig_Away")));

    LogRecorder log;
    dlg.applyButton->click();
    // The failure writes exactly one error-log line, which starts with the form's name and ends
    // with the failed SQL text.
    QCOMPARE(log.errorLog().size(), 1);
    QVERIFY(log.errorLog().first().startsWith(QStringLiteral("frmSettingsLAN")));
    QVERIFY(log.errorLog().first().endsWith(
        QStringLiteral("SQL \"UPDATE SystemConfig SET\" Failed: Update_PABXParm_Settings")));
    QCOMPARE(f.msgs.shown.size(), size_t(1));
    QCOMPARE(f.msgs.shown.front().kind, OperatorMessages::Kind::Error);
    QVERIFY(
        f.msgs.shown.front().text.startsWith(QStringLiteral("The Ethernet settings could not be stored")));
    // The record in memory keeps what it had, and the device is sent nothing
    // that the collector would not remember.
    QCOMPARE(f.c.ethernetSettings().ETH_LocalPort, QStringLiteral("16010"));
    QVERIFY(f.queued().isEmpty());
    QVERIFY(dlg.applyButton->isVisible());
}

void TestEthernetSetup::pingTestTellsWhetherTheDeviceAnswers() {
    Fixture f;
    // listen() with no port picks a free one, so the test needs no fixed port.
    QTcpServer device;
    QVERIFY(device.listen(QHostAddress::LocalHost));
    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    QCOMPARE(dlg.pingButton->text(), QStringLiteral("Ping Test"));
    dlg.deviceAddressEdit->setText(QStringLiteral("127.0.0.1"));
    const QString port = QString::number(device.serverPort());
    dlg.devicePortEdit->setText(port);

    dlg.pingButton->click();
    // The button stays disabled until the attempt ends and a message is shown.
    QVERIFY(!dlg.pingButton->isEnabled());
    // The attempt completes asynchronously, so the test waits up to 10 s for the message.
    QTRY_COMPARE_WITH_TIMEOUT(f.msgs.shown.size(), size_t(1), 10000);
    QCOMPARE(f.msgs.shown.front().kind, OperatorMessages::Kind::Information);
    QCOMPARE(f.msgs.shown.front().text, QStringLiteral("The QXD at 127.0.0.1:%1 answers.").arg(port));
    QVERIFY(dlg.pingButton->isEnabled());

    // Nobody listening any more: the answer says so.
    device.close();
    // With the server closed, the connection is refused and the answer is a Warning that states
    // the reason.
    dlg.pingButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.msgs.shown.size(), size_t(2), 10000);
    QCOMPARE(f.msgs.shown.back().kind, OperatorMessages::Kind::Warning);
    QVERIFY(f.msgs.shown.back().text.startsWith(
        QStringLiteral("The QXD at 127.0.0.1:%1 does not answer: ").arg(port)));

    // An address that cannot be tried is refused before any attempt.
    dlg.deviceAddressEdit->setText(QStringLiteral("0.0.0.0"));
    dlg.pingButton->click();
    // This refusal is immediate, so no waiting is needed and the button is left enabled.
    QCOMPARE(f.msgs.shown.back().text,
             QStringLiteral("QXD IP Address: enter an address other than 0.0.0.0."));
    QVERIFY(dlg.pingButton->isEnabled());
    // Pinging sends nothing to the device link and stores nothing.
    QVERIFY(f.queued().isEmpty());
}

void TestEthernetSetup::tabbingIntoAnAddressShowsApply() {
    Fixture f;
    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    // Focus only moves within an active window, so the test waits for the dialog to become active.
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    dlg.devicePortEdit->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(dlg.devicePortEdit->hasFocus());
    QVERIFY(!dlg.applyButton->isVisible());

    QTest::keyClick(dlg.devicePortEdit, Qt::Key_Tab);
    // The focus lands on a child of the mask field, because an IpAddressEdit is built from several
    // inner fields.
    QTRY_VERIFY(dlg.subnetMaskEdit->isAncestorOf(QApplication::focusWidget()));
    QVERIFY(dlg.applyButton->isVisible());
    // Nothing was changed by tabbing.
    QCOMPARE(dlg.subnetMaskEdit->Text(), QStringLiteral("255.255.255.0"));
}

void TestEthernetSetup::changesThatShowApply() {
    Fixture f;
    EthernetSetupDialog dlg(f.c.api());
    dlg.show();
    QVERIFY(!dlg.applyButton->isVisible());
    dlg.pabxPortEdit->setText(QStringLiteral("16006"));
    QVERIFY(dlg.applyButton->isVisible());
    dlg.applyButton->click();
    QVERIFY(!dlg.applyButton->isVisible());
    // The fixture's ETH_Type 1 is not the server button, so this click is a real change and shows
    // Apply again.
    dlg.deviceServerButton->click();
    QVERIFY(dlg.applyButton->isVisible());
}

// The dialog needs a full widget application.
QTEST_MAIN(TestEthernetSetup)
#include "tst_ethernetsetup.moc"
