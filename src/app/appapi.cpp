#include "app/appapi.h"

#include "storage/completeness.h"

#include "app/collector.h"
#include "cloud/clouduploader.h"
#include "core/inifile.h"
#include "core/logging.h"
#include "storage/cloudsettingsstore.h"
#include "storage/pbxsettingsstore.h"

#include <QSettings>

namespace {

// What a save says when the store refused without a reason.
QString refusal(bool stored, QString error) {
    if (stored)
        return {};
    return error.isEmpty() ? QStringLiteral("the database did not take the change") : error;
}

} // namespace

AppApi::AppApi(Collector& collector) : QObject(nullptr), m_collector(collector) {
    connect(&collector, &Collector::devicePingFinished, this, &AppApi::devicePingFinished);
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

CallRecordStore& AppApi::records() {
    return m_collector.records();
}

ViewerContext AppApi::viewerContext() {
    return {m_collector.appFolder(), m_collector.clock(), m_collector.db(), m_collector.records()};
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

RecordPatternSettings AppApi::recordPattern(RecordSource source) {
    RecordPatternSettings settings;
    Completeness::LoadPattern(m_collector.db(), source, settings, nullptr);
    return settings;
}

QString AppApi::saveRecordPattern(RecordSource source, const RecordPatternSettings& settings) {
    if (const QString problem = RecordPattern::problem(settings.pattern); !problem.isEmpty())
        return QStringLiteral("Record Pattern: ") + problem;
    if (const QString problem = RecordPattern::stampFormatProblem(settings.stampFormat); !problem.isEmpty())
        return QStringLiteral("Stamp Format: ") + problem;
    if (settings.modulus < 0 || settings.modulus == 1)
        return QStringLiteral("Numbers Before Wrapping: give 0 (never wraps) or 2 and more");
    QString error;
    const bool stored =
        Completeness::SavePattern(m_collector.db(), m_collector.clock(), source, settings, &error);
    return refusal(stored, error);
}

QString AppApi::saveCloudSettings(const CloudSettings& settings) {
    QString error;
    const bool stored = ConfigStore::SaveCloudSettings(m_collector.db(), settings, &error);
    if (stored)
        putToWork(settings);
    return refusal(stored, error);
}

AppApi::ReachSettings AppApi::reachSettings() const {
    const QSettings ini(m_collector.settingsFile(), QSettings::IniFormat);
    return {ini.value(QStringLiteral("Cloud/Proxy")).toString(),
            ini.value(QStringLiteral("Cloud/SecondaryUrl")).toString()};
}

QString AppApi::saveReachSettings(const ReachSettings& settings) {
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
    const DeviceLinkSnapshot now = link.snapshot();
    QList<SerialPortChoice> out;
    for (int n = 1; n < below; ++n) {
        SerialPortChoice choice;
        choice.number = n;
        choice.available = link.ComPort_Available(DeviceLink::ComPortProbeName(n));
        choice.usbAdapter = n == now.usbComNumber;
        choice.heldOpen = now.serialOpen && n == now.comNumber;
        out.append(choice);
    }
    return out;
}

DeviceLinkSnapshot AppApi::deviceLink() const {
    return m_collector.link().snapshot();
}

const BuffLanReport& AppApi::deviceLanReport() const {
    return m_collector.link().session().lanReport();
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
    for (const CloudUploader::PostReply& r : m_collector.cloud().postReplies())
        out.append({r.at, r.text});
    return out;
}
