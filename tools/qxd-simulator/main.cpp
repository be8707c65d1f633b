// qxd-simulator: a stand-in for the QXD call-record buffer device. It answers
// the ORVEL commands over TCP (a server on 127.0.0.1) and/or over a serial
// device path (for example one end of a socat pseudo-terminal pair).

#include "qxddevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

void say(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct OutputShape {
    int chunk = 0;         // bytes per write; 0 = a whole reply at once
    int chunkDelayMs = 10; // pause between chunks
    int noise = 0;         // noise bytes (never 0x60) before each reply
    int replyDelayMs = 0;  // pause before a reply starts
};

// One conversation over one byte stream (a TCP client or the serial port).
class Session : public QObject {
public:
    Session(QIODevice* io, QxdDevice& device, const OutputShape& shape, QObject* parent)
        : QObject(parent), m_io(io), m_device(device), m_shape(shape) {
        connect(io, &QIODevice::readyRead, this, &Session::onReadyRead);
        m_chunkTimer.setInterval(shape.chunkDelayMs);
        connect(&m_chunkTimer, &QTimer::timeout, this, &Session::writeChunk);
    }

private:
    void onReadyRead() {
        const QByteArray reply = m_device.feed(m_io->readAll());
        if (reply.isEmpty())
            return;
        if (m_shape.replyDelayMs > 0) {
            m_delayed += reply;
            QTimer::singleShot(m_shape.replyDelayMs, this, &Session::releaseDelayed);
        } else {
            enqueue(reply);
        }
    }
    void releaseDelayed() {
        const QByteArray reply = m_delayed;
        m_delayed.clear();
        if (!reply.isEmpty())
            enqueue(reply);
    }
    void enqueue(const QByteArray& reply) {
        QByteArray noise;
        for (int i = 0; i < m_shape.noise; ++i) {
            char c = static_cast<char>(QRandomGenerator::global()->bounded(256));
            noise.append(c == 0x60 ? '*' : c);
        }
        m_out += noise + reply;
        if (m_shape.chunk <= 0) {
            m_io->write(m_out);
            m_out.clear();
            return;
        }
        writeChunk();
        if (!m_out.isEmpty())
            m_chunkTimer.start();
    }
    void writeChunk() {
        if (m_out.isEmpty()) {
            m_chunkTimer.stop();
            return;
        }
        m_io->write(m_out.left(m_shape.chunk));
        m_out.remove(0, m_shape.chunk);
    }

    QPointer<QIODevice> m_io;
    QxdDevice& m_device;
    OutputShape m_shape;
    QByteArray m_out;
    QByteArray m_delayed;
    QTimer m_chunkTimer;
};

QList<QByteArray> generatedRecords(int count) {
    QList<QByteArray> out;
    const QDateTime base(QDate(2015, 12, 12), QTime(8, 0, 0));
    for (int i = 1; i <= count; ++i) {
        const QDateTime start = base.addSecs(i * 37);
        out << QStringLiteral("%1 %2 %3 %4 T%5 0412%6 00:%7:%8 %9")
                   .arg(start.toString(QStringLiteral("dd/MM/yy")),
                        start.toString(QStringLiteral("HH:mm:ss")))
                   .arg(i, 6, 10, QLatin1Char('0'))
                   .arg(200 + i % 50)
                   .arg(1 + i % 8, 2, 10, QLatin1Char('0'))
                   .arg(100000 + (i * 7919) % 900000)
                   .arg(i % 60, 2, 10, QLatin1Char('0'))
                   .arg((i * 13) % 60, 2, 10, QLatin1Char('0'))
                   .arg(QString::number((i % 40) * 0.05, 'f', 2))
                   .toLatin1();
    }
    return out;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qxd-simulator"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "A stand-in for the QXD call-record buffer device. It answers the ORVEL commands of the collector:\n"
        "  81 status request   -> 81 \"ID ..,VERSION ..,POWER ..,CHARGE NO,BAT_LEVEL ..,SD YES,RECORD "
        "n,PERCENTAGE ..\"\n"
        "  82 settings request -> 82 \"LOCATION ..,SERIAL_NUMBER ..,DATE_TIME dd/MM/yyyy "
        "HH:mm:ss,...,DHCP_GATEWAY ..\"\n"
        "  83 clear buffer     -> 83, the record store is emptied\n"
        "  85 next record      -> 85 with the next stored record (one per request), or 87 when none is left\n"
        "  88 set clock        -> 88, the device clock is set to DDMMYYhhmmss\n"
        "  93..9B, A0 LAN parameters -> the same code, the value becomes the new setting\n"
        "  anything else       -> an empty frame with the same code\n"
        "Listens for TCP clients with --port (0 picks a free port) and/or talks on a serial device with "
        "--serial.\n"
        "When ready it prints \"READY <port>\" (TCP) and \"READY SERIAL <path>\" on stdout; then one line "
        "per\n"
        "command (\"CMD 85\", \"RECORD 3 LEFT 7\", \"CLOCK ...\", \"LAN 95 192.168.1.101\", \"CLEARED n\", "
        "...),\n"
        "unless --quiet."));
    p.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"),
                                     QStringLiteral("TCP port to listen on (0: any free port)."),
                                     QStringLiteral("port"));
    const QCommandLineOption listenOpt(QStringLiteral("listen"),
                                       QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                       QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption serialOpt(QStringLiteral("serial"),
                                       QStringLiteral("Serial device path to talk on (e.g. a socat pty)."),
                                       QStringLiteral("path"));
    const QCommandLineOption baudOpt(QStringLiteral("baud"),
                                     QStringLiteral("Serial baud rate (default 9600)."),
                                     QStringLiteral("rate"), QStringLiteral("9600"));
    const QCommandLineOption recordsOpt(
        QStringLiteral("records"),
        QStringLiteral("File of records, one per line (bytes kept as they are; empty lines skipped)."),
        QStringLiteral("file"));
    const QCommandLineOption generateOpt(
        QStringLiteral("generate"), QStringLiteral("Generate N call records (after those of --records)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption announceOpt(
        QStringLiteral("announce-extra"),
        QStringLiteral("Add N to the RECORD count of the status reply (may be negative)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption modelOpt(QStringLiteral("model"),
                                      QStringLiteral("Value of the ID item (default QXD_9001)."),
                                      QStringLiteral("id"), QStringLiteral("QXD_9001"));
    const QCommandLineOption versionOpt(QStringLiteral("version-text"),
                                        QStringLiteral("Value of the VERSION item."), QStringLiteral("text"),
                                        QStringLiteral("2.1"));
    const QCommandLineOption powerOpt(QStringLiteral("power"),
                                      QStringLiteral("POWER item: AC, BATTERY, USB or INTERNAL."),
                                      QStringLiteral("source"), QStringLiteral("AC"));
    const QCommandLineOption offsetOpt(QStringLiteral("clock-offset"),
                                       QStringLiteral("Device clock minus PC clock, in seconds (default 0)."),
                                       QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption noClockOpt(QStringLiteral("no-clock"),
                                        QStringLiteral("Send DATE_TIME with an empty value."));
    const QCommandLineOption clockTextOpt(
        QStringLiteral("clock-text"),
        QStringLiteral("Send this DATE_TIME value as it is (until a set-clock command)."),
        QStringLiteral("text"));
    const QCommandLineOption localIpOpt(QStringLiteral("local-ip"), QStringLiteral("LOCAL_IP item."),
                                        QStringLiteral("ip"), QStringLiteral("192.168.1.50"));
    const QCommandLineOption localPortOpt(QStringLiteral("local-port"), QStringLiteral("LOCAL_PORT item."),
                                          QStringLiteral("port"), QStringLiteral("2101"));
    const QCommandLineOption pabxIpOpt(QStringLiteral("pabx-ip"), QStringLiteral("PABX_IP item."),
                                       QStringLiteral("ip"), QStringLiteral("192.168.1.20"));
    const QCommandLineOption pabxPortOpt(QStringLiteral("pabx-port"), QStringLiteral("PABX_PORT item."),
                                         QStringLiteral("port"), QStringLiteral("1752"));
    const QCommandLineOption subnetOpt(QStringLiteral("subnet"), QStringLiteral("SUBNET_MASK item."),
                                       QStringLiteral("mask"), QStringLiteral("255.255.255.0"));
    const QCommandLineOption gatewayOpt(QStringLiteral("gateway"), QStringLiteral("GATEWAY item."),
                                        QStringLiteral("ip"), QStringLiteral("192.168.1.1"));
    const QCommandLineOption dhcpOpt(QStringLiteral("dhcp"), QStringLiteral("DHCP_ENABLE item: 0 or 1."),
                                     QStringLiteral("0|1"), QStringLiteral("0"));
    const QCommandLineOption muteOpt(QStringLiteral("mute"), QStringLiteral("Answer nothing at all."));
    const QCommandLineOption ignoreOpt(
        QStringLiteral("ignore"),
        QStringLiteral("Leave these command codes unanswered (hex, comma separated, e.g. 85,81)."),
        QStringLiteral("codes"));
    const QCommandLineOption chunkOpt(QStringLiteral("chunk"),
                                      QStringLiteral("Send replies in pieces of N bytes."),
                                      QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption chunkDelayOpt(QStringLiteral("chunk-delay"),
                                           QStringLiteral("Milliseconds between pieces (default 10)."),
                                           QStringLiteral("ms"), QStringLiteral("10"));
    const QCommandLineOption noiseOpt(QStringLiteral("noise"),
                                      QStringLiteral("Send N random bytes (never 0x60) before each reply."),
                                      QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption delayOpt(QStringLiteral("reply-delay"),
                                      QStringLiteral("Milliseconds before each reply."), QStringLiteral("ms"),
                                      QStringLiteral("0"));
    const QCommandLineOption quietOpt(QStringLiteral("quiet"), QStringLiteral("Print only the READY lines."));
    for (const auto* o :
         {&portOpt,      &listenOpt,  &serialOpt,     &baudOpt,   &recordsOpt, &generateOpt,  &announceOpt,
          &modelOpt,     &versionOpt, &powerOpt,      &offsetOpt, &noClockOpt, &clockTextOpt, &localIpOpt,
          &localPortOpt, &pabxIpOpt,  &pabxPortOpt,   &subnetOpt, &gatewayOpt, &dhcpOpt,      &muteOpt,
          &ignoreOpt,    &chunkOpt,   &chunkDelayOpt, &noiseOpt,  &delayOpt,   &quietOpt})
        p.addOption(*o);
    p.process(app);

    if (!p.isSet(portOpt) && !p.isSet(serialOpt)) {
        std::fputs("qxd-simulator: give --port and/or --serial (see --help)\n", stderr);
        return 2;
    }

    QxdSettings settings;
    settings.id = p.value(modelOpt);
    settings.version = p.value(versionOpt);
    settings.power = p.value(powerOpt);
    settings.clockOffsetSecs = p.value(offsetOpt).toLongLong();
    settings.noClock = p.isSet(noClockOpt);
    settings.clockText = p.value(clockTextOpt);
    settings.announceExtra = p.value(announceOpt).toLongLong();
    settings.localIp = p.value(localIpOpt);
    settings.localPort = p.value(localPortOpt);
    settings.pabxIp = p.value(pabxIpOpt);
    settings.pabxPort = p.value(pabxPortOpt);
    settings.subnetMask = p.value(subnetOpt);
    settings.gateway = p.value(gatewayOpt);
    settings.dhcpEnable = p.value(dhcpOpt);
    settings.mute = p.isSet(muteOpt);
    for (const QString& code : p.value(ignoreOpt).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint c = code.trimmed().toUInt(&ok, 16);
        if (!ok || c > 255) {
            std::fprintf(stderr, "qxd-simulator: bad code in --ignore: %s\n", qPrintable(code));
            return 2;
        }
        settings.ignoredCodes << static_cast<quint8>(c);
    }

    QList<QByteArray> records;
    if (p.isSet(recordsOpt)) {
        QFile file(p.value(recordsOpt));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "qxd-simulator: cannot read %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(file.errorString()));
            return 2;
        }
        for (QByteArray line : file.readAll().split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                records << line;
        }
    }
    records += generatedRecords(p.value(generateOpt).toInt());

    OutputShape shape;
    shape.chunk = p.value(chunkOpt).toInt();
    shape.chunkDelayMs = p.value(chunkDelayOpt).toInt();
    shape.noise = p.value(noiseOpt).toInt();
    shape.replyDelayMs = p.value(delayOpt).toInt();

    const bool quiet = p.isSet(quietOpt);
    QxdDevice device(settings, records, [quiet](const QString& line) {
        if (!quiet)
            say(line);
    });

    std::unique_ptr<QSerialPort> serial;
    if (p.isSet(serialOpt)) {
        serial = std::make_unique<QSerialPort>(p.value(serialOpt));
        serial->setBaudRate(p.value(baudOpt).toInt());
        if (!serial->open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "qxd-simulator: cannot open %s: %s\n", qPrintable(p.value(serialOpt)),
                         qPrintable(serial->errorString()));
            return 1;
        }
        new Session(serial.get(), device, shape, &app);
        say(QStringLiteral("READY SERIAL %1").arg(p.value(serialOpt)));
    }

    QTcpServer server;
    if (p.isSet(portOpt)) {
        QObject::connect(&server, &QTcpServer::newConnection, &app, [&server, &device, shape]() {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                new Session(s, device, shape, s);
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        if (!server.listen(QHostAddress(p.value(listenOpt)),
                           static_cast<quint16>(p.value(portOpt).toUInt()))) {
            std::fprintf(stderr, "qxd-simulator: cannot listen: %s\n", qPrintable(server.errorString()));
            return 1;
        }
        say(QStringLiteral("READY %1").arg(server.serverPort()));
    }
    say(QStringLiteral("RECORDS %1").arg(records.size()));
    return app.exec();
}
