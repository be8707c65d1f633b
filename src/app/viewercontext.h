#pragma once

#include <QString>

class CallRecordStore;
class Clock;
class Database;

// What a viewer window reads, and nothing more: the application folder
// (ending in "/", where the viewer keeps its place), the clock for its date
// ranges, the database it lists, and the store whose latest raw lines the
// raw data view shows.
struct ViewerContext {
    QString appFolder;
    const Clock& clock;
    Database& db;
    CallRecordStore& records;
};
