#pragma once

#include <QFlags>
#include <QString>

class QWidget;

// Keeps a window's place and size in a small ini file of its own
// ("w_main.ini", "ViewRaw.ini" ...) under a section named after the window:
// the values each window keeps, out of Height, Left, Position, Top, Width and
// WindowState.
namespace FormPlacement {

// How a window is placed when its file holds no usable place.
enum class Position { ScreenCenter, OwnerFormCenter };

// The values a window keeps in its file.
enum class Field {
    Height = 0x01,
    Left = 0x02,
    Position = 0x04,
    Top = 0x08,
    Width = 0x10,
    WindowState = 0x20,
};
Q_DECLARE_FLAGS(Fields, Field)
Q_DECLARE_OPERATORS_FOR_FLAGS(Fields)
inline constexpr Fields AllFields = Fields(0x3f);

// Restores the kept values from the file: place, size (a size value the
// window does not keep stays at its design value) and maximised state.
// Without a usable place (no file, or a place on no screen) the window is
// centred on the screen or on its owner. Returns true when the file gave the
// place.
bool restore(QWidget& window, const QString& iniFile, Position position, Fields kept = AllFields);
// Writes the kept values of the window's normal place and size and its state
// to the file; values it does not keep are removed from it. Returns false
// when the file cannot be written.
bool save(const QWidget& window, const QString& iniFile, Position position, Fields kept = AllFields);
// Centres the window on its owner (its parent's window), or on the screen
// when it has none.
void centre(QWidget& window, Position position);

} // namespace FormPlacement
