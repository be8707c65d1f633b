#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// A PABX of the test's own on 127.0.0.1: the collector calls it, and it
// sends numbered call-record lines (CR LF ended) at a steady rate on the
// latest connection. For every line it notes when the collector's system
// had acknowledged its last byte (sampled every two milliseconds, from the
// bytes still unacknowledged in this side's socket), so that a test can say
// which lines had reached the collector by a given moment. Runs in the test's
// event loop.
class TestExchange : public QObject {
public:
    struct Line {
        qint64 sequence = 0;
        QByteArray text; // without the line end
        int connection = 0;
        qint64 endOffset = 0;  // bytes of its connection up to and with this line
        qint64 ackedAtMs = -1; // on clock(); -1: not acknowledged (yet)
    };

    TestExchange();
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    // Lines a second; 0 stops sending (the connection stays).
    void setRate(int linesPerSecond);
    // Milliseconds since the exchange was made: the time base of ackedAtMs.
    qint64 now() const { return m_clock.elapsed(); }
    int connections() const { return m_connections; }
    bool connected() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }
    const QList<Line>& lines() const { return m_lines; }
    // Lines acknowledged before the moment ms (on now()).
    QSet<QByteArray> ackedBefore(qint64 ms) const;
    // Every line written on the latest connection is acknowledged.
    bool allAcked() const;
    // The sequence number in a stored or posted record (-1 when none).
    static qint64 sequenceOf(const QByteArray& text);

private:
    void onNewConnection();
    void writeSome();
    void sample();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QTimer m_write;
    QTimer m_sampler;
    QElapsedTimer m_clock;
    QList<Line> m_lines;
    int m_connections = 0;
    qint64 m_written = 0; // bytes handed to the socket on the latest connection
    qint64 m_sequence = 0;
    qsizetype m_firstUnacked = 0; // index into m_lines
    double m_rate = 0;
    double m_owed = 0;
    qint64 m_lastWriteMs = 0;
};
