#pragma once

// The built program reaching the platform test server from a site network:
// the loopback proxy test server and helpers shared by the end-to-end tests.

#include "programfixture.h"
#include "support/toolprocess.h"

#include <QSet>

namespace reach {

inline QString proxyScript() {
    return QStringLiteral(TEVRIN_SOURCE_DIR "/tools/platform-proxy/platform_proxy.py");
}

// The proxy test server on a free port of 127.0.0.1.
struct Proxy {
    explicit Proxy(const QStringList& args = {}) {
        tool.start(PlatformServer::python(),
                   QStringList{proxyScript(), QStringLiteral("--port"), QStringLiteral("0")} + args);
        port = tool.waitForReadyPort(20000);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    ToolProcess tool;
    quint16 port = 0;
};

inline void setIni(const QString& folder, const QList<std::pair<QString, QString>>& values) {
    QSettings ini(folder + QStringLiteral("tevrin.ini"), QSettings::IniFormat);
    for (const auto& [key, value] : values)
        ini.setValue(key, value);
    ini.sync();
}

// The program with no proxy variable of the test machine's own.
inline void clearProxyEnvironment(ProgramRun& program) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        program.setEnv(QLatin1String(name), QString());
}

inline QList<QByteArray> expected(int from, int to) {
    QList<QByteArray> out;
    for (int i = from; i < to; ++i)
        out << postedRecord(i);
    return out;
}

inline int pendingRows(DbReader& db) {
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table"));
}

// The file names of the posts a server answered with 200.
inline QStringList acceptedNames(const PlatformServer& server) {
    QStringList out;
    for (const QJsonObject& r : server.requests())
        if (r.value(QStringLiteral("status")).toInt() == 200)
            out << r["parts"].toArray().at(0)["filename"].toString();
    return out;
}

// The status command's output once it holds `text` (the state is published
// every second); the last output otherwise.
inline QString statusHolding(const QString& folder, const QString& text) {
    QString out;
    waitFor(
        [&] {
            out = runProgramCommand(folder, {QStringLiteral("status")}).out;
            return out.contains(text);
        },
        10000);
    return out;
}

} // namespace reach
