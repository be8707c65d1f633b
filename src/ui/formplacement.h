#pragma once

#include <QString>

class QWidget;

// Keeps a window's place and size in a small ini file of its own
// ("w_main.ini", "ViewRaw.ini" ...): Height, Left, Position, Top, Width and
// WindowState under a section named after the window.
namespace FormPlacement {

// How a window is placed when its file holds no usable place.
enum class Position { ScreenCenter, OwnerFormCenter };

// Restores place, size and maximised state from the file. Without a usable
// place (no file, or a place on no screen) the window is centred on the
// screen or on its owner. Returns true when the file gave the place.
bool restore(QWidget& window, const QString& iniFile, Position position);
// Writes the window's normal place and size and its state to the file.
// Returns false when the file cannot be written.
bool save(const QWidget& window, const QString& iniFile, Position position);
// Centres the window on its owner (its parent's window), or on the screen
// when it has none.
void centre(QWidget& window, Position position);

} // namespace FormPlacement
