/*
 * AppApi passes the windows' requests on to the collector. Reads return the settings, snapshots
 * and folder the collector holds. Each save stores a record through ConfigStore or Completeness,
 * then calls putToWork only when storing worked, and refusal() turns the outcome into the text the
 * dialog shows. Reach settings skip the database: they are read from and written to the ini file
 * directly. Device ping results are relayed by a connection made in the constructor. The raw-view
 * signal is wired only when a window first connects to rawViewChanged.
 */
#include "app/appapi.h"

#include "storage/completeness.h"

#include "app/collector.h"
#include "cloud/clouduploader.h"
#include "cloud/platformreach.h"
#include "cloud/uploadnaming.h"
#include "core/inifile.h"
#include "core/logging.h"
#include "devicelink/devicelink.h"
#include "storage/callrecordstore.h"
#include "storage/cloudsettingsstore.h"
#include "storage/pbxsettingsstore.h"
#include "transport/pbxframing.h"

#include <QMetaMethod>
#include <QSettings>

namespace {

// What a save says when the store refused without a reason.
QString refusal(bool stored, QString error) {
    // An empty text means stored. Otherwise the store's own error is returned, or the fixed text
    // when the store gave none.
    if (stored)
        return {};
    return error.isEmpty() ? QStringLiteral("the database did not take the change") : error;
}

} // namespace

// m_logs reads the collector's database. With a nullptr parent, the API is not deleted through
// Qt's parent tree.
AppApi::AppApi(Collector& collector) : QObject(nullptr), m_collector(collector), m_logs(collector.db()) {
    connect(&collector, &Collector::devicePingFinished, this, &AppApi::devicePingFinished);
}

// The call-record store comes after the API among the collector's parts: the
// raw lines are followed from the first window that listens for them.
void AppApi::connectNotify(const QMetaMethod& signal) {
    QObject::connectNotify(signal);
    // Two things return early: the connection has been made already, or the signal is not
    // rawViewChanged. So other signals, and later listeners, add no second relay.
    if (m_followsRawView || signal != QMetaMethod::fromSignal(&AppApi::rawViewChanged))
        return;
    m_followsRawView = true;
    // The store's signal is connected straight to this signal, so each RawViewChanged is
    // re-emitted as rawViewChanged with no slot in between.
    connect(&m_collector.records(), &CallRecordStore::RawViewChanged, this, &AppApi::rawViewChanged);
}

const QString& AppApi::appFolder() const {
    return m_collector.appFolder();
}

const Clock& AppApi::clock() const {
    return m_collector.clock();
}

OperatorMessages& AppApi::messages() {
    return m_collector.messages();
}

QStringList AppApi::rawViewLines() const {
    return m_collector.records().RawViewLines;
}

void AppApi::clearRawView(int count) {
    QStringList& lines = m_collector.records().RawViewLines;
    // Both bounds hold. A count of 0 or less blanks nothing, and count 5 on 3 lines blanks all 3.
    // Lines become empty strings, so the list keeps its length.
    for (int n = 0; n < count && n < lines.size(); ++n)
        lines[n].clear();
}

ViewerContext AppApi::viewerContext() {
    // The context carries this API's own log reader and the API itself, next to the collector's
    // folder and clock.
    return {m_collector.appFolder(), m_collector.clock(), m_logs, *this};
}

const PCHostRecord& AppApi::hostSettings() const {
    return m_collector.hostSettings();
}

const EthernetRecord& AppApi::ethernetSettings() const {
    return m_collector.ethernetSettings();
}

const PBXHostSettingsRecord& AppApi::pbxSettings() const {
    return m_collector.pbxSettings();
}

const CloudSettings& AppApi::cloudSettings() const {
    return m_collector.cloudSettings();
}

QString AppApi::saveHostSettings(ConfigStore::HostScope scope, const PCHostRecord& record) {
    QString error;
    // The clock and scope go to the store with the record; putToWork below runs only if this
    // returned true.
    const bool stored =
        ConfigStore::SaveHostPortSettings(m_collector.db(), m_collector.clock(), scope, record, &error);
    if (stored)
        putToWork(record);
    return refusal(stored, error);
}

