#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// The [Status] group of tevrin.ini, read one way at start and at every
// change of the file. A value that cannot be taken is said in `problems` and
// its safe default is used instead: publishing every 5 s, no remote readers,
// and no endpoint at all when a Token= cannot be taken whole.
struct StatusSettings {
    static constexpr std::chrono::seconds DefaultPublish{5};
    static constexpr int MinPublishSeconds = 1;
    static constexpr int MaxPublishSeconds = 3600;

    std::chrono::seconds publish = DefaultPublish;
    QString listen;
    bool allowRemote = false;
    QString token;
    // A Token= was written but cannot be taken: the endpoint is not served
    // (never served without the token its owner meant to ask).
    bool tokenRefused = false;
    QStringList problems;

    static StatusSettings read(const QString& iniFile);

    // A Token= as written after the "=": taken whole (commas, semicolons and
    // all), or between double quotes; nothing, with *why, when it holds
    // anything but visible ASCII characters.
    static std::optional<QString> parseToken(const QString& written, QString* why);
};
