/*
 * Turns yes-or-no text into a boolean, or into no answer when the text is not understood.
 */
#include "core/flags.h"

std::optional<bool> parseFlag(const QString& text) {
    // Because the text is trimmed and lower-cased first, " YES " counts as true; empty text
    // matches nothing and gives no answer.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("yes") || t == QLatin1String("true") || t == QLatin1String("on") ||
        t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("no") || t == QLatin1String("false") || t == QLatin1String("off") ||
        t == QLatin1String("0"))
        return false;
    return std::nullopt;
}