QString AppApi::saveEthernetSettings(const EthernetRecord& record) {
    QString error;
    const bool stored = ConfigStore::SaveEthernetSettings(m_collector.db(), record, &error);
    if (stored)
        putToWork(record);
    return refusal(stored, error);
}

QString AppApi::savePbxSettings(const PBXHostSettingsRecord& record) {
    QString error;
    const bool stored = ConfigStore::SavePbxSettings(m_collector.db(), record, &error);
    if (stored)
        putToWork(record);
    return refusal(stored, error);
}

QString AppApi::pbxSettingsProblem(const PBXHostSettingsRecord& record) {
    return ConfigStore::PbxSettingsProblem(record);
}

QStringList AppApi::pbxLineEndings() {
    QStringList names;
    // Names are listed for enum values 0 up to PbxLineEndingCount - 1, so a name's index equals
    // its enum value. pbxLineEndingIndex returns exactly that index.
    for (int i = 0; i < PbxLineEndingCount; ++i)
        names << lineEndingName(static_cast<PbxLineEnding>(i));
    return names;
}

int AppApi::pbxLineEndingIndex(int stored) {
    return static_cast<int>(lineEndingFromStored(stored));
}

RecordPatternSettings AppApi::recordPattern(RecordSource source) {
    RecordPatternSettings settings;
    // The error pointer is null, so a load failure is not reported here and the caller gets
    // whatever the settings hold after the call.
    Completeness::LoadPattern(m_collector.db(), source, settings, nullptr);
    return settings;
}

QString AppApi::saveRecordPattern(RecordSource source, const RecordPatternSettings& settings) {
    // The checks run in order: pattern, stamp format, modulus. The first failure is returned with
    // its field's label, and nothing is stored.
    if (const QString problem = RecordPattern::problem(settings.pattern); !problem.isEmpty())
        return QStringLiteral("Record Pattern: ") + problem;
    if (const QString problem = RecordPattern::stampFormatProblem(settings.stampFormat); !problem.isEmpty())
        return QStringLiteral("Stamp Format: ") + problem;
    // A modulus of 0 passes, and so does 2 or more. 1 and any negative number are refused; for
    // example, modulus 1 returns the "Numbers Before Wrapping" text.
    if (settings.modulus < 0 || settings.modulus == 1)
        return QStringLiteral("Numbers Before Wrapping: give 0 (never wraps) or 2 and more");
    QString error;
    const bool stored =
        Completeness::SavePattern(m_collector.db(), m_collector.clock(), source, settings, &error);
    // No putToWork follows a stored pattern.
    return refusal(stored, error);
}

QString AppApi::saveCloudSettings(const CloudSettings& settings) {
    QString error;
    const bool stored = ConfigStore::SaveCloudSettings(m_collector.db(), settings, &error);
    if (stored)
        putToWork(settings);
    return refusal(stored, error);
}

QString AppApi::deviceIdProblem(const QString& id) {
    QString why;
    // An empty string when the id passes; otherwise the reason IsSafeDeviceId wrote into why.
    return UploadNaming::IsSafeDeviceId(id, &why) ? QString() : why;
}

QString AppApi::shownUrl(const QString& url) {
    return PlatformReach::maskedUrl(url);
}

std::optional<QString> AppApi::shownProxy(const QString& proxy) {
    // No reason is asked for here: a stored value that does not parse simply shows as none.
    const auto setting = PlatformReach::ProxySetting::parse(proxy);
    if (!setting)
        return std::nullopt;
    return setting->shown();
}

std::optional<QString> AppApi::proxyFromTyped(const QString& typed, QString* why) {
    const auto setting = PlatformReach::ProxySetting::parse(typed, why);
    // Unlike shownProxy, this returns text(), the stored form, not the display form.
    if (!setting)
        return std::nullopt;
    return setting->text();
}

AppApi::ReachSettings AppApi::reachSettings() const {
    // The ini file is read afresh on every call. A missing key gives an empty string.
    const QSettings ini(m_collector.settingsFile(), QSettings::IniFormat);
    return {ini.value(QStringLiteral("Cloud/Proxy")).toString(),
            ini.value(QStringLiteral("Cloud/SecondaryUrl")).toString()};
}

