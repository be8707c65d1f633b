#pragma once

#include <QtGlobal>

// What the links need of a TCP socket that Qt does not offer: the receive
// buffer of a listening socket (so that every connection it takes has a small
// window from its handshake on), half a close, and the bytes the system
// still holds for a socket. Each takes the socket's descriptor.
namespace TcpSockets {
// Sets the socket's receive buffer (SO_RCVBUF) to bytes; true when set.
bool setReceiveBuffer(qintptr descriptor, int bytes);
// The receive buffer the system gives the socket (-1 when unknown).
int receiveBuffer(qintptr descriptor);
// Ends the sending direction only (the peer reads the end of the stream)
// while receiving goes on; true when done.
bool shutdownSending(qintptr descriptor);
// Bytes the system holds for the socket that have not been read (0 when
// unknown).
qint64 unreadBytes(qintptr descriptor);
} // namespace TcpSockets
