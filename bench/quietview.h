#pragma once

#include "core/statusview.h"

// A status view that shows nothing: the benchmarks print their own figures.
class QuietView final : public StatusView {
public:
    void setPanel(int, const QString&) override {}
    void setLabel(const QString&, const QString&) override {}
    void setCaption(const QString&) override {}
    void appendPostInfo(const QString&) override {}
    void showRestructureBusy(bool) override {}
};
