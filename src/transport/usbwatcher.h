#pragma once

#include <QObject>

// Watches for the buffer device's USB-serial adapter arriving and leaving.
class UsbWatcher : public QObject {
    Q_OBJECT
public:
    explicit UsbWatcher(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void OnUsbArrival(const QString& mfg, const QString& locationInformation, const QString& deviceDesc,
                      const QString& friendlyName);
    void OnUsbRemoval(const QString& mfg, const QString& locationInformation, const QString& deviceDesc,
                      const QString& friendlyName);
};
