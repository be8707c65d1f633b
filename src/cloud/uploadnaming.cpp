/*
 * Turns records into the upload file's bytes and builds its name: records are trimmed of bytes up
 * to 0x20 and joined with CR LF, and the name joins Tevrin_, the device identifier, the day and
 * four digits of 1 to 8 drawn at random. IsSafeDeviceId checks an identifier against the
 * characters file names refuse, then builds a sample name through MakeUploadName to measure its
 * length.
 */
#include "cloud/uploadnaming.h"

#include <QRandomGenerator>
#include <algorithm>

namespace UploadNaming {

QByteArray TrimRecord(const QByteArray& raw) {
    qsizetype begin = 0;
    qsizetype end = raw.size();
    // Spaces, tabs, CR, LF and every other control byte count, so a record of blanks alone comes
    // back empty.
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20)
        --end;
    return raw.mid(begin, end - begin);
}

QByteArray FileContent(const QList<QByteArray>& records) {
    QByteArray content;
    for (const QByteArray& r : records) {
        // A record trimmed to nothing still adds a bare CR LF line.
        content += TrimRecord(r);
        content += "\r\n";
    }
    return content;
}

bool IsSafeDeviceId(const QString& id, QString* why) {
    auto refuse = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (id.contains(QStringLiteral("..")))
        return refuse(QStringLiteral("The Device ID must not contain \"..\"."));
    for (const QChar c : id) {
        // The Other_Control category also catches the C1 controls 0x80 to 0x9F, beyond the two
        // explicit checks.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            return refuse(QStringLiteral("The Device ID must not contain control characters."));
        if (QStringLiteral("<>:\"/\\|?*").contains(c))
            return refuse(QStringLiteral("The Device ID is part of the upload file name and must not contain "
                                         "any of the characters < > : \" / \\ | ? *"));
    }
    // The longest of its forms on disk: UTF-8 bytes, or UTF-16 units.
    const QString name = MakeUploadName(id, QDate(2000, 1, 1));
    // The name has 25 characters besides the identifier, whatever the day and digits, so the
    // longest identifier is 255 - 25 = 230; 230 ASCII characters give exactly 255 and pass, while
    // non-ASCII characters count by their UTF-8 bytes.
    const qsizetype length = std::max<qsizetype>(name.toUtf8().size(), name.size());
    if (length > MaxFileNameBytes)
        return refuse(QStringLiteral("The Device ID is too long: the upload file name would be %1 characters "
                                     "long, more than the %2 the file system allows for a file name. Use a "
                                     "Device ID of at most %3 characters.")
                          .arg(length)
                          .arg(MaxFileNameBytes)
                          .arg(MaxFileNameBytes - (name.size() - id.size())));
    return true;
}

QString MakeUploadName(const QString& deviceId, const QDate& date) {
    return UploadNameNumber(deviceId, date, int(QRandomGenerator::global()->bounded(UploadNamesPerDay)));
}

QString UploadNameNumber(const QString& deviceId, const QDate& date, int number) {
    // number in base 8, each digit shifted to 1..8.
    QString digits(4, u'1');
    // Fills from the last digit: 9 gives 1122 (9 % 8 = 1, then 1 % 8 = 1, then zeros), and 4096 or
    // more keeps only its low four base-8 digits.
    for (int i = 3; i >= 0; --i, number /= 8)
        digits[i] = QChar(u'1' + number % 8);
    return QStringLiteral("Tevrin_") + deviceId + QStringLiteral("_") +
           date.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("_") + digits + QStringLiteral(".csv");
}

} // namespace UploadNaming
