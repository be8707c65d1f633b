/*
 * Thin wrappers over POSIX socket calls on a descriptor Qt hands out; a negative descriptor or a
 * failed call yields false, -1 or 0 instead of an error.
 */
#include "platform/tcpsockets.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace TcpSockets {

bool setReceiveBuffer(qintptr descriptor, int bytes) {
    if (descriptor < 0)
        return false;
    return ::setsockopt(int(descriptor), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

int receiveBuffer(qintptr descriptor) {
    int bytes = 0;
    socklen_t length = sizeof bytes;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0)
        return -1;
    return bytes;
}

bool shutdownSending(qintptr descriptor) {
    return descriptor >= 0 && ::shutdown(int(descriptor), SHUT_WR) == 0;
}

qint64 unreadBytes(qintptr descriptor) {
    int waiting = 0;
    // FIONREAD fills an int, and a failure and an empty queue both give 0.
    if (descriptor < 0 || ::ioctl(int(descriptor), FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

} // namespace TcpSockets
