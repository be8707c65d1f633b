/*
 * Builds a parentless tool window: the maker's logo over a bold line saying that tables are being
 * restructured, on a white panel. The constructor sizes the window, fills it and centres it either
 * on the given window or on the primary screen. It has no other methods: the caller shows it and
 * closes it.
 */
#include "ui/restructurenotice.h"

#include "ui/pictures.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

// Having no parent, the notice is a top-level window of its own and is not deleted with the main
// window.
RestructureNotice::RestructureNotice(const QWidget* around) : QWidget(nullptr, Qt::Window | Qt::Tool) {
    setObjectName(QStringLiteral("frmUnderConstruction"));
    setWindowTitle(QStringLiteral("frmUnderConstruction"));
    setWindowIcon(Pictures::trayIcon());
    resize(449, 264);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("mainPanel"));
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);
    outer->addWidget(panel);

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 16, 12, 16);
    auto* logo = new QLabel(panel);
    logo->setObjectName(QStringLiteral("Image_Logo"));
    logo->setPixmap(Pictures::makerLogo());
    logo->setFixedSize(150, 150);
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    auto* label = new QLabel(QStringLiteral("Table Restructure in Progress"), panel);
    label->setObjectName(QStringLiteral("Label1"));
    QFont bold(QStringLiteral("Tahoma"));
    bold.setPixelSize(16);
    bold.setBold(true);
    label->setFont(bold);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    layout->addStretch(1);

    // The window to centre on is preferred, then the primary screen's free area; with neither, the
    // rectangle stays empty.
    QRect centreOf;
    if (around)
        centreOf = around->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen())
        centreOf = s->availableGeometry();
    // rect() is still the 449 x 264 set by resize, since the window is not yet shown. An empty
    // rectangle leaves the position to the system.
    if (!centreOf.isEmpty())
        move(centreOf.center() - rect().center());
}
