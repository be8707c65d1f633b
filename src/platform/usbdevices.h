#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QSocketNotifier;

// Serial devices (ttys) arriving and leaving, as the system's device manager
// reports them (udev on Linux), each with the properties the manager knows.
class SerialDeviceEvents : public QObject {
    Q_OBJECT
public:
    using Properties = QHash<QString, QString>;
    struct Event {
        QString action; // "add", "remove", or another of the manager's words
        Properties properties;
        QString devNode; // the device's file, as /dev/ttyUSB0
    };
    enum class Start { Listening, NoDeviceManager, CannotListen };

    explicit SerialDeviceEvents(QObject* parent = nullptr);
    ~SerialDeviceEvents() override;

    // Begins listening; what came of it. Called once.
    Start start();
    bool isListening() const;
    // The next event that waits, if any.
    std::optional<Event> next();

signals:
    // Events wait to be taken with next().
    void eventsWaiting();

private:
    struct Monitor;
    std::unique_ptr<Monitor> m_monitor;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
