#pragma once

// Frames as the device-link tests build and read them.

#include "devicelink/orvelframe.h"

#include <QByteArray>
#include <QList>

inline QByteArray frame(quint8 code, const QByteArray& payload = {}) {
    return Orvel::BuildFrame(code, payload);
}

// Takes the whole frames at the front of bytes out of it, in order; what
// is left is the start of a frame still to come, or not a frame at all.
inline QList<QByteArray> takeWholeFrames(QByteArray& bytes) {
    QList<QByteArray> out;
    while (bytes.size() >= 5 && bytes.at(0) == Orvel::StartByte) {
        const int n = static_cast<quint8>(bytes.at(1)) * 256 + static_cast<quint8>(bytes.at(2));
        if (bytes.size() < n + 5)
            break;
        out << bytes.left(n + 5);
        bytes.remove(0, n + 5);
    }
    return out;
}
