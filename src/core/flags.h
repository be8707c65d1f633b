#pragma once

#include <QString>

#include <optional>

// Yes-or-no settings, read one way wherever they are written: on the
// command line, in tevrin.ini or in a setup file. Accepted (any case, spaces
// around ignored): yes/no, true/false, on/off, 1/0. Anything else is no
// answer at all, and the caller refuses it with a message.
std::optional<bool> parseFlag(const QString& text);
