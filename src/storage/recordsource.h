#pragma once

#include <QString>

// Where a call record came from. Stored with each row of CloudData_Table
// (Record_Source); rows stored before the rows knew it have none (Unknown).
enum class RecordSource { Device, Pabx, Unknown };

namespace RecordSources {
inline constexpr const char* Device = "device";
inline constexpr const char* Pabx = "pabx";
inline constexpr const char* Unknown = "unknown";

inline QString name(RecordSource s) {
    switch (s) {
    case RecordSource::Device:
        return QLatin1String(Device);
    case RecordSource::Pabx:
        return QLatin1String(Pabx);
    case RecordSource::Unknown:
        break;
    }
    return QLatin1String(Unknown);
}

inline RecordSource fromName(const QString& text) {
    if (text == QLatin1String(Device))
        return RecordSource::Device;
    if (text == QLatin1String(Pabx))
        return RecordSource::Pabx;
    return RecordSource::Unknown;
}
} // namespace RecordSources
