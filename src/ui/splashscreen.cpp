/*
 * Builds the start-up window: a frameless, white, fixed 602 x 400 widget whose whole area is one
 * label showing the splash picture, then centred on the primary screen's available area.
 */
#include "ui/splashscreen.h"

#include "ui/pictures.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

SplashScreen::SplashScreen(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmSlashScreen"));
    setWindowTitle(QStringLiteral("Halmor Systems: TevrinCloud"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(602, 400);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image_Splash"));
    picture->setGeometry(rect());
    picture->setPixmap(Pictures::splash());
    // With no primary screen, the window keeps its default position.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}
