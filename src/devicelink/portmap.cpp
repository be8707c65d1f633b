/*
 * Maps the collector's COM numbers 1 to 100 to serial device paths and back. The defaults come
 * from the platform alone: on Windows the name "COMn" itself, elsewhere a fixed table of number
 * ranges and path prefixes. An INI settings file may override any number in its [Ports] group; the
 * file is opened again at each look-up, never cached. The reverse look-up tries the overrides
 * first, comparing resolved paths so that a symbolic link matches its target, and only then the
 * defaults, which it refuses for any number an override has taken.
 */
#include "devicelink/portmap.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <utility>

namespace {

struct Range {
    int first; // first COM number of the range
    int last;  // last COM number of the range
    const char* prefix;
};

#ifndef Q_OS_WIN
// Each range maps COM numbers first..last onto prefix0 upward, so COM40 gives "/dev/ttyUSB7" (40 -
// 33) and COM65 gives "/dev/ttyACM0".
constexpr Range kRanges[] = {
    {1, 32, "/dev/ttyS"},
    {33, 64, "/dev/ttyUSB"},
    {65, 100, "/dev/ttyACM"},
};
#endif

const QString kGroup = QStringLiteral("Ports");

QString keyFor(int comNumber) {
    return QStringLiteral("COM%1").arg(comNumber);
}

// The file a path finally names, so that a by-id link and its target match.
QString resolved(const QString& path) {
    // canonicalFilePath() is empty for a path that does not exist, so a missing device is kept as
    // written and still compares by its text.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

PortMap::PortMap(QString settingsFile) : m_settingsFile(std::move(settingsFile)) {}

QString PortMap::defaultDevicePath(int comNumber) {
    if (comNumber < FirstNumber || comNumber > LastNumber)
        return {};
#ifdef Q_OS_WIN
    return keyFor(comNumber);
#else
    for (const Range& r : kRanges) {
        if (comNumber >= r.first && comNumber <= r.last)
            return QString::fromLatin1(r.prefix) + QString::number(comNumber - r.first);
    }
    return {};
#endif
}

int PortMap::defaultComNumber(const QString& devicePath) {
#ifdef Q_OS_WIN
    // Accepts "COMn" with one to three digits, in any letter case, optionally behind the "\\.\"
    // device prefix.
    static const QRegularExpression re(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM(\\d{1,3})$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(devicePath);
    if (!m.hasMatch())
        return 0;
    const int n = m.captured(1).toInt();
    // A number outside 1 to 100, such as COM0 or COM250, names nothing and gives 0.
    return (n >= FirstNumber && n <= LastNumber) ? n : 0;
#else
    for (const Range& r : kRanges) {
        const QString prefix = QString::fromLatin1(r.prefix);
        if (!devicePath.startsWith(prefix))
            continue;
        const QString rest = devicePath.mid(prefix.size());
        // A suffix longer than three characters cannot name a number in any range.
        if (rest.isEmpty() || rest.size() > 3)
            continue;
        bool ok = false;
        const int index = rest.toInt(&ok);
        // Only plain decimal digits: "/dev/ttyS+1" or "/dev/ttyS 1" name nothing.
        if (!ok || rest.at(0) < QLatin1Char('0') || rest.at(0) > QLatin1Char('9') ||
            rest != QString::number(index))
            continue;
        // For example "/dev/ttyUSB31" gives 33 + 31 = 64; "/dev/ttyUSB40" would give 73, past the
        // range's last, and falls through to 0.
        const int n = r.first + index;
        if (n <= r.last)
            return n;
    }
    return 0;
#endif
}

QString PortMap::overrideFor(int comNumber) const {
    // With no settings file, or a path to one that does not exist, no number is overridden.
    if (m_settingsFile.isEmpty() || !QFileInfo::exists(m_settingsFile))
        return {};
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    settings.beginGroup(kGroup);
    // Trimmed, so an entry holding only spaces counts as no override.
    return settings.value(keyFor(comNumber)).toString().trimmed();
}

bool PortMap::isOverridden(int comNumber) const {
    if (comNumber < FirstNumber || comNumber > LastNumber)
        return false;
    return !overrideFor(comNumber).isEmpty();
}

QString PortMap::devicePath(int comNumber) const {
    if (comNumber < FirstNumber || comNumber > LastNumber)
        return {};
    const QString over = overrideFor(comNumber);
    return over.isEmpty() ? defaultDevicePath(comNumber) : over;
}

int PortMap::comNumber(const QString& devicePath) const {
    if (devicePath.isEmpty())
        return 0;
    const QString target = resolved(devicePath);

    // Overrides first: one entry may name the device by another path.
    QList<int> overridden;
    if (!m_settingsFile.isEmpty() && QFileInfo::exists(m_settingsFile)) {
        QSettings settings(m_settingsFile, QSettings::IniFormat);
        settings.beginGroup(kGroup);
        for (int n = FirstNumber; n <= LastNumber; ++n) {
            const QString over = settings.value(keyFor(n)).toString().trimmed();
            if (over.isEmpty())
                continue;
            // Remembered even when it does not match, so that the number's default path cannot
            // claim it below.
            overridden << n;
            if (over == devicePath || resolved(over) == target)
                return n;
        }
    }

    // Then the default ranges, for numbers the file leaves alone.
    int n = defaultComNumber(devicePath);
    // A link that no override names is looked up again by its target: a by-id link to
    // "/dev/ttyUSB0" gives 33.
    if (n == 0 && target != devicePath)
        n = defaultComNumber(target);
    // If COM5 is overridden to a by-id path, "/dev/ttyS4" gives 0 rather than 5, because COM5 no
    // longer names that device.
    return overridden.contains(n) ? 0 : n;
}
