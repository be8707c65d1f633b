#pragma once

#include <QString>

class AppApi;
class Clock;
class LogTableReader;

// What a viewer window reads, and nothing more: the application folder
// (ending in "/", where the viewer keeps its place), the clock for its date
// ranges, the log tables it lists (rows as values), and the application API
// whose latest raw lines the raw data view shows.
struct ViewerContext {
    QString appFolder;
    const Clock& clock;
    const LogTableReader& logs;
    AppApi& api;
};
