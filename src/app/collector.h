#pragma once

#include "storage/audit.h"
#include "storage/database.h"
#include "storage/records.h"
#include "storage/retention.h"

#include <QDate>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class Clock;
class StatusView;
class OperatorMessages;
class CallRecordStore;
class DeviceLink;
class PbxLink;
class CloudUploader;
class UsbWatcher;
class TcpProbe;
class StatusMonitor;
class DiskReserve;
class AppApi;

// Owns every subsystem of the collector and every piece of state they share.
// The windowed program, the headless program and the tests each build one.
class Collector : public QObject {
    Q_OBJECT
public:
    Collector(const QString& appFolder, const Clock& clock, StatusView& view, OperatorMessages& messages,
              QObject* parent = nullptr);
    ~Collector() override;

    // Application folder, always ending in "/".
    const QString& appFolder() const { return m_appFolder; }
    QString dataFolder() const { return m_appFolder + QStringLiteral("data/"); }
    // Local settings of this installation (COM port map, test server URL, extra
    // CA file): "tevrin.ini" in the application folder, read with QSettings.
    QString settingsFile() const { return m_appFolder + QStringLiteral("tevrin.ini"); }
    const Clock& clock() const { return m_clock; }
    StatusView& view() { return m_view; }
    OperatorMessages& messages() { return m_messages; }
    Database& db() { return m_db; }
    // Puts the batches the platform refused (TevrinParse/Rejected/) back into
    // the upload queue under their own names, those set aside on or after
    // `since` (all when not valid); returns one line saying what was done.
    QString resendRejected(const QDate& since = {});

    // Every call-record line from every link goes through this store.
    CallRecordStore& records() { return *m_records; }
    // The link to the buffer device: its port, session and timers.
    DeviceLink& link() { return *m_link; }
    PbxLink& pbx() { return *m_pbx; }
    CloudUploader& cloud() { return *m_cloud; }
    UsbWatcher* usbWatcher() { return m_usbWatcher.get(); }
    // Status file, warnings, ledger and the optional metrics endpoint.
    StatusMonitor& monitor() { return *m_monitor; }
    // What the windows use of the collector.
    AppApi& api() { return *m_api; }

    // Audit trail entry; false when the table could not be reached.
    bool WriteAudit(int auditId, const QString& text);
    // Start-up: creates or opens the database, evolves it, loads the settings.
    void openDatabase();
    // The start of the work (at the first showing of the main window, or at
    // once without windows): archive folders, timers, the start's audit entry,
    // the status monitor; the ports open after the start-up delay. Runs once;
    // later calls do nothing and return false. releaseSplash runs where the
    // splash window is hidden and freed.
    bool start(const std::function<void()>& releaseSplash = {});
    void Timer_Startup_DelayTimer();
    void Timer_SystemClockTimer();
    // The close sequence, a draining stop that loses nothing already received:
    // the polls stop, the command in flight gets StopReplyWait for its
    // answer, both links are unpacked one last time (rings, ports, sockets)
    // and every complete line is stored, the PABX session ends with its audit
    // entries, the ports close, rows the database still refuses are kept, and
    // audit 3001 is written. Runs once; the event loop runs meanwhile (no user
    // input), so it takes at most a few seconds.
    void closeDown();
    static constexpr std::chrono::milliseconds StopReplyWait{2000};
    // Longest a last unpack of one link may take.
    static constexpr std::chrono::milliseconds StopDrainLimit{1000};
    // How long a post in flight may take to finish before it is abandoned.
    static constexpr std::chrono::milliseconds StopPostWait{4000};
    // How long the last unpack waits for more bytes before it counts a port
    // as empty.
    static constexpr std::chrono::milliseconds StopReadPoll{5};
    bool isClosed() const { return m_closed; }

    void ApplyDefaults();

    // Puts saved host-port settings to work: the record becomes PCHost_Record
    // and the device link opens, reopens or closes its port as its
    // Comm_Device says. A port that is open with the settings it already had
    // is left as it is.
    void applyHostSettings(const PCHostRecord& record);
    // Puts saved LAN settings to work: the record becomes Ethernet_Record, the
    // LAN parameter commands for the device's model are queued, then the
    // settings request, so that the device reports what it now uses.
    void applyEthernetSettings(const EthernetRecord& record);
    // Checks that address answers on port (one TCP connection attempt with a
    // short time-out); devicePingFinished follows. A check under way is
    // replaced by the new one.
    void pingDevice(const QString& address, quint16 port);
    // Puts saved cloud settings into effect: the values the upload reads,
    // the upload timer (running while the platform is enabled; the stage
    // machine keeps its stage either way) and the two platform status panels.
    void applyCloudSettings(const CloudSettings& settings);

    // Why the collector cannot do its work, found during start-up: the
    // database cannot be opened or made, it fails SQLite's quick integrity
    // check, or the archive folders cannot be made. A collector that nobody
    // watches ends on such a fault so that its service manager sees it.
    enum class StartupFault { None, DatabaseUnavailable, DatabaseDamaged, ArchiveFolders };
    StartupFault startupFault() const { return m_startupFault; }
    const QString& startupFaultText() const { return m_startupFaultText; }

