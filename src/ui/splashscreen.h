#pragma once

#include <QWidget>

// TfrmSlashScreen: the borderless start-up picture.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit SplashScreen(QWidget* parent = nullptr);
};
