#pragma once

#include <QWidget>

// The splash screen: the borderless start-up picture, white, 602 x 400,
// centred on the screen. It frees itself when closed: create it with new.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit SplashScreen(QWidget* parent = nullptr);
};
