#pragma once

#include <QString>

// Messages to the operator. Every message is logged, and show() never waits
// for the operator: with a display it opens a box that blocks nothing, so the
// caller goes on at once. Only confirm() waits for an answer, and only a
// dialog the operator opened asks; with nobody to answer it returns the
// default answer at once.
class OperatorMessages {
public:
    enum class Kind { Plain, Information, Warning, Error, Confirmation };

    virtual ~OperatorMessages() = default;

    virtual void show(Kind kind, const QString& text) = 0;
    // Yes/No question; returns true for Yes. defaultYes is the answer given
    // when nobody can be asked.
    virtual bool confirm(const QString& text, bool defaultYes) = 0;

    void plain(const QString& text) { show(Kind::Plain, text); }
    void information(const QString& text) { show(Kind::Information, text); }
    void warning(const QString& text) { show(Kind::Warning, text); }
    void error(const QString& text) { show(Kind::Error, text); }

    static const char* kindName(Kind kind);
};
