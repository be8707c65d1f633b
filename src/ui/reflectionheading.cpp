/*
 * Paints a heading in grey bold fixed-pitch text over a mirrored copy of itself that fades out
 * downwards. It also builds the viewer heading panel, which sets such a heading beside the cloud
 * icon. sizeHint reserves the text height plus 55 percent for the reflection, and paintEvent fills
 * exactly that room.
 */
#include "ui/reflectionheading.h"

#include "ui/pictures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

namespace {
QFont headingFont(int pixelSize) {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(pixelSize);
    f.setBold(true);
    return f;
}
// Used both for the size hint and for the fade's length, so the painted reflection fits the
// reserved height.
constexpr int kReflectionShare = 55; // percent of the text height shown as reflection
} // namespace

ReflectionHeading::ReflectionHeading(const QString& text, int pixelSize, QWidget* parent)
    : QWidget(parent), m_text(text) {
    setFont(headingFont(pixelSize));
    setAccessibleName(text);
}

QSize ReflectionHeading::sizeHint() const {
    const QFontMetrics fm(font());
    // Integer arithmetic: a font 30 pixels high gives 30 + 16 + 2 = 48. The 8 extra pixels of
    // width match those in paintEvent.
    return {fm.horizontalAdvance(m_text) + 8, fm.height() + fm.height() * kReflectionShare / 100 + 2};
}

void ReflectionHeading::paintEvent(QPaintEvent*) {
    const QFontMetrics fm(font());
    const int textHeight = fm.height();
    const int width = fm.horizontalAdvance(m_text) + 8;

    QImage text(width, textHeight, QImage::Format_ARGB32_Premultiplied);
    // The image starts transparent, so only the glyphs are opaque and can be mirrored and faded.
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
        // DestinationIn keeps the mirror's pixels but scales their alpha by the gradient's. The
        // top thus keeps at most 90/255 of its opacity, and everything past 55 percent of the
        // height becomes fully transparent.
        mp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient fade(0, 0, 0, textHeight * kReflectionShare / 100.0);
        fade.setColorAt(0.0, QColor(0, 0, 0, 90));
        fade.setColorAt(1.0, QColor(0, 0, 0, 0));
        mp.fillRect(mirror.rect(), fade);
    }
    QPainter p(this);
    const int top = 1;
    p.drawImage(0, top, text);
    // The reflection starts half the descent above the text's bottom edge, so it touches the
    // descenders.
    p.drawImage(0, top + textHeight - fm.descent() / 2, mirror);
}

QWidget* makeViewerHeadingPanel(QWidget* parent, const QString& heading) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("Panel_Heading"));
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(10, 6, 10, 0);
    auto* icon = new QLabel(panel);
    icon->setObjectName(QStringLiteral("Image_Heading"));
    icon->setPixmap(Pictures::cloudIcon(40));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The heading is 27 pixels here, against 24 in the setup dialogs.
    auto* title = new ReflectionHeading(heading, 27, panel);
    title->setObjectName(QStringLiteral("lblHeading"));
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(title, 0, Qt::AlignTop);
    // The stretch keeps the icon and heading at the left whatever the panel's width.
    layout->addStretch(1);
    return panel;
}
