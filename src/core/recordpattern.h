#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>

// How a source prints its record numbers: a regular expression with a named
// group "seq" (the record number) and, optionally, "stamp" (the exchange's
// date and time, read with stampFormat). An empty pattern: the source's
// lines are not numbered. The pattern only ever matches text.
struct RecordPatternSettings {
    QString pattern;
    // How many distinct numbers before the numbering wraps (128 for
    // 000-127, 999 for 001-999); 0: it never wraps.
    qint64 modulus = 0;
    QString stampFormat;

    bool enabled() const { return !pattern.isEmpty(); }
    bool operator==(const RecordPatternSettings&) const = default;
};

class RecordPattern {
public:
    // Why a pattern cannot be used (it does not compile, or it has no group
    // "seq"); empty when it can. An empty pattern is fine (off).
    static QString problem(const QString& pattern);
    // Why a stamp format cannot be used; empty when it can (or is empty).
    static QString stampFormatProblem(const QString& format);

    RecordPattern() = default;
    explicit RecordPattern(const RecordPatternSettings& settings);

    const RecordPatternSettings& settings() const { return m_settings; }
    bool active() const { return m_active; }

    struct Match {
        bool numbered = false;
        qint64 number = -1;
        // The width of a number printed with leading zeros ("007": 3); 0
        // when printed without.
        int paddedWidth = 0;
        // Valid when the line has a stamp that reads with the format.
        QDateTime stamp;
    };
    // arrival: when the line came; it fills in what the stamp leaves out
    // (the year, or the day).
    Match match(const QByteArray& line, const QDateTime& arrival) const;

    // Reads a stamp with a Qt date-time format. Two-digit years are this
    // century; a format without a year or day takes them from arrival (the
    // nearest such moment).
    static QDateTime readStamp(const QString& text, const QString& format, const QDateTime& arrival);

private:
    RecordPatternSettings m_settings;
    QRegularExpression m_expression;
    bool m_active = false;
    bool m_hasStamp = false;
};
