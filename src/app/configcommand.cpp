#include "app/configcommand.h"

#include "app/alertconfig.h"
#include "app/cli.h"
#include "app/commandio.h"
#include "app/settingchecks.h"
#include "cloud/platformreach.h"
#include "cloud/uploadnaming.h"
#include "core/clock.h"
#include "core/flags.h"
#include "core/inifile.h"
#include "storage/cloudsettingsstore.h"
#include "storage/completeness.h"
#include "storage/configstore.h"
#include "storage/database.h"
#include "storage/hostsettingsstore.h"
#include "storage/pbxsettingsstore.h"

#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <cstdio>
#include <optional>
#include <tuple>

namespace Cli {

namespace {

constexpr const char* kUsage = "Usage: tevrin-cloud-parser [--app-dir DIR] config show\n"
                               "       tevrin-cloud-parser [--app-dir DIR] config set KEY=VALUE ...\n";

QString yesNo(bool b) {
    return b ? QStringLiteral("yes") : QStringLiteral("no");
}

QString linkName(int commDevice) {
    switch (commDevice) {
    case 1:
        return QStringLiteral("serial");
    case 2:
        return QStringLiteral("usb");
    case 3:
        return QStringLiteral("tcp");
    default:
        return QStringLiteral("none");
    }
}

// PABX line endings by their stored number.
const QStringList kLineEndings{QStringLiteral("two-breaks"), QStringLiteral("crlf"),
                               QStringLiteral("lf"),         QStringLiteral("cr"),
                               QStringLiteral("any"),        QStringLiteral("detect")};

// The serial line's choices as QXD Setup lists them; a stored code is the
// index in its list. The USB adapter's speeds go further.
const QStringList kSerialBauds{QStringLiteral("1200"), QStringLiteral("2400"),  QStringLiteral("4800"),
                               QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400")};
const QStringList kUsbBauds =
    kSerialBauds + QStringList{QStringLiteral("57600"), QStringLiteral("115200"), QStringLiteral("230400")};
const QStringList kDataBits{QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                            QStringLiteral("8")};
const QStringList kParities{QStringLiteral("even"), QStringLiteral("odd"), QStringLiteral("none"),
                            QStringLiteral("mark"), QStringLiteral("space")};
// Stop bits by the host port's codes: 0 one, 2 two (1 would be one and a half,
// which the port does not take). QXD Setup's list of two stores "2" as 1,
// which the port leaves at one stop bit; the command line stores the code
// that is put into force.
const QStringList kStopBits{QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")};
const QStringList kFlows{QStringLiteral("none")};

// PABX Setup's login page: four steps, texts of at most 60 characters, a
// password of at most 30.
constexpr int kLoginSteps = 4;
constexpr int kMaxLoginText = 60;
constexpr int kMaxLoginPassword = 30;

QString codeName(const QStringList& names, int code) {
    return code >= 0 && code < names.size() ? names[code] : QStringLiteral("code %1").arg(code);
}

// The one-line forms of lists: items apart by ";", the two texts of a login
// step apart by "|", a backslash taking the next character as it is.
QString escaped(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char(';') || c == QLatin1Char('|'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString loginLine(const QString& stored) {
    QStringList steps;
    for (const QString& step : stored.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype tab = step.indexOf(QLatin1Char('\t'));
        steps << escaped(tab < 0 ? step : step.left(tab)) + QLatin1Char('|') +
                     (tab < 0 ? QString() : escaped(step.mid(tab + 1)));
    }
    return steps.join(QLatin1Char(';'));
}

QString skipLinesLine(const QString& stored) {
    QStringList texts;
    for (const QString& text : stored.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        texts << escaped(text);
    return texts.join(QLatin1Char(';'));
}

// Splits a one-line list into its items, each cut into fields at "|" (at
// most maxFields; with one field "|" is an ordinary character); false with
// *why on a fault.
bool splitLine(const QString& line, int maxFields, QList<QStringList>* items, QString* why) {
    QStringList fields{QString()};
    auto endItem = [&]() {
        bool empty = true;
        for (const QString& f : fields)
            empty = empty && f.isEmpty();
        if (!empty || fields.size() > 1)
            items->append(fields);
        fields = QStringList{QString()};
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c.category() == QChar::Other_Control) {
            *why = QStringLiteral("control characters (TAB, line breaks) cannot be stored");
            return false;
        }
        if (c == QLatin1Char('\\')) {
            if (++i == line.size()) {
                *why = QStringLiteral("a backslash at the end stands for nothing");
                return false;
            }
            fields.last() += line[i];
        } else if (c == QLatin1Char(';')) {
            endItem();
        } else if (c == QLatin1Char('|') && maxFields > 1 && fields.size() < maxFields) {
            fields << QString();
        } else if (c == QLatin1Char('|') && maxFields > 1) {
            *why = QStringLiteral("one | too many in an item (write \\| for the character)");
            return false;
        } else {
            fields.last() += c;
        }
    }
    endItem();
    return true;
}

// URL credentials are not shown: "http://user:********@host/...".
using PlatformReach::maskedUrl;

struct Settings {
    CloudSettings cloud;
    PBXHostSettingsRecord pbx;
    PCHostRecord host;
    EthernetRecord eth;
    // How each source numbers its lines.
    RecordPatternSettings pabxPattern;
    RecordPatternSettings devicePattern;
    // How the platform is reached, from [Cloud] of tevrin.ini.
    QString iniFile;
    QString proxy;
    QString secondaryUrl;
};

// The reach settings kept in tevrin.ini rather than in the database.
const QStringList kReachKeys{QStringLiteral("platform.proxy"), QStringLiteral("platform.url-secondary")};

QString shownProxy(const QString& stored) {
    const auto setting = PlatformReach::ProxySetting::parse(stored);
    return setting ? setting->shown() : PlatformReach::maskedUrl(stored.trimmed());
}

QList<std::pair<QString, QString>> shown(const Settings& s) {
    const bool usb = s.host.Comm_Device == 2;
    return {
        {QStringLiteral("platform.enabled"), yesNo(s.cloud.Tevrin_Cloud)},
        {QStringLiteral("platform.device-id"), s.cloud.Cloud_DeviceID},
        {QStringLiteral("platform.url"), maskedUrl(s.cloud.Cloud_Path)},
        {QStringLiteral("platform.batch-size"), QString::number(s.cloud.Post_Interval)},
        // The proxy's password and the secondary address's credentials are masked.
        {QStringLiteral("platform.proxy"), shownProxy(s.proxy)},
        {QStringLiteral("platform.url-secondary"), maskedUrl(s.secondaryUrl)},
        {QStringLiteral("device.link"), linkName(s.host.Comm_Device)},
        {QStringLiteral("device.com"), QString::number(s.host.Host_Port)},
        {QStringLiteral("device.usb-com"), QString::number(s.host.USB_Port)},
        {QStringLiteral("device.address"), s.host.HOST_ETHIp},
        {QStringLiteral("device.port"), s.host.HOST_ETHPort},
        // The line of the serial port, or of the USB adapter's port while that is the link.
        {QStringLiteral("device.baud"),
         usb ? codeName(kUsbBauds, s.host.USB_Baud) : codeName(kSerialBauds, s.host.Host_Baud)},
        {QStringLiteral("device.data-bits"),
         codeName(kDataBits, usb ? s.host.USB_DataBits : s.host.Host_DataBits)},
        {QStringLiteral("device.parity"), codeName(kParities, usb ? s.host.USB_Parity : s.host.Host_Parity)},
        {QStringLiteral("device.stop-bits"),
         codeName(kStopBits, usb ? s.host.USB_StopBits : s.host.Host_StopBits)},
        {QStringLiteral("device.flow"), codeName(kFlows, usb ? s.host.USB_Flow : s.host.Host_Flow)},
        {QStringLiteral("device.raw-data"), yesNo(s.host.Host_SaveRaw)},
        {QStringLiteral("ethernet.address"), s.eth.ETH_LocalIP},
        {QStringLiteral("ethernet.port"), s.eth.ETH_LocalPort},
        {QStringLiteral("ethernet.subnet"), s.eth.ETH_Subnet},
        {QStringLiteral("ethernet.gateway"), s.eth.ETH_Gateway},
        {QStringLiteral("ethernet.dhcp"), yesNo(s.eth.ETH_DHCP == 1)},
        {QStringLiteral("ethernet.role"),
         s.eth.ETH_Type == 1 ? QStringLiteral("client") : QStringLiteral("server")},
        {QStringLiteral("ethernet.pabx-address"), s.eth.ETH_PabxIP},
        {QStringLiteral("ethernet.pabx-port"), s.eth.ETH_PabxPort},
        {QStringLiteral("ethernet.smdr-login"), yesNo(s.eth.SMDRAuthenticate)},
        // The password never leaves the database in clear.
        {QStringLiteral("ethernet.smdr-password"),
         s.eth.SMDRPassword.isEmpty() ? QString() : QStringLiteral("********")},
        {QStringLiteral("pabx.enabled"), yesNo(s.pbx.PBX_Communicate)},
        {QStringLiteral("pabx.address"), s.pbx.PBX_IPAddress},
        {QStringLiteral("pabx.port"), s.pbx.PBX_Port},
        {QStringLiteral("pabx.mode"),
         s.pbx.listening() ? QStringLiteral("listen") : QStringLiteral("client")},
        {QStringLiteral("pabx.line-ending"), kLineEndings.value(s.pbx.PBX_LineEnding)},
        {QStringLiteral("pabx.silence-limit"), QString::number(s.pbx.PBX_SilenceLimit)},
        {QStringLiteral("pabx.login"), loginLine(s.pbx.PBX_Login)},
        {QStringLiteral("pabx.password"),
         s.pbx.PBX_LoginPassword.isEmpty() ? QString() : QStringLiteral("********")},
        {QStringLiteral("pabx.skip-lines"), skipLinesLine(s.pbx.PBX_Ignore)},
        // Completeness against the sources' own numbering.
        {QStringLiteral("pabx.record-pattern"), s.pabxPattern.pattern},
        {QStringLiteral("pabx.sequence-modulus"), QString::number(s.pabxPattern.modulus)},
        {QStringLiteral("pabx.stamp-format"), s.pabxPattern.stampFormat},
        {QStringLiteral("device.record-pattern"), s.devicePattern.pattern},
        {QStringLiteral("device.sequence-modulus"), QString::number(s.devicePattern.modulus)},
        {QStringLiteral("device.stamp-format"), s.devicePattern.stampFormat},
    };
}

bool load(Database& db, Settings& s, QString* error) {
    if (!ConfigStore::LoadCloudSettings(db, s.cloud, error) ||
        !ConfigStore::LoadPbxSettings(db, s.pbx, error) || !ConfigStore::LoadHostConfig(db, s.host, s.eth)) {
        err(QStringLiteral("cannot read the settings: %1").arg(*error));
        return false;
    }
    // A database of an earlier release has no record patterns yet: none is set.
    if (db.tableExists(QStringLiteral("Sequence_Table")) &&
        (!Completeness::LoadPattern(db, RecordSource::Pabx, s.pabxPattern, error) ||
         !Completeness::LoadPattern(db, RecordSource::Device, s.devicePattern, error))) {
        err(QStringLiteral("cannot read the settings: %1").arg(*error));
        return false;
    }
    // The LAN settings as Ethernet Setup shows them: a stored value, or its default.
    ConfigStore::ApplyEthernetDefaults(s.eth);
    const QSettings ini(s.iniFile, QSettings::IniFormat);
    s.proxy = ini.value(QStringLiteral("Cloud/Proxy")).toString();
    s.secondaryUrl = ini.value(QStringLiteral("Cloud/SecondaryUrl")).toString();
    return true;
}

// Values as the command line gives them.
std::optional<int> comNumber(const QString& v) {
    bool ok = false;
    const int n = v.trimmed().toInt(&ok);
    if (!ok || n < 0 || n > 100)
        return std::nullopt;
    return n;
}

// A refused value: the message, and nothing is stored.
struct Refusal {
    QString message;
};

const QStringList kLineKeys{QStringLiteral("device.baud"), QStringLiteral("device.data-bits"),
                            QStringLiteral("device.parity"), QStringLiteral("device.stop-bits"),
                            QStringLiteral("device.flow")};
const QStringList kHostKeys =
    QStringList{QStringLiteral("device.link"), QStringLiteral("device.com"), QStringLiteral("device.usb-com"),
                QStringLiteral("device.address"), QStringLiteral("device.port")} +
    kLineKeys;
// The QXD Setup General page.
const QStringList kGeneralKeys{QStringLiteral("device.raw-data")};
const QStringList kEthernetKeys{
    QStringLiteral("ethernet.address"),      QStringLiteral("ethernet.port"),
    QStringLiteral("ethernet.subnet"),       QStringLiteral("ethernet.gateway"),
    QStringLiteral("ethernet.dhcp"),         QStringLiteral("ethernet.role"),
    QStringLiteral("ethernet.pabx-address"), QStringLiteral("ethernet.pabx-port"),
    QStringLiteral("ethernet.smdr-login"),   QStringLiteral("ethernet.smdr-password")};
const QStringList kPlatformKeys{QStringLiteral("platform.enabled"), QStringLiteral("platform.device-id"),
                                QStringLiteral("platform.url"), QStringLiteral("platform.batch-size")};
const QStringList kPabxKeys{
    QStringLiteral("pabx.enabled"), QStringLiteral("pabx.address"),     QStringLiteral("pabx.port"),
    QStringLiteral("pabx.mode"),    QStringLiteral("pabx.line-ending"), QStringLiteral("pabx.silence-limit"),
    QStringLiteral("pabx.login"),   QStringLiteral("pabx.password"),    QStringLiteral("pabx.skip-lines")};

// How each source numbers its lines: record pattern, modulus, stamp format.
const QStringList kPabxPatternKeys{QStringLiteral("pabx.record-pattern"),
                                   QStringLiteral("pabx.sequence-modulus"),
                                   QStringLiteral("pabx.stamp-format")};
const QStringList kDevicePatternKeys{QStringLiteral("device.record-pattern"),
                                     QStringLiteral("device.sequence-modulus"),
                                     QStringLiteral("device.stamp-format")};

// The pattern keys of one source ("pabx" or "device"). A pattern is text
// that is only ever matched against lines: it never reaches SQL or a shell.
std::optional<Refusal> editPattern(RecordPatternSettings& p, const char* prefix,
                                   const QMap<QString, QString>& v) {
    const QString key = QLatin1String(prefix);
    if (v.contains(key + QStringLiteral(".record-pattern"))) {
        p.pattern = v.value(key + QStringLiteral(".record-pattern"));
        if (const QString problem = RecordPattern::problem(p.pattern); !problem.isEmpty())
            return Refusal{key + QStringLiteral(".record-pattern: ") + problem};
    }
    if (v.contains(key + QStringLiteral(".sequence-modulus"))) {
        bool ok = false;
        const QString text = v.value(key + QStringLiteral(".sequence-modulus")).trimmed();
        const qint64 n = text.isEmpty() ? 0 : text.toLongLong(&ok, 10);
        if ((!ok && !text.isEmpty()) || n < 0 || n == 1 || n > 1000000000)
            return Refusal{key +
                           QStringLiteral(".sequence-modulus: give how many numbers there are before "
                                          "the numbering wraps (128 for 000-127, 999 for 001-999), or 0 "
                                          "when it never wraps")};
        p.modulus = n;
    }
    if (v.contains(key + QStringLiteral(".stamp-format"))) {
        p.stampFormat = v.value(key + QStringLiteral(".stamp-format")).trimmed();
        if (const QString problem = RecordPattern::stampFormatProblem(p.stampFormat); !problem.isEmpty())
            return Refusal{key + QStringLiteral(".stamp-format: ") + problem};
    }
    return std::nullopt;
}

// A dialog's message about one of its fields, said of the key that sets the
// field: "device.port: QXD Port: enter a port number from 1 to 65535."
Refusal keyed(const QString& problem, std::initializer_list<std::pair<const char*, const char*>> fields) {
    for (const auto& [caption, key] : fields)
        if (problem.startsWith(QLatin1String(caption)))
            return Refusal{QLatin1String(key) + QStringLiteral(": ") + problem};
    return Refusal{problem};
}

// A value holds a control character or a line or paragraph break. Such a
// value is refused, never cleaned: what is stored is what was given.
bool holdsControl(const QString& v) {
    for (const QChar c : v)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            return true;
    return false;
}

// The buffer device takes an SMDR logon password of at most 8 characters.
constexpr int kMaxSmdrPassword = 8;

std::optional<Refusal> editCloud(CloudSettings& c, const QMap<QString, QString>& v) {
    if (v.contains(QStringLiteral("platform.enabled"))) {
        const std::optional<bool> b = parseFlag(v.value(QStringLiteral("platform.enabled")));
        if (!b)
            return Refusal{QStringLiteral("platform.enabled: give yes or no")};
        c.Tevrin_Cloud = *b;
    }
    if (v.contains(QStringLiteral("platform.device-id")))
        c.Cloud_DeviceID = v.value(QStringLiteral("platform.device-id")).trimmed();
    if (v.contains(QStringLiteral("platform.url"))) {
        c.Cloud_Path = v.value(QStringLiteral("platform.url")).trimmed();
        if (const QString problem =
                SettingChecks::platformUrlProblem(QStringLiteral("Http Post Path"), c.Cloud_Path);
            !problem.isEmpty())
            return Refusal{QStringLiteral("platform.url: ") + problem};
    }
    if (v.contains(QStringLiteral("platform.batch-size"))) {
        bool ok = false;
        const int n = v.value(QStringLiteral("platform.batch-size")).trimmed().toInt(&ok, 10);
        // A batch holds at least one record.
        if (!ok || n < 1)
            return Refusal{QStringLiteral("platform.batch-size: give a whole number of records, 1 or more")};
        c.Post_Interval = n;
    }
    // Platform Setup's checks.
    if (c.Cloud_DeviceID.isEmpty())
        return Refusal{QStringLiteral("platform.device-id: Missing Device ID")};
    QString why;
    if (!UploadNaming::IsSafeDeviceId(c.Cloud_DeviceID, &why))
        return Refusal{QStringLiteral("platform.device-id: ") + why};
    return std::nullopt;
}

std::optional<Refusal> editPbx(PBXHostSettingsRecord& r, const QMap<QString, QString>& v) {
    if (v.contains(QStringLiteral("pabx.enabled"))) {
        const std::optional<bool> b = parseFlag(v.value(QStringLiteral("pabx.enabled")));
        if (!b)
            return Refusal{QStringLiteral("pabx.enabled: give yes or no")};
        r.PBX_Communicate = *b;
    }
    if (v.contains(QStringLiteral("pabx.address")))
        r.PBX_IPAddress = v.value(QStringLiteral("pabx.address")).trimmed();
    if (v.contains(QStringLiteral("pabx.port")))
        r.PBX_Port = v.value(QStringLiteral("pabx.port")).trimmed();
    if (v.contains(QStringLiteral("pabx.mode"))) {
        const QString m = v.value(QStringLiteral("pabx.mode")).trimmed().toLower();
        if (m != QLatin1String("client") && m != QLatin1String("listen"))
            return Refusal{QStringLiteral("pabx.mode: give client or listen")};
        r.PBX_Passive = m == QLatin1String("listen");
        r.PBX_Active = !r.PBX_Passive;
    }
    if (v.contains(QStringLiteral("pabx.line-ending"))) {
        const qsizetype i =
            kLineEndings.indexOf(v.value(QStringLiteral("pabx.line-ending")).trimmed().toLower());
        if (i < 0)
            return Refusal{
                QStringLiteral("pabx.line-ending: give %1").arg(kLineEndings.join(QStringLiteral(", ")))};
        r.PBX_LineEnding = int(i);
    }
    if (v.contains(QStringLiteral("pabx.silence-limit"))) {
        bool ok = false;
        const int n = v.value(QStringLiteral("pabx.silence-limit")).trimmed().toInt(&ok, 10);
        if (!ok)
            return Refusal{QStringLiteral("pabx.silence-limit: give a number of seconds (0 = never)")};
        r.PBX_SilenceLimit = n;
    }
    if (v.contains(QStringLiteral("pabx.login"))) {
        QList<QStringList> steps;
        QString why;
        if (!splitLine(v.value(QStringLiteral("pabx.login")), 2, &steps, &why))
            return Refusal{QStringLiteral("pabx.login: ") + why};
        if (steps.size() > kLoginSteps)
            return Refusal{QStringLiteral("pabx.login: at most %1 steps").arg(kLoginSteps)};
        QStringList stored;
        for (const QStringList& step : steps) {
            if (step.size() != 2)
                return Refusal{QStringLiteral("pabx.login: give each step as WAIT-FOR|SEND")};
            if (step[0].size() > kMaxLoginText || step[1].size() > kMaxLoginText)
                return Refusal{QStringLiteral("pabx.login: a text of a step holds at most %1 characters")
                                   .arg(kMaxLoginText)};
            stored << step[0] + QLatin1Char('\t') + step[1];
        }
        r.PBX_Login = stored.join(QLatin1Char('\n'));
    }
    if (v.contains(QStringLiteral("pabx.password"))) {
        // Taken as given: spaces may belong to a password.
        const QString password = v.value(QStringLiteral("pabx.password"));
        for (const QChar c : password)
            if (c.category() == QChar::Other_Control)
                return Refusal{QStringLiteral("pabx.password: control characters cannot be stored")};
        if (password.size() > kMaxLoginPassword)
            return Refusal{QStringLiteral("pabx.password: at most %1 characters").arg(kMaxLoginPassword)};
        r.PBX_LoginPassword = password;
    }
    if (v.contains(QStringLiteral("pabx.skip-lines"))) {
        QList<QStringList> texts;
        QString why;
        if (!splitLine(v.value(QStringLiteral("pabx.skip-lines")), 1, &texts, &why))
            return Refusal{QStringLiteral("pabx.skip-lines: ") + why};
        QStringList stored;
        for (const QStringList& text : texts)
            if (!text.first().trimmed().isEmpty())
                stored << text.first();
        r.PBX_Ignore = stored.join(QLatin1Char('\n'));
    }
    // The address box takes four numbers from 0 to 255 only.
    if (const QString problem =
            SettingChecks::dottedAddressProblem(QStringLiteral("PABX IP Address"), r.PBX_IPAddress);
        !problem.isEmpty())
        return Refusal{QStringLiteral("pabx.address: ") + problem};
    // PABX Setup's check, with its message.
    if (const QString problem = ConfigStore::PbxSettingsProblem(r); !problem.isEmpty())
        return keyed(problem, {{"PABX Port", "pabx.port"},
                               {"PABX IP Address", "pabx.address"},
                               {"Line Ending", "pabx.line-ending"},
                               {"Silence Limit", "pabx.silence-limit"}});
    return std::nullopt;
}

// The host-port settings with the given keys; the save scope is the one of
// the resulting link, as the QXD Setup page that holds it would store it.
std::optional<Refusal> editHost(PCHostRecord& r, const QMap<QString, QString>& v,
                                ConfigStore::HostScope& scope) {
    int link = r.Comm_Device >= 1 && r.Comm_Device <= 3 ? r.Comm_Device : 0;
    if (v.contains(QStringLiteral("device.link"))) {
        const QString l = v.value(QStringLiteral("device.link")).trimmed().toLower();
        static const QStringList names{QStringLiteral("none"), QStringLiteral("serial"),
                                       QStringLiteral("usb"), QStringLiteral("tcp")};
        link = int(names.indexOf(l));
        if (link < 0)
            return Refusal{QStringLiteral("device.link: give none, serial, usb or tcp")};
    }
    auto belongs = [&](const char* key, int wanted, const char* linkName) -> std::optional<Refusal> {
        if (v.contains(QLatin1String(key)) && link != wanted)
            return Refusal{QStringLiteral("%1 is used with device.link=%2")
                               .arg(QLatin1String(key), QLatin1String(linkName))};
        return std::nullopt;
    };
    for (auto refusal : {belongs("device.com", 1, "serial"), belongs("device.usb-com", 2, "usb"),
                         belongs("device.address", 3, "tcp"), belongs("device.port", 3, "tcp")})
        if (refusal)
            return refusal;
    for (const QString& key : kLineKeys)
        if (v.contains(key) && link != 1 && link != 2)
            return Refusal{QStringLiteral("%1 is used with device.link=serial or usb").arg(key)};
    switch (link) {
    case 1:
    case 2: {
        const char* key = link == 1 ? "device.com" : "device.usb-com";
        int& port = link == 1 ? r.Host_Port : r.USB_Port;
        if (v.contains(QLatin1String(key))) {
            const std::optional<int> n = comNumber(v.value(QLatin1String(key)));
            if (!n)
                return Refusal{
                    QStringLiteral("%1: give a COM number from 0 (none) to 100").arg(QLatin1String(key))};
            port = *n;
        }
        // The line: a choice of QXD Setup's lists, stored as its index.
        const bool usb = link == 2;
        const struct {
            const char* key;
            const QStringList& names;
            int& code;
        } lines[] = {{"device.baud", usb ? kUsbBauds : kSerialBauds, usb ? r.USB_Baud : r.Host_Baud},
                     {"device.data-bits", kDataBits, usb ? r.USB_DataBits : r.Host_DataBits},
                     {"device.parity", kParities, usb ? r.USB_Parity : r.Host_Parity},
                     {"device.stop-bits", kStopBits, usb ? r.USB_StopBits : r.Host_StopBits},
                     {"device.flow", kFlows, usb ? r.USB_Flow : r.Host_Flow}};
        for (const auto& line : lines) {
            if (!v.contains(QLatin1String(line.key)))
                continue;
            const qsizetype code = line.names.indexOf(v.value(QLatin1String(line.key)).trimmed().toLower());
            if (code < 0)
                return Refusal{QStringLiteral("%1: give %2%3")
                                   .arg(QLatin1String(line.key),
                                        line.names == kStopBits ? QStringLiteral("1, 2")
                                                                : line.names.join(QStringLiteral(", ")),
                                        QLatin1String(usb ? " (USB)" : " (serial)"))};
            if (line.names == kStopBits && code == 1)
                return Refusal{QStringLiteral("device.stop-bits: give 1, 2")};
            line.code = int(code);
        }
        r.Comm_Device = link;
        if (link == 1)
            r.Host_PortName.clear();
        else
            r.USB_PortName.clear();
        scope = link == 1 ? ConfigStore::HostScope::Serial : ConfigStore::HostScope::Usb;
        break;
    }
    default:
        // TCP/IP, or no host port at all: the TCP/IP page with its box ticked or not.
        r.HOST_ETH_Enabled = link == 3;
        if (v.contains(QStringLiteral("device.address")))
            r.HOST_ETHIp = v.value(QStringLiteral("device.address")).trimmed();
        if (v.contains(QStringLiteral("device.port")))
            r.HOST_ETHPort = v.value(QStringLiteral("device.port")).trimmed();
        r.Comm_Device = link == 3 ? 3 : 0;
        scope = ConfigStore::HostScope::Tcpip;
        if (const QString problem = SettingChecks::tcpHostProblem(r); !problem.isEmpty())
            return keyed(problem, {{"QXD IP Address", "device.address"}, {"QXD Port", "device.port"}});
        break;
    }
    return std::nullopt;
}

// The QXD Setup General page.
std::optional<Refusal> editGeneral(PCHostRecord& r, const QMap<QString, QString>& v) {
    if (v.contains(QStringLiteral("device.raw-data"))) {
        const std::optional<bool> b = parseFlag(v.value(QStringLiteral("device.raw-data")));
        if (!b)
            return Refusal{QStringLiteral("device.raw-data: give yes or no")};
        r.Host_SaveRaw = *b;
    }
    return std::nullopt;
}

std::optional<Refusal> editEthernet(EthernetRecord& r, const QMap<QString, QString>& v) {
    auto text = [&](const char* key, QString& field) {
        if (v.contains(QLatin1String(key)))
            field = v.value(QLatin1String(key)).trimmed();
    };
    text("ethernet.address", r.ETH_LocalIP);
    text("ethernet.port", r.ETH_LocalPort);
    text("ethernet.subnet", r.ETH_Subnet);
    text("ethernet.gateway", r.ETH_Gateway);
    text("ethernet.pabx-address", r.ETH_PabxIP);
    text("ethernet.pabx-port", r.ETH_PabxPort);
    text("ethernet.smdr-password", r.SMDRPassword);
    if (v.contains(QStringLiteral("ethernet.smdr-password"))) {
        if (r.SMDRPassword.size() > kMaxSmdrPassword)
            return Refusal{QStringLiteral("ethernet.smdr-password: at most %1 characters (the buffer device "
                                          "takes no more)")
                               .arg(kMaxSmdrPassword)};
        for (const QChar c : r.SMDRPassword)
            if (c.unicode() < 0x20 || c.unicode() > 0x7e)
                return Refusal{
                    QStringLiteral("ethernet.smdr-password: letters, digits and signs of plain ASCII "
                                   "only")};
    }
    if (v.contains(QStringLiteral("ethernet.dhcp"))) {
        const std::optional<bool> b = parseFlag(v.value(QStringLiteral("ethernet.dhcp")));
        if (!b)
            return Refusal{QStringLiteral("ethernet.dhcp: give yes or no")};
        r.ETH_DHCP = *b ? 1 : 0;
    }
    if (v.contains(QStringLiteral("ethernet.role"))) {
        const QString role = v.value(QStringLiteral("ethernet.role")).trimmed().toLower();
        if (role != QLatin1String("client") && role != QLatin1String("server"))
            return Refusal{QStringLiteral("ethernet.role: give client (active) or server (passive)")};
        r.ETH_Type = role == QLatin1String("client") ? 1 : 0;
    }
    if (v.contains(QStringLiteral("ethernet.smdr-login"))) {
        const std::optional<bool> b = parseFlag(v.value(QStringLiteral("ethernet.smdr-login")));
        if (!b)
            return Refusal{QStringLiteral("ethernet.smdr-login: give yes or no")};
        r.SMDRAuthenticate = *b;
    }
    // As Ethernet Setup: without the logon, no password is kept.
    if (!r.SMDRAuthenticate)
        r.SMDRPassword.clear();
    if (const QString problem = SettingChecks::ethernetProblem(r, true); !problem.isEmpty())
        return keyed(problem, {{"QXD Port", "ethernet.port"},
                               {"QXD IP Address", "ethernet.address"},
                               {"QXD Subnet Mask", "ethernet.subnet"},
                               {"QXD Default Gateway", "ethernet.gateway"},
                               {"PABX Port", "ethernet.pabx-port"}});
    // The PABX's address box takes four numbers from 0 to 255 only.
    if (const QString problem =
            SettingChecks::dottedAddressProblem(QStringLiteral("PABX IP Address"), r.ETH_PabxIP);
        !problem.isEmpty())
        return Refusal{QStringLiteral("ethernet.pabx-address: ") + problem};
    return std::nullopt;
}

int set(Database& db, const Settings& current, const QStringList& pairs, const QString& iniFile) {
    if (pairs.isEmpty()) {
        err(QStringLiteral("config set needs KEY=VALUE (see config show for the keys)"));
        return ExitUsage;
    }
    QMap<QString, QString> values;
    QMap<QString, QString> alertValues;
    for (const QString& pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString key = eq > 0 ? pair.left(eq).trimmed().toLower() : QString();
        if (key.isEmpty()) {
            err(QStringLiteral("not KEY=VALUE: \"%1\"").arg(pair));
            return ExitUsage;
        }
        // Alert mail and heartbeat: kept in tevrin.ini.
        if (const QString alertKey = AlertConfig::knownKey(key); !alertKey.isEmpty()) {
            alertValues.insert(alertKey, pair.mid(eq + 1));
            values.insert(alertKey, pair.mid(eq + 1));
            continue;
        }
        if (!kHostKeys.contains(key) && !kGeneralKeys.contains(key) && !kEthernetKeys.contains(key) &&
            !kPlatformKeys.contains(key) && !kPabxKeys.contains(key) && !kPabxPatternKeys.contains(key) &&
            !kDevicePatternKeys.contains(key) && !kReachKeys.contains(key)) {
            err(QStringLiteral("unknown setting \"%1\"; the settings are those config show lists").arg(key));
            return ExitUsage;
        }
        values.insert(key, pair.mid(eq + 1));
    }
    // No text setting takes a control character or a line break; the lists
    // (login steps, skip lines) and the PABX password say so themselves.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key() == QLatin1String("pabx.login") || it.key() == QLatin1String("pabx.skip-lines") ||
            it.key() == QLatin1String("pabx.password"))
            continue;
        if (holdsControl(it.value())) {
            err(QStringLiteral("%1: control characters (TAB, line breaks) cannot be stored").arg(it.key()));
            return ExitRefused;
        }
    }
    auto touches = [&](const QStringList& keys) {
        for (const QString& k : keys)
            if (values.contains(k))
                return true;
        return false;
    };

    // Every value is checked before anything is stored.
    PCHostRecord host = current.host;
    ConfigStore::HostScope hostScope = ConfigStore::HostScope::Tcpip;
    EthernetRecord eth = current.eth;
    std::optional<Refusal> refusal;
    if (touches(kHostKeys))
        refusal = editHost(host, values, hostScope);
    if (!refusal && touches(kGeneralKeys))
        refusal = editGeneral(host, values);
    if (!refusal && touches(kEthernetKeys))
        refusal = editEthernet(eth, values);
    CloudSettings cloud = current.cloud;
    if (!refusal && touches(kPlatformKeys))
        refusal = editCloud(cloud, values);
    PBXHostSettingsRecord pbx = current.pbx;
    if (!refusal && touches(kPabxKeys))
        refusal = editPbx(pbx, values);
    RecordPatternSettings pabxPattern = current.pabxPattern;
    RecordPatternSettings devicePattern = current.devicePattern;
    if (!refusal && touches(kPabxPatternKeys))
        refusal = editPattern(pabxPattern, "pabx", values);
    if (!refusal && touches(kDevicePatternKeys))
        refusal = editPattern(devicePattern, "device", values);
    QString proxy = current.proxy;
    QString secondaryUrl = current.secondaryUrl;
    if (!refusal && values.contains(QStringLiteral("platform.proxy"))) {
        QString why;
        if (const auto setting =
                PlatformReach::ProxySetting::parse(values.value(QStringLiteral("platform.proxy")), &why))
            proxy = setting->text();
        else
            refusal = Refusal{QStringLiteral("platform.proxy: ") + why};
    }
    if (!refusal && values.contains(QStringLiteral("platform.url-secondary"))) {
        secondaryUrl = values.value(QStringLiteral("platform.url-secondary")).trimmed();
        if (const QString problem =
                SettingChecks::platformUrlProblem(QStringLiteral("Secondary Post Path"), secondaryUrl);
            !problem.isEmpty())
            refusal = Refusal{QStringLiteral("platform.url-secondary: ") + problem};
    }
    if (!refusal && !alertValues.isEmpty())
        if (const std::optional<QString> problem = AlertConfig::check(iniFile, alertValues))
            refusal = Refusal{*problem};
    if (refusal) {
        err(refusal->message);
        return ExitRefused;
    }

    const SystemClock clock;
    QString error;
    // A database that stays busy is not a refused value: its own code.
    const auto failed = [&error]() { return Database::isBusyError(error) ? ExitBusy : ExitRefused; };
    if (touches(kHostKeys) && !ConfigStore::SaveHostPortSettings(db, clock, hostScope, host, &error)) {
        err(QStringLiteral("The port settings could not be stored; nothing was changed.\n%1").arg(error));
        return failed();
    }
    if (touches(kGeneralKeys) &&
        !ConfigStore::SaveHostPortSettings(db, clock, ConfigStore::HostScope::General, host, &error)) {
        err(QStringLiteral("The raw-data setting could not be stored; nothing was changed.\n%1").arg(error));
        return failed();
    }
    if (touches(kEthernetKeys) && !ConfigStore::SaveEthernetSettings(db, eth, &error)) {
        err(QStringLiteral("The Ethernet settings could not be stored; nothing was sent.\n%1").arg(error));
        return failed();
    }
    if (touches(kPlatformKeys) && !ConfigStore::SaveCloudSettings(db, cloud, &error)) {
        err(QStringLiteral("The platform settings could not be saved: %1").arg(error));
        return failed();
    }
    if (touches(kPabxKeys) && !ConfigStore::SavePbxSettings(db, pbx, &error)) {
        err(QStringLiteral("The PABX settings could not be saved: %1").arg(error));
        return failed();
    }
    for (const auto& [keys, source, pattern] :
         {std::tuple{&kPabxPatternKeys, RecordSource::Pabx, &pabxPattern},
          std::tuple{&kDevicePatternKeys, RecordSource::Device, &devicePattern}}) {
        if (touches(*keys) && !Completeness::SavePattern(db, clock, source, *pattern, &error)) {
            err(QStringLiteral("The record pattern could not be saved: %1").arg(error));
            return ExitRefused;
        }
    }
    // The running collector takes them at its next post.
    if (values.contains(QStringLiteral("platform.proxy")) &&
        !IniFile::setValue(current.iniFile, QStringLiteral("Cloud"), QStringLiteral("Proxy"), proxy,
                           &error)) {
        err(QStringLiteral("The proxy could not be saved: %1").arg(error));
        return ExitRefused;
    }
    if (values.contains(QStringLiteral("platform.url-secondary")) &&
        !IniFile::setValue(current.iniFile, QStringLiteral("Cloud"), QStringLiteral("SecondaryUrl"),
                           secondaryUrl, &error)) {
        err(QStringLiteral("The secondary address could not be saved: %1").arg(error));
        return ExitRefused;
    }
    if (!alertValues.isEmpty() && !AlertConfig::store(iniFile, alertValues, &error)) {
        err(QStringLiteral("The alert settings could not be stored: %1").arg(error));
        return ExitRefused;
    }
    out(QStringLiteral("stored: %1\n").arg(QStringList(values.keys()).join(QStringLiteral(", "))));
    return ExitOk;
}
} // namespace

QString configText(const QString& appFolder, Database& db) {
    Settings s;
    s.iniFile = appFolder + QStringLiteral("tevrin.ini");
    QString error;
    if (!load(db, s, &error))
        return QStringLiteral("(the settings cannot be read from the database)\n");
    QString text;
    for (const auto& [key, value] : shown(s))
        text += key + QLatin1Char('=') + value + QLatin1Char('\n');
    for (const auto& [key, value] : AlertConfig::shown(appFolder + QStringLiteral("tevrin.ini")))
        text += key + QLatin1Char('=') + value + QLatin1Char('\n');
    return text;
}

int config(const QString& appFolder, const QStringList& args) {
    if (args.isEmpty() || (args.first() != QLatin1String("show") && args.first() != QLatin1String("set"))) {
        err(QStringLiteral("config needs \"show\" or \"set KEY=VALUE ...\""));
        std::fputs(kUsage, stderr);
        return ExitUsage;
    }
    if (args.first() == QLatin1String("show") && args.size() > 1) {
        err(QStringLiteral("config show takes no further words: \"%1\"")
                .arg(args.mid(1).join(QLatin1Char(' '))));
        std::fputs(kUsage, stderr);
        return ExitUsage;
    }
    Database db;
    if (const int rc = openDatabase(appFolder, db); rc != ExitOk)
        return rc;
    Settings s;
    s.iniFile = appFolder + QStringLiteral("tevrin.ini");
    QString error;
    if (!load(db, s, &error))
        return Database::isBusyError(error) ? ExitBusy : ExitNoDatabase;
    if (args.first() == QLatin1String("show")) {
        out(configText(appFolder, db));
        return ExitOk;
    }
    return set(db, s, args.mid(1), appFolder + QStringLiteral("tevrin.ini"));
}

} // namespace Cli
