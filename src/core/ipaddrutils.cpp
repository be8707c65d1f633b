/*
 * Checks dotted IPv4 text in two stages. IPStringToTriplets checks the shape (length, three dots,
 * piece lengths, no leading zero) and pads each piece to three digits. CheckTriplets then checks
 * the 12-character result for digits and range. ValidateIPString chains the two, and IPStringOctet
 * reads one piece only after that check passes.
 */
#include "core/ipaddrutils.h"

#include <QStringList>

namespace UIPAddrUtils {

namespace {
constexpr int kMaxIPStringLength = 15;
constexpr int kTripletsLength = 12;
const QChar kDot = QLatin1Char('.');
} // namespace

QString IPStringToTriplets(const QString& ipString) {
    if (ipString.length() > kMaxIPStringLength)
        throw AssertionFailure(
            QStringLiteral("Illegal length for IPString![%1(%2)]").arg(ipString).arg(ipString.length()));
    if (CountOccurrences(ipString, kDot) != 3)
        throw AssertionFailure(QStringLiteral("Must include exactly 3 dots! [%1]").arg(ipString));

    QString result;
    for (int n = 1; n <= 4; ++n) {
        const QString piece = ExtractPiece(ipString, n, kDot);
        // An empty piece, as in "1..2.3", fails here.
        if (piece.length() < 1 || piece.length() > 3)
            throw PlainFailure(
                QStringLiteral("IPAddress must include 4 pieces of length 1..3. IPAddressString[%1]")
                    .arg(ipString));
        if (piece.length() > 1 && piece.at(0) == QLatin1Char('0'))
            throw PlainFailure(QStringLiteral("Leading zero not allowed. IPAddressString[%1]").arg(ipString));
        result += piece.rightJustified(3, QLatin1Char('0'));
    }
    return StripChars(result, QString(kDot));
}

void CheckTriplets(const QString& triplets, const QString& ipString) {
    if (triplets.length() != kTripletsLength)
        throw AssertionFailure(QStringLiteral("Illegal length for IPString![%1 (Length:%2) ]")
                                   .arg(ipString)
                                   .arg(triplets.length()));
    for (int t = 0; t < 4; ++t) {
        const QString triplet = triplets.mid(t * 3, 3);
        // A piece such as "a" or "+1" passes the first stage (padded to "00a" or "0+1") and is
        // refused here, before toInt could read it.
        if (!AllDigits(triplet))
            throw PlainFailure(QStringLiteral("%1. IPAddressString[%2]")
                                   .arg(QStringLiteral("IP Address contains illegal symbols"), ipString));
        const int value = triplet.toInt();
        if (value < 0 || value > 255)
            throw PlainFailure(
                QStringLiteral("Triplets must be of range 0..255  IPAddressString[%1]").arg(ipString));
    }
}

void ValidateIPString(const QString& ipString) {
    CheckTriplets(IPStringToTriplets(ipString), ipString);
}

int IPStringOctet(const QString& ipString, int n) {
    ValidateIPString(ipString);
    // Validation runs first, so a bad address throws even when n is out of range.
    if (n < 1 || n > 4)
        return 0;
    return ExtractPiece(ipString, n, kDot).toInt();
}

QString ExtractPiece(const QString& text, int n, QChar separator) {
    if (n < 1)
        return {};
    // KeepEmptyParts keeps positions: in "1..2", piece 2 is empty and piece 3 is "2".
    const QStringList pieces = text.split(separator, Qt::KeepEmptyParts);
    return n <= pieces.size() ? pieces.at(n - 1) : QString();
}

int CountOccurrences(const QString& text, QChar c) {
    return int(text.count(c));
}

QString StripChars(const QString& text, const QString& chars) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!chars.contains(c))
            out += c;
    return out;
}

bool AllDigits(const QString& text) {
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace UIPAddrUtils
