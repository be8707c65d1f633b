#pragma once

#include <QString>
#include <functional>

// Where the application folder is when no --app-dir names one.
namespace AppFolder {
// The folder of the packaged program's state, shared with the packaged
// service unit: used whenever the program's own folder is no place for
// application files.
inline constexpr const char* SystemDefault = "/var/lib/tevrin-cloud-parser";

// Whether folder (an absolute, canonical path) belongs to the operating
// system's own tree (/usr and the folders merged into it), where no program
// keeps its data even when it may write there (as root).
bool isSystemFolder(const QString& folder);

// The default application folder of a program whose file lives in
// programFolder: that folder itself when the program may write there and it
// is no system folder (a build, an unpacked copy), otherwise SystemDefault.
QString defaultFor(const QString& programFolder, const std::function<bool(const QString&)>& writable);

// The folder of the running program file (as the system names it, links
// followed; argv0 where the system cannot tell).
QString programFolder(const char* argv0);

// defaultFor() for the running program, with the operating system's answer
// whether the folder can be written (a read-only mount or an immutable
// folder cannot, even for root).
QString defaultFolder(const char* argv0);
} // namespace AppFolder
