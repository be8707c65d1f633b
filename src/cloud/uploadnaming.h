#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

// The upload file's name and lines, as the platform reads them.
namespace UploadNaming {
// The longest file name, in bytes, that the file systems in use take.
constexpr int MaxFileNameBytes = 255;

// Record text with every leading and trailing byte of value 0x20 or below removed.
QByteArray TrimRecord(const QByteArray& raw);
// The upload file's bytes: each record trimmed and ended by CR LF.
QByteArray FileContent(const QList<QByteArray>& records);
// True when the device identifier can be part of a file name on any
// platform: no path separator, no "..", no control character, none of
// <>:"/\|?*, and short enough for the whole upload file name to fit in
// MaxFileNameBytes. *why tells the operator what is wrong.
bool IsSafeDeviceId(const QString& id, QString* why = nullptr);
// Names a device can have in one day: four digits of 1 to 8.
constexpr int UploadNamesPerDay = 8 * 8 * 8 * 8;
// "Tevrin_" + id + "_" + yyyymmdd + "_" + four digits 1 to 8 + ".csv",
// the digits drawn at random.
QString MakeUploadName(const QString& deviceId, const QDate& date);
// The same name with the digits of number (0 to UploadNamesPerDay - 1):
// 0 is 1111, 1 is 1112, ..., 4095 is 8888.
QString UploadNameNumber(const QString& deviceId, const QDate& date, int number);
} // namespace UploadNaming
