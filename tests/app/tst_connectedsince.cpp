// "Connected since" is the moment a link connected, stamped by the link's
// own connect event: not the next status publication, and a reconnect
// between two publications moves it.

#include "app/statusformat.h"
#include "app/statusmonitor.h"
#include "devicelink/devicelink.h"
#include "support/collectorfixture.h"
#include "transport/pbxlink.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
QString since(Collector& c, const char* source) {
    c.monitor().tick();
    return c.monitor()
        .current()
        .value(QLatin1String(source))
        .toObject()
        .value(QStringLiteral("connectedSince"))
        .toString();
}
// As status.json writes a time: local, with its offset from UTC.
QString iso(const QDateTime& t) {
    return StatusFormat::isoTime(t);
}
} // namespace

class TstConnectedSince : public QObject {
    Q_OBJECT

private slots:
    void theDeviceLinkCountsFromItsConnectAndItsReconnect() {
        CollectorFixture<> f;
        QTcpServer device;
        QVERIFY(device.listen(QHostAddress::LocalHost));
        PCHostRecord rec = f.c.hostSettings();
        rec.Comm_Device = DeviceLink::DeviceTcp;
        rec.Host_Transport = 0;
        rec.HOST_ETH_Enabled = true;
        rec.HOST_ETHIp = QStringLiteral("127.0.0.1");
        rec.HOST_ETHPort = QString::number(device.serverPort());
        f.c.link().setReconnectPauses(std::chrono::milliseconds(50), std::chrono::milliseconds(50));
        QSignalSpy changes(&f.c.link(), &DeviceLink::connectionChanged);

        const QDateTime connectedAt = f.clock.now();
        f.c.applyHostSettings(rec);
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 10000);
        QVERIFY(device.waitForNewConnection(5000) || device.hasPendingConnections());
        QTcpSocket* peer = device.nextPendingConnection();
        QVERIFY(peer);
        // Published 4 s later: still the moment of the connect.
        f.clock.advanceMs(4000);
        QCOMPARE(since(f.c, "device"), iso(connectedAt));

        // The device drops the connection and it is made again within a
        // second, before the next publication.
        f.clock.advanceMs(1000);
        const QDateTime droppedAt = f.clock.now();
        peer->abort();
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 3, 10000);
        QCOMPARE(changes.at(1).at(0).toBool(), false);
        QCOMPARE(changes.at(2).at(0).toBool(), true);
        f.clock.advanceMs(500);
        QCOMPARE(since(f.c, "device"), iso(droppedAt));
    }

    void thePabxLinkCountsFromItsConnect() {
        CollectorFixture<> f;
        QTcpServer exchange;
        QVERIFY(exchange.listen(QHostAddress::LocalHost));
        PBXHostSettingsRecord pbx = f.c.pbxSettings();
        pbx.PBX_Communicate = true;
        pbx.PBX_IPAddress = QStringLiteral("127.0.0.1");
        pbx.PBX_Port = QString::number(exchange.serverPort());
        const QDateTime connectedAt = f.clock.now();
        f.c.applyPbxSettings(pbx);
        QTRY_VERIFY_WITH_TIMEOUT(f.c.pbx().isConnected(), 10000);
        f.clock.advanceMs(3000);
        QCOMPARE(since(f.c, "pabx"), iso(connectedAt));
    }
};

QTEST_GUILESS_MAIN(TstConnectedSince)
#include "tst_connectedsince.moc"
