/*
 * Saves and restores a window's place, size and maximised state in an ini file, under one group
 * per window named after its object name, writing or removing each key as the Fields mask says.
 * restore reads only the kept keys and resizes the window within its minimum and maximum. It moves
 * the window to the stored place only when that place's top edge lands on a screen, and otherwise
 * centres it. save stores the normal geometry with the frame offset taken back out, so a maximised
 * window comes back where it stood before it was maximised.
 */
#include "ui/formplacement.h"

#include "core/logging.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace FormPlacement {
namespace {

QString positionName(Position position) {
    return position == Position::ScreenCenter ? QStringLiteral("poScreenCenter")
                                              : QStringLiteral("poOwnerFormCenter");
}

// A window with no object name shares the "Form" group with every other unnamed window saved to
// the same file.
QString sectionOf(const QWidget& window) {
    return window.objectName().isEmpty() ? QStringLiteral("Form") : window.objectName();
}

// Takes the screen holding the point, else the primary screen; with no screen at all the rectangle
// is empty, and centre then leaves the window where it is.
QRect availableArea(const QPoint& at) {
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// A place is usable when the top of the window (where it is dragged) lies on a screen.
bool onSomeScreen(const QRect& frame) {
    // The grip is up to 40 px in from the left edge (half the width for narrower frames) and 8 px
    // down; e.g. a 300 px wide frame at (100, 50) gives the grip (140, 58).
    const QPoint grip(frame.left() + qMin(frame.width() / 2, 40), frame.top() + 8);
    return QGuiApplication::screenAt(grip) != nullptr;
}

} // namespace

void centre(QWidget& window, Position position) {
    // The owner is the parent's top-level window. A window without one is centred on the screen at
    // (0, 0), or on the primary screen, even when OwnerFormCenter is asked for.
    QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    QRect around;
    if (position == Position::OwnerFormCenter && owner)
        around = owner->frameGeometry();
    else
        around = availableArea(owner ? owner->frameGeometry().center() : QPoint());
    if (around.isEmpty())
        return;
    // The larger of the frame size and the client size is centred, so a frame size smaller than
    // the client size is never used.
    QRect r(QPoint(), window.frameGeometry().size().expandedTo(window.size()));
    r.moveCenter(around.center());
    window.move(r.topLeft());
}

bool restore(QWidget& window, const QString& iniFile, Position position, Fields kept) {
    QSettings ini(iniFile, QSettings::IniFormat);
    ini.beginGroup(sectionOf(window));
    bool okLeft = false, okTop = false, okWidth = false, okHeight = false;
    // A field that is not kept is never read; a missing or non-numeric value leaves its ok flag
    // false, so it is ignored rather than taken as 0.
    auto number = [&](Field field, const char* key, bool* ok) {
        *ok = false;
        return kept.testFlag(field) ? ini.value(QLatin1String(key)).toInt(ok) : 0;
    };
    const int left = number(Field::Left, "Left", &okLeft);
    const int top = number(Field::Top, "Top", &okTop);
    const int width = number(Field::Width, "Width", &okWidth);
    const int height = number(Field::Height, "Height", &okHeight);
    const QString state =
        kept.testFlag(Field::WindowState) ? ini.value(QStringLiteral("WindowState")).toString() : QString();
    ini.endGroup();

    // Sizes of zero or less are ignored, and the result is bounded by the window's limits; e.g. a
    // stored width of 20 with a minimum width of 100 gives 100.
    QSize size = window.size();
    if (okWidth && width > 0)
        size.setWidth(width);
    if (okHeight && height > 0)
        size.setHeight(height);
    if (size != window.size())
        window.resize(size.expandedTo(window.minimumSize()).boundedTo(window.maximumSize()));
    // The place is checked with the size just applied, because the grip's x offset depends on the
    // width.
    const bool placed = okLeft && okTop && onSomeScreen(QRect(left, top, window.width(), window.height()));
    if (placed)
        window.move(left, top);
    else
        centre(window, position);
    // A window never comes back minimised: it would start out of sight.
    if (state == QLatin1String("wsMaximized"))
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
    return placed;
}

bool save(const QWidget& window, const QString& iniFile, Position position, Fields kept) {
    // pos() is the frame's corner and size() the client size, the same pair that restore hands to
    // move and resize.
    QRect normal(window.pos(), window.size());
    if (window.isMaximized() || window.isFullScreen()) {
        // The place to come back to is the normal one, frame included.
        const QPoint frameOffset = window.geometry().topLeft() - window.frameGeometry().topLeft();
        normal = QRect(window.normalGeometry().topLeft() - frameOffset, window.normalGeometry().size());
    }
    QSettings ini(iniFile, QSettings::IniFormat);
    ini.beginGroup(sectionOf(window));
    auto put = [&](Field field, const char* key, const QVariant& value) {
        if (kept.testFlag(field))
            ini.setValue(QLatin1String(key), value);
        else
            ini.remove(QLatin1String(key));
    };
    // A key the window does not keep is removed, so a stale value left in the file cannot come
    // back at the next restore.
    put(Field::Height, "Height", normal.height());
    put(Field::Left, "Left", normal.left());
    put(Field::Position, "Position", positionName(position));
    put(Field::Top, "Top", normal.top());
    put(Field::Width, "Width", normal.width());
    put(Field::WindowState, "WindowState",
        window.isMaximized() ? QStringLiteral("wsMaximized") : QStringLiteral("wsNormal"));
    ini.endGroup();
    // sync flushes the file before status is read, so a failed write is reported here instead of
    // going unnoticed.
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        qCWarning(lcUi).noquote() << "cannot write the window position file" << iniFile;
        return false;
    }
    return true;
}

} // namespace FormPlacement
