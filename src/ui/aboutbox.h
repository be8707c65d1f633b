#pragma once

#include <QString>

class QWidget;

// Help -> About: the program's name, version and build.
namespace AboutBox {
// "Tevrin Cloud Parser", the release, the build (source revision, build type,
// Qt version) and the web address, one a line.
QString text();
// The box, modal: the operator opened it.
void show(QWidget* parent);
} // namespace AboutBox