QString AppApi::saveReachSettings(const ReachSettings& settings) {
    // Only keys whose value changed are written, the proxy first. If the proxy write fails,
    // SecondaryUrl is not tried. If the proxy is written and SecondaryUrl then fails, the new
    // proxy stays and the error is still returned.
    const ReachSettings before = reachSettings();
    QString error;
    if (settings.proxy != before.proxy &&
        !IniFile::setValue(m_collector.settingsFile(), QStringLiteral("Cloud"), QStringLiteral("Proxy"),
                           settings.proxy, &error))
        return error;
    if (settings.secondaryUrl != before.secondaryUrl &&
        !IniFile::setValue(m_collector.settingsFile(), QStringLiteral("Cloud"),
                           QStringLiteral("SecondaryUrl"), settings.secondaryUrl, &error))
        return error;
    return {};
}

void AppApi::putToWork(const PCHostRecord& record) {
    m_collector.applyHostSettings(record);
}

void AppApi::putToWork(const EthernetRecord& record) {
    m_collector.applyEthernetSettings(record);
}

void AppApi::putToWork(const PBXHostSettingsRecord& record) {
    m_collector.applyPbxSettings(record);
}

void AppApi::putToWork(const CloudSettings& settings) {
    m_collector.applyCloudSettings(settings);
}

QList<AppApi::SerialPortChoice> AppApi::serialPortChoices(int below) const {
    const DeviceLink& link = m_collector.link();
    // One snapshot serves every entry, so usbAdapter and heldOpen agree with each other.
    // Availability is probed live, port by port.
    const DeviceLinkSnapshot now = link.snapshot();
    QList<SerialPortChoice> out;
    // Ports run from 1 to below - 1. A below of 1 or less gives an empty list; a below of 5 gives
    // COM 1 to 4.
    for (int n = 1; n < below; ++n) {
        SerialPortChoice choice;
        choice.number = n;
        choice.available = link.ComPort_Available(DeviceLink::ComPortProbeName(n));
        choice.usbAdapter = n == now.usbComNumber;
        // A port counts as held only while the serial link is open, even if comNumber still names
        // it.
        choice.heldOpen = now.serialOpen && n == now.comNumber;
        out.append(choice);
    }
    return out;
}

DeviceLinkSnapshot AppApi::deviceLink() const {
    return m_collector.link().snapshot();
}

AppApi::DeviceLanReport AppApi::deviceLanReport() const {
    const BuffLanReport& r = m_collector.link().session().lanReport();
    // The braces fill DeviceLanReport by position, so this order must follow the struct's member
    // order, field for field.
    return {r.DHCP_Enable, r.DHCP_IP,     r.Local_IP,         r.Local_Port, r.PABX_IP,
            r.PABX_Port,   r.Subnet_Mask, r.DHCP_Subnet_Mask, r.Gateway,    r.DHCP_Gateway};
}

const QString& AppApi::deviceModel() const {
    return m_collector.link().session().model();
}

void AppApi::pingDevice(const QString& address, quint16 port) {
    m_collector.pingDevice(address, port);
}

void AppApi::clearDeviceBuffer() {
    m_collector.link().Queue_Clear_Buffer();
}

bool AppApi::testServerChosen() const {
    return m_collector.testServerChosen();
}

void AppApi::setTestServerChosen(bool chosen) {
    m_collector.setTestServerChosen(chosen);
}

QString AppApi::resendRejected() {
    return m_collector.resendRejected();
}

bool AppApi::firstShown() const {
    return m_collector.firstShown();
}

void AppApi::firstShow(const std::function<void()>& releaseSplash) {
    // The splash-release callback is handed on for the collector to call.
    m_collector.start(releaseSplash);
}

void AppApi::close() {
    m_collector.closeDown();
}

bool AppApi::isClosed() const {
    return m_collector.isClosed();
}

QList<AppApi::PostReply> AppApi::postReplies() const {
    QList<PostReply> out;
    // Each uploader reply is copied into the API's own PostReply, keeping its order.
    for (const CloudUploader::PostReply& r : m_collector.cloud().postReplies())
        out.append({r.at, r.text});
    return out;
}
