#pragma once

#include <QString>
#include <QStringList>

namespace Cli {
// tevrin-cloud-parser [--app-dir DIR] diagnose [--out FILE] [--with-records]:
// one .tar.gz with what support asks for first. It reads the application
// folder and changes nothing in it (the database is opened read-only).
int diagnose(const QString& appFolder, const QStringList& args);
// tevrin-cloud-parser [--app-dir DIR] mail-test: one test mail by the [Mail]
// settings; says plainly what failed.
int mailTest(const QString& appFolder, const QStringList& args);

// A line of an ini file with the value of a secret key (password, token,
// secret ...) and the credentials of a URL replaced by "********".
QString maskedIniLine(const QString& line);
// text with every occurrence of each secret replaced by "********".
QString withoutSecrets(QString text, const QStringList& secrets);
} // namespace Cli
