#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The pictures of the collector's windows, drawn at run time so that the
// program carries no picture files.
namespace Pictures {
// The product logo of the main window, 355 x 212, transparent background.
QPixmap productLogo();
// The start-up picture, 602 x 400, white background.
QPixmap splash();
// The maker's logo, 150 x 150, white background.
QPixmap makerLogo();
// The small cloud of the tray icon, the window icons and the viewer headings.
QPixmap cloudIcon(int size);
QIcon trayIcon();
// The tray icon with a round mark in its lower right corner bearing sign
// ("!" for a warning, "x" for a fault).
QIcon markedTrayIcon(const QColor& mark, const QString& sign);
} // namespace Pictures
