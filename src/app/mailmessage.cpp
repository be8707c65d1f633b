/*
 * Builds a plain-text mail as the bytes sent to the server. address pulls the bare address out of
 * a mailbox, and addresses applies it to each item of a comma-separated list. dateHeader,
 * headerText and quotedPrintable each encode one part, and compose joins the headers and body with
 * CRLF line ends. newMessageId takes its domain from the sender's address through address. The
 * functions keep no shared state.
 */
#include "app/mailmessage.h"

#include <QLocale>
#include <QRandomGenerator>

namespace MailMessage {

namespace {
bool printableAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}
} // namespace

QString address(const QString& mailbox) {
    QString a = mailbox.trimmed();
    // The last '<' is used, so the final bracket pair wins; a '<' with no '>' after it gives an
    // empty result.
    const qsizetype open = a.lastIndexOf(QLatin1Char('<'));
    if (open >= 0) {
        const qsizetype close = a.indexOf(QLatin1Char('>'), open);
        if (close < 0)
            return {};
        a = a.mid(open + 1, close - open - 1).trimmed();
    }
    const qsizetype at = a.lastIndexOf(QLatin1Char('@'));
    // The last '@' splits the address: "@b" and "a@" are refused, as is text with no '@' at all.
    if (at <= 0 || at == a.size() - 1)
        return {};
    for (const QChar c : a)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            return {};
    return a;
}

QStringList addresses(const QString& list, QString* bad) {
    QStringList out;
    // SkipEmptyParts drops ",,", but " , " survives the split and is skipped by the trimmed check.
    // Only the first bad item is recorded; later bad items are still skipped.
    for (const QString& item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (item.trimmed().isEmpty())
            continue;
        const QString a = address(item);
        if (a.isEmpty()) {
            if (bad && bad->isEmpty())
                *bad = item.trimmed();
            continue;
        }
        out << a;
    }
    return out;
}

QByteArray dateHeader(const QDateTime& when) {
    // Pins the time to its own fixed offset so the clock time and the zone agree. For example, an
    // offset of -19800 s is -330 min, written "-0530".
    const QDateTime t = when.toOffsetFromUtc(when.offsetFromUtc());
    const int offset = t.offsetFromUtc() / 60;
    const QByteArray zone = QStringLiteral("%1%2%3")
                                .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                .arg(qAbs(offset) / 60, 2, 10, QLatin1Char('0'))
                                .arg(qAbs(offset) % 60, 2, 10, QLatin1Char('0'))
                                .toLatin1();
    // The C locale keeps the day and month names in English whatever the system locale is.
    return QLocale::c().toString(t, QStringLiteral("ddd, d MMM yyyy HH:mm:ss ")).toLatin1() + zone;
}

QByteArray headerText(const QString& text) {
    QString flat = text;
    for (QChar& c : flat)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    // Controls such as '\n' became spaces above; simplified then collapses whitespace runs and
    // trims the ends.
    flat = flat.simplified();
    if (printableAscii(flat))
        return flat.toLatin1();
    // Encoded words of at most 75 characters, each holding whole characters.
    QByteArray out;
    QByteArray chunk;
    auto flush = [&]() {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < flat.size(); ++i) {
        // A surrogate pair is taken whole so one character's UTF-8 bytes are never split across
        // words.
        qsizetype n = flat[i].isHighSurrogate() && i + 1 < flat.size() ? 2 : 1;
        const QByteArray bytes = flat.mid(i, n).toUtf8();
        i += n - 1;
        // Base64 of n bytes is ceil(n/3)*4 characters; 48 plus "=?UTF-8?B?" and "?=" makes 60. A
        // 36-byte chunk encodes to 48, so a 37th byte (52) flushes first.
        if ((chunk.size() + bytes.size() + 2) / 3 * 4 > 48)
            flush();
        chunk += bytes;
    }
    flush();
    return out;
}

QByteArray quotedPrintable(const QByteArray& utf8) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    QByteArray text = utf8;
    // Every line-end style becomes one '\n', which later becomes a single CRLF.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const QByteArray& line = lines[l];
        int column = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            const bool last = i == line.size() - 1;
            QByteArray piece;
            // A space at the end of a line, '=', a dot opening a line and
            // anything outside printable ASCII are written as =XX.
            if ((c >= 33 && c <= 126 && c != '=' && !(c == '.' && column == 0)) ||
                ((c == ' ' || c == '\t') && !last))
                piece = QByteArray(1, char(c));
            else
                piece = QByteArray("=") + hex[c >> 4] + hex[c & 15];
            // A soft break "=\r\n" keeps each line at 75 characters plus the '=', and an =XX
            // triple is never split.
            if (column + piece.size() > 75) {
                out += "=\r\n";
                column = 0;
            }
            out += piece;
            column += int(piece.size());
        }
        if (l + 1 < lines.size())
            out += "\r\n";
    }
    return out;
}

QByteArray newMessageId(const QString& from, const QDateTime& when) {
    QString domain = address(from);
    // When address is empty, mid(0) is empty too, so the fallback domain is used.
    domain = domain.mid(domain.lastIndexOf(QLatin1Char('@')) + 1);
    if (domain.isEmpty())
        domain = QStringLiteral("tevrin-cloud-parser.invalid");
    // Built from the milliseconds since the epoch, a random 64-bit number in base 36, and the
    // domain.
    return '<' + QByteArray::number(when.toMSecsSinceEpoch()) + '.' +
           QByteArray::number(QRandomGenerator::global()->generate64(), 36) + '@' + domain.toLatin1() + '>';
}

QByteArray compose(const QString& from, const QStringList& to, const QString& subject, const QString& body,
                   const QDateTime& when, const QByteArray& messageId) {
    QByteArray m;
    m += "Date: " + dateHeader(when) + "\r\n";
    m += "From: <" + address(from).toUtf8() + ">\r\n";
    QStringList rcpt;
    for (const QString& a : to)
        rcpt << QLatin1Char('<') + address(a) + QLatin1Char('>');
    m += "To: " + rcpt.join(QStringLiteral(",\r\n ")).toUtf8() + "\r\n";
    m += "Message-ID: " + messageId + "\r\n";
    m += "Subject: " + headerText(subject) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: quoted-printable\r\n";
    // Marks the mail as machine-made, so automatic responders should not answer it.
    m += "Auto-Submitted: auto-generated\r\n";
    m += "\r\n";
    m += quotedPrintable(body.toUtf8());
    m += "\r\n";
    return m;
}

} // namespace MailMessage
