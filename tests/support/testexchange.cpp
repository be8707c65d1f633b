/*
 * Writes generated call-record lines to the latest TCP client and stamps each line when the peer's
 * system has acknowledged its bytes. A 5 ms timer sends the lines owed at the set rate. A 2 ms
 * sampler, and each disconnect or error, reads the kernel's unacknowledged count and moves
 * m_firstUnacked forward. Each line keeps its connection number and its byte end offset, so a new
 * connection restarts the byte count, and lines of older connections are never stamped after that.
 */
#include "support/testexchange.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

TestExchange::TestExchange() {
    m_clock.start();
    m_write.setInterval(5);
    connect(&m_write, &QTimer::timeout, this, &TestExchange::writeSome);
    m_sampler.setInterval(2);
    connect(&m_sampler, &QTimer::timeout, this, &TestExchange::sample);
    connect(&m_server, &QTcpServer::newConnection, this, &TestExchange::onNewConnection);
}

bool TestExchange::listen() {
    if (!m_server.listen(QHostAddress::LocalHost))
        return false;
    m_sampler.start();
    return true;
}

void TestExchange::setRate(int linesPerSecond) {
    m_rate = linesPerSecond;
    m_owed = 0;
    // Resetting the owed lines and the last write time stops a rate change from paying out lines
    // for time spent at the old rate.
    m_lastWriteMs = now();
    if (m_rate > 0)
        m_write.start();
    else
        m_write.stop();
}

void TestExchange::onNewConnection() {
    while (QTcpSocket* next = m_server.nextPendingConnection()) {
        // The old socket is sampled once more before it is dropped, so lines it has had
        // acknowledged still get stamped.
        sample();
        if (m_socket) {
            // Disconnecting first stops the abort's disconnected and error signals from reaching
            // this object.
            m_socket->disconnect(this);
            m_socket->abort();
            m_socket->deleteLater();
        }
        m_socket = next;
        ++m_connections;
        m_written = 0;
        // Checking starts at the first line of the new connection; unstamped lines of older
        // connections stay at -1.
        m_firstUnacked = m_lines.size();
        // A closed connection gets its last look before it goes.
        connect(next, &QTcpSocket::disconnected, this, &TestExchange::sample);
        connect(next, &QTcpSocket::errorOccurred, this, &TestExchange::sample);
    }
}

void TestExchange::writeSome() {
    const qint64 t = now();
    // Lines owed grow by rate times elapsed seconds: at 200 lines a second, a 5 ms tick adds 1.0
    // line.
    m_owed += m_rate * double(t - m_lastWriteMs) / 1000.0;
    m_lastWriteMs = t;
    if (!connected()) {
        // While there is no connection, at most one line stays owed, so a reconnect does not bring
        // a burst of backlog.
        m_owed = std::min(m_owed, 1.0);
        return;
    }
    QByteArray out;
    while (m_owed >= 1.0) {
        m_owed -= 1.0;
        Line line;
        line.sequence = ++m_sequence;
        // The sequence number follows "EXCH" padded to eight digits, which sequenceOf reads back;
        // sequence 61 gives EXCH00000061, 0412000061, 00:00:01 and 0.61.
        line.text = QStringLiteral("13/12/26 08:00:00 EXCH%1 0201 T02 0412%2 00:00:%3 0.%4")
                        .arg(line.sequence, 8, 10, QLatin1Char('0'))
                        .arg(line.sequence % 1000000, 6, 10, QLatin1Char('0'))
                        .arg(line.sequence % 60, 2, 10, QLatin1Char('0'))
                        .arg(line.sequence % 100, 2, 10, QLatin1Char('0'))
                        .toLatin1();
        out += line.text + "\r\n";
        line.connection = m_connections;
        // The offset counts from the start of the connection and includes the lines batched before
        // this one: with m_written 100 and 62-byte lines, the first ends at 162 and the second at
        // 224.
        line.endOffset = m_written + out.size();
        m_lines.append(line);
    }
    if (out.isEmpty())
        return;
    m_written += out.size();
    m_socket->write(out);
    m_socket->flush();
}

void TestExchange::sample() {
    if (!m_socket || m_firstUnacked >= m_lines.size())
        return;
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0)
        return;
    int unacked = 0;
    if (::ioctl(int(fd), SIOCOUTQ, &unacked) != 0)
        return;
    // Bytes the peer's system has acknowledged: handed to this side's system
    // and no longer waiting there.
    const qint64 acked = m_written - m_socket->bytesToWrite() - unacked;
    const qint64 t = now();
    // Lines are stamped in order, and stamping stops at the first line that is not fully
    // acknowledged or belongs to an older connection.
    while (m_firstUnacked < m_lines.size() && m_lines[m_firstUnacked].connection == m_connections &&
           m_lines[m_firstUnacked].endOffset <= acked)
        m_lines[m_firstUnacked++].ackedAtMs = t;
}

QSet<QByteArray> TestExchange::ackedBefore(qint64 ms) const {
    QSet<QByteArray> out;
    for (const Line& line : m_lines)
        if (line.ackedAtMs >= 0 && line.ackedAtMs < ms)
            out.insert(line.text);
    return out;
}

bool TestExchange::allAcked() const {
    return m_firstUnacked >= m_lines.size();
}

qint64 TestExchange::sequenceOf(const QByteArray& text) {
    const qsizetype at = text.indexOf("EXCH");
    if (at < 0)
        return -1;
    bool ok = false;
    // Only the eight characters after "EXCH" are read: "EXCH00000042" gives 42, and characters
    // that are not digits give -1.
    const qint64 seq = text.mid(at + 4, 8).toLongLong(&ok);
    return ok ? seq : -1;
}
