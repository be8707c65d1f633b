#include "ui/splashscreen.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

SplashScreen::SplashScreen(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmSlashScreen"));
    setWindowTitle(QStringLiteral("Halmor Systems: TevrinCloud"));
    setFixedSize(602, 400);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image_Splash"));
    picture->setAlignment(Qt::AlignCenter);
    QPixmap pix(QStringLiteral(":/images/splash.png"));
    if (!pix.isNull())
        picture->setPixmap(pix.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        picture->setText(QStringLiteral("<h1>Tevrin Cloud Parser</h1><p>Halmor Systems</p>"));
    layout->addWidget(picture);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}
