#pragma once

#include "devicelink/orvelframe.h"

#include <QByteArrayList>

// The commands waiting in a link's send queue, oldest first.
inline QList<QByteArray> queuedCommands(const OrvelTxCue& q) {
    QList<QByteArray> out;
    for (int i = q.ReadPos; i != q.WritePos; i = (i >= OrvelTxCue::TopPosition ? 0 : i + 1))
        out << q.slot(i);
    return out;
}
