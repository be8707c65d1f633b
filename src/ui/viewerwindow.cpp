#include "ui/viewerwindow.h"

#include "ui/formplacement.h"
#include "ui/pictures.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

namespace {
QFont headingFont() {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(27);
    f.setBold(true);
    return f;
}
constexpr int kReflectionShare = 55; // percent of the text height shown as reflection
} // namespace

ReflectionHeading::ReflectionHeading(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
    setFont(headingFont());
    setAccessibleName(text);
}

QSize ReflectionHeading::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_text) + 8, fm.height() + fm.height() * kReflectionShare / 100 + 2};
}

void ReflectionHeading::paintEvent(QPaintEvent*) {
    const QFontMetrics fm(font());
    const int textHeight = fm.height();
    const int width = fm.horizontalAdvance(m_text) + 8;

    QImage text(width, textHeight, QImage::Format_ARGB32_Premultiplied);
    text.fill(Qt::transparent);
    {
        QPainter tp(&text);
        tp.setRenderHint(QPainter::TextAntialiasing);
        tp.setFont(font());
        tp.setPen(QColor(128, 128, 128));
        tp.drawText(QRect(0, 0, width, textHeight), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }
    // The reflection: the text upside down, fading out downwards.
    QImage mirror = text.mirrored(false, true);
    {
        QPainter mp(&mirror);
        mp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient fade(0, 0, 0, textHeight * kReflectionShare / 100.0);
        fade.setColorAt(0.0, QColor(0, 0, 0, 90));
        fade.setColorAt(1.0, QColor(0, 0, 0, 0));
        mp.fillRect(mirror.rect(), fade);
    }
    QPainter p(this);
    const int top = 1;
    p.drawImage(0, top, text);
    p.drawImage(0, top + textHeight - fm.descent() / 2, mirror);
}

ViewerWindow::ViewerWindow(const QString& formName, const QString& iniFile, QSize designSize, QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::Tool), m_iniFile(iniFile) {
    setObjectName(formName);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(Pictures::trayIcon());
    resize(designSize);
    FormPlacement::restore(*this, m_iniFile, FormPlacement::Position::OwnerFormCenter);
}

ViewerWindow::~ViewerWindow() {
    FormPlacement::save(*this, m_iniFile, FormPlacement::Position::OwnerFormCenter);
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
    emit formClosed();
}

void ViewerWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

QWidget* ViewerWindow::makeHeadingPanel(const QString& heading) {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel_Heading"));
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(10, 6, 10, 0);
    auto* icon = new QLabel(panel);
    icon->setObjectName(QStringLiteral("Image_Heading"));
    icon->setPixmap(Pictures::cloudIcon(40));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* title = new ReflectionHeading(heading, panel);
    title->setObjectName(QStringLiteral("lblHeading"));
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(title, 0, Qt::AlignTop);
    layout->addStretch(1);
    return panel;
}

QWidget* ViewerWindow::makeFooterPanel(QPushButton** cmdClose) {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel_Footer"));
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(10, 6, 10, 8);
    layout->addStretch(1);
    auto* button = new QPushButton(QStringLiteral("Close"), panel);
    button->setObjectName(QStringLiteral("cmdClose"));
    button->setMinimumWidth(90);
    layout->addWidget(button);
    *cmdClose = button;
    return panel;
}
