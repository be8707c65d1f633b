#pragma once

#include "core/recordpattern.h"
#include "storage/recordsource.h"

#include "app/logtablereader.h"
#include "app/viewercontext.h"
#include "devicelink/devicelink.h"
#include "storage/hostsettingsstore.h"
#include "storage/records.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Collector;
class Clock;
class OperatorMessages;

// What the windows may ask of the collector and tell it, and nothing more:
// values and answers, never a live link or store. The settings records and
// the choices the setup dialogs edit are offered from here with it.
// Owned by the collector (Collector::api()) and gone before any of its parts.
//
// Settings are saved through one service per scope: the record is stored
// (with its audit entries), and only when that worked is it put to work. Each
// save returns an empty text when done, or why the record was not stored.
class AppApi : public QObject {
    Q_OBJECT
public:
    explicit AppApi(Collector& collector);

    // Application folder, always ending in "/".
    const QString& appFolder() const;
    const Clock& clock() const;
    OperatorMessages& messages();
    // The latest raw lines from every link, newest first (as many as the
    // raw data view shows); rawViewChanged follows each change.
    QStringList rawViewLines() const;
    // Blanks the newest `count` raw lines (those a setup dialog shows).
    void clearRawView(int count);
    // What a viewer window reads.
    ViewerContext viewerContext();

    // The settings in force.
    const PCHostRecord& hostSettings() const;
    const EthernetRecord& ethernetSettings() const;
    const PBXHostSettingsRecord& pbxSettings() const;
    const CloudSettings& cloudSettings() const;

    QString saveHostSettings(ConfigStore::HostScope scope, const PCHostRecord& record);
    QString saveEthernetSettings(const EthernetRecord& record);
    QString savePbxSettings(const PBXHostSettingsRecord& record);
    // Why the PABX settings cannot be stored, or empty.
    static QString pbxSettingsProblem(const PBXHostSettingsRecord& record);
    // The ways a PABX ends its lines, in the order PBX_LineEnding counts them,
    // and the entry a stored value stands for.
    static QStringList pbxLineEndings();
    static int pbxLineEndingIndex(int stored);
    QString saveCloudSettings(const CloudSettings& settings);
    // Why a device identifier cannot name upload files, or empty.
    static QString deviceIdProblem(const QString& id);
    // How a source numbers its lines (empty pattern: not numbered). A pattern
    // that does not compile or has no group "seq", or a stamp format without
    // the hour, is refused with its reason. It is read at each write of
    // rows, so nothing else needs to be put to work.
    RecordPatternSettings recordPattern(RecordSource source);
    QString saveRecordPattern(RecordSource source, const RecordPatternSettings& settings);
    // How the platform is reached, kept in [Cloud] of tevrin.ini (Proxy=,
    // SecondaryUrl=) and taken by the next post.
    struct ReachSettings {
        QString proxy;
        QString secondaryUrl;
    };
    ReachSettings reachSettings() const;
    // An address as the dialog shows it: its password masked.
    static QString shownUrl(const QString& url);
    // A stored proxy setting as the dialog shows it; none when it does not
    // read as a proxy setting.
    static std::optional<QString> shownProxy(const QString& proxy);
    // The proxy setting the operator typed, in its stored form; none, with
    // *why, when it is refused.
    static std::optional<QString> proxyFromTyped(const QString& typed, QString* why);
    QString saveReachSettings(const ReachSettings& settings);
    // Puts settings that are stored already (by the config command, in the
    // database) to work, as a save does once it has stored them.
    void putToWork(const PCHostRecord& record);
    void putToWork(const EthernetRecord& record);
    void putToWork(const PBXHostSettingsRecord& record);
    void putToWork(const CloudSettings& settings);

    // How the buffer device is reached (PCHostRecord::Comm_Device).
    static constexpr int DeviceNone = DeviceLink::DeviceNone;
    static constexpr int DeviceSerial = DeviceLink::DeviceSerial;
    static constexpr int DeviceUsb = DeviceLink::DeviceUsb;
    static constexpr int DeviceTcp = DeviceLink::DeviceTcp;
    // A COM port of the lists the QXD Setup offers, as it stands now.
    struct SerialPortChoice {
        int number = 0;
        // It can be opened now.
        bool available = false;
        // The buffer device's USB adapter has this number.
        bool usbAdapter = false;
        // This collector holds it open for the device link.
        bool heldOpen = false;
    };
    // COM 1 up to, not including, `below`.
    QList<SerialPortChoice> serialPortChoices(int below) const;
    // What the device link's port is doing.
    DeviceLinkSnapshot deviceLink() const;
    // What the device last reported of its LAN settings (empty: nothing
    // reported), and its model.
    struct DeviceLanReport {
        QString dhcp; // "0" static, "1" DHCP
        QString dhcpAddress;
        QString address;
        QString port;
        QString pabxAddress;
        QString pabxPort;
        QString subnetMask;
        QString dhcpSubnetMask;
        QString gateway;
        QString dhcpGateway;
    };
    DeviceLanReport deviceLanReport() const;
    const QString& deviceModel() const;
    // One connection attempt to a device; devicePingFinished follows.
    void pingDevice(const QString& address, quint16 port);
    // Asks the device to clear its record buffer.
    void clearDeviceBuffer();

    // Server choice of the main window: posts go to the test URL when set.
    bool testServerChosen() const;
    void setTestServerChosen(bool chosen);
    // Puts the batches the platform refused back into the upload queue;
    // returns one line saying what was done.
    QString resendRejected();

    // The first showing of the main window starts the collector; it runs once.
    bool firstShown() const;
    void firstShow(const std::function<void()>& releaseSplash);
    // The draining close sequence.
    void close();
    // Whether the close sequence has run.
    bool isClosed() const;

    // The platform's replies of this run (the latest, oldest first), each
    // with the time it came, for the post info view.
    struct PostReply {
        QDateTime at;
        QString text;
    };
    QList<PostReply> postReplies() const;

signals:
    // The result of pingDevice: answered, or why not.
    void devicePingFinished(bool answered, const QString& detail);
    // The raw lines have changed.
    void rawViewChanged();

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    Collector& m_collector;
    LogTableReader m_logs;
    bool m_followsRawView = false;
};