    // Puts saved PABX link settings into force: the link is made again with
    // them when its endpoint, role, framing or login changed, restarted as it
    // stands otherwise, and stopped when they switch it off.
    void applyPbxSettings(const PBXHostSettingsRecord& settings);

    // The settings in force: loaded at the start, then put to work by the
    // apply functions above.
    const PCHostRecord& hostSettings() const { return PCHost_Record; }
    const EthernetRecord& ethernetSettings() const { return Ethernet_Record; }
    const PBXHostSettingsRecord& pbxSettings() const { return PBXHost_Settings_Record; }
    const CloudSettings& cloudSettings() const { return Cloud; }
    // Whether the host configuration was read at the start.
    bool hostConfigLoaded() const { return Host_ConfigLoaded; }
    // The day of the month ("dd") the archive folders were last made for.
    const QString& currentDay() const { return CurrentDay; }
    bool firstShown() const { return FirstShown; }

    // Server choice of the main window: posts go to the test URL when set.
    bool testServerChosen() const { return TestServerChosen; }
    void setTestServerChosen(bool chosen) { TestServerChosen = chosen; }

    // The collector's own timers: the clock panel's tick, the watch on serial
    // port inactivity and the delay before the configured ports open.
    const QTimer& systemClockTimer() const { return Timer_SystemClock; }
    const QTimer& startupDelayTimer() const { return Timer_Startup_Delay; }
    // The delay before the configured ports open (2 s); a running delay
    // starts again with the new length.
    void setStartupDelay(std::chrono::milliseconds delay) { Timer_Startup_Delay.setInterval(delay); }
    // Every timer of the schedule, each bearing its name, all created
    // stopped: the collector's own and those of the links and the upload.
    QList<const QTimer*> timers() const;
    // Stops them all.
    void stopTimers();

    // Retention: the limits in force ([Storage] ArchiveDays, AuditDays and
    // PostResultDays of tevrin.ini, read at each pruning) and the pruning
    // itself, run shortly after the start and then once a day.
    static constexpr std::chrono::seconds FirstPruningDelay{10};
    static constexpr std::chrono::hours PruningInterval{24};
    RetentionLimits retentionLimits() const;
    void pruneOldEntries();

signals:
    // The close sequence has run.
    void closed();
    // The result of pingDevice: answered, or why not.
    void devicePingFinished(bool answered, const QString& detail);

private:
    void setStartupFault(StartupFault fault, const QString& text);
    bool buildNewDatabase(const QString& file, QString* error);
    // Opens the database file, building it first when there is none (a file
    // of 0 bytes with no journal beside it counts as none: it holds nothing).
    bool openDatabaseFile(const QString& file, QString* error, bool* damaged);
    // The disk reserve, made whole when the disk has room; when it has not,
    // its room goes to the start but for its last part, kept for the stop,
    // and nothing new is taken until it has.
    void prepareDiskReserve();
    // What a start on a full disk leaves free when it takes back the
    // reserve's last part: room for the database's journal and lock files.
    static constexpr qint64 StartRoom = 256 * 1024;
    // Release check, evolution and the release row.
    void evolveDatabase(int storedRelease);
    // Call records that the last stop could not write go into the database
    // (at the start, and once a full disk has room again).
    void restoreRescuedRecords();
    // Forgets the capture record of the days before [Storage] CapturedDays.
    void expireCaptureRecord();
    // Parts of the close sequence.
    void drainPbxLink();
    void finishPostInFlight();
    void keepUnwrittenRecords();

    // Configuration records and variables.
    PCHostRecord PCHost_Record;
    EthernetRecord Ethernet_Record;
    PBXHostSettingsRecord PBXHost_Settings_Record;
    CloudSettings Cloud;
    bool Host_ConfigLoaded = false;
    QString CurrentDay;
    bool FirstShown = false;
    bool TestServerChosen = false;

    QTimer Timer_SystemClock;
    QTimer Timer_Startup_Delay;
    QTimer m_retentionTimer;

    QString m_appFolder;
    const Clock& m_clock;
    StatusView& m_view;
    OperatorMessages& m_messages;
    Database m_db;
    AuditTrail m_audit;
    // Room on the disk for the rows already received (outlives the store).
    std::unique_ptr<DiskReserve> m_reserve;
    std::unique_ptr<CallRecordStore> m_records;
    std::unique_ptr<DeviceLink> m_link;
    std::unique_ptr<PbxLink> m_pbx;
    std::unique_ptr<CloudUploader> m_cloud;
    std::unique_ptr<UsbWatcher> m_usbWatcher;
    TcpProbe* m_probe = nullptr; // made at the first ping, a child of the collector
    bool m_closed = false;
    StartupFault m_startupFault = StartupFault::None;
    QString m_startupFaultText;
    std::unique_ptr<StatusMonitor> m_monitor;
    // Gone first, so that a window holding it sees the collector go.
    std::unique_ptr<AppApi> m_api;
};
