/*
 * Draws every picture in code: the product logo, the splash screen, the maker logo and the tray
 * icons, plain or with a coloured badge. Each public function paints into a fresh premultiplied
 * ARGB image with antialiasing, then turns it into a pixmap. The shared helpers place shapes in
 * units scaled from the target rectangle, so one drawing serves any size. Texts are shrunk until
 * they fit their boxes.
 */
#include "ui/pictures.h"

#include "core/release.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

const QColor kTevrinBlue(41, 99, 194);
const QColor kTevrinDeep(18, 52, 120);
const QColor kTevrinSky(120, 178, 240);
const QColor kHalmorRed(176, 32, 40);

// The transparent default leaves unpainted areas clear; the splash and maker logo pass white.
QImage blank(int w, int h, const QColor& fill = Qt::transparent) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

// A cloud of five overlapping lobes inside rect.
QPainterPath cloudPath(const QRectF& r) {
    QPainterPath p;
    // Winding fill plus simplified merges the overlapping lobes into one outline, so the pen
    // strokes only the outer edge, not the overlaps.
    p.setFillRule(Qt::WindingFill);
    const qreal w = r.width();
    const qreal h = r.height();
    p.addRoundedRect(QRectF(r.left() + 0.08 * w, r.top() + 0.48 * h, 0.84 * w, 0.50 * h), 0.25 * h, 0.25 * h);
    p.addEllipse(QRectF(r.left(), r.top() + 0.42 * h, 0.36 * w, 0.56 * h));
    p.addEllipse(QRectF(r.left() + 0.18 * w, r.top() + 0.18 * h, 0.38 * w, 0.66 * h));
    p.addEllipse(QRectF(r.left() + 0.40 * w, r.top(), 0.42 * w, 0.78 * h));
    p.addEllipse(QRectF(r.left() + 0.64 * w, r.top() + 0.38 * h, 0.36 * w, 0.60 * h));
    return p.simplified();
}

void paintCloud(QPainter& p, const QRectF& r) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, kTevrinSky);
    g.setColorAt(1.0, kTevrinBlue);
    // The pen width is width / 60, never below 1: a 136-pixel cloud gets about 2.27.
    p.setPen(QPen(kTevrinDeep, qMax<qreal>(1.0, r.width() / 60.0)));
    p.setBrush(g);
    p.drawPath(cloudPath(r));
}

// Three call-record lines rising from the cloud: the collector's work.
void paintRecordLines(QPainter& p, const QRectF& r) {
    p.setPen(QPen(Qt::white, qMax<qreal>(1.5, r.height() / 14.0), Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        // The lines sit at 25%, 50% and 75% of the height; each starts 8% further right and all
        // end 12% from the right edge, giving a stepped look.
        const qreal y = r.top() + r.height() * (0.25 + 0.25 * i);
        const qreal x0 = r.left() + r.width() * (0.10 + 0.08 * i);
        p.drawLine(QPointF(x0, y), QPointF(r.right() - r.width() * 0.12, y));
    }
}

QFont sansFont(int pixelSize, int weight = QFont::Normal) {
    QFont f(QStringLiteral("Tahoma"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

// Largest font of the family (up to maxPixels) whose text fits the width.
QFont fittedFont(const QString& text, int maxPixels, int weight, qreal width) {
    QFont f = sansFont(maxPixels, weight);
    // Shrinks one pixel at a time and stops at 6 pixels even if the text still overflows.
    while (f.pixelSize() > 6 && QFontMetricsF(f).horizontalAdvance(text) > width)
        f.setPixelSize(f.pixelSize() - 1);
    return f;
}

void drawProductLogo(QPainter& p, const QRectF& area) {
    // The layout is in units of a 355-wide area; productLogo and splash both draw at 355, so s is
    // 1 there.
    const qreal s = area.width() / 355.0;
    const QRectF cloud(area.left() + 12 * s, area.top() + 18 * s, 136 * s, 88 * s);
    paintCloud(p, cloud);
    paintRecordLines(p, cloud.adjusted(28 * s, 42 * s, -20 * s, -12 * s));

    const QString name = QStringLiteral("Tevrin");
    const QRectF nameBox(area.left() + 156 * s, area.top() + 14 * s, 192 * s, 92 * s);
    p.setPen(kTevrinDeep);
    // The size cap scales with s, but fittedFont may go smaller for a narrow box.
    p.setFont(fittedFont(name, qRound(72 * s), QFont::Bold, nameBox.width()));
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, name);

    const QString product = QStringLiteral("Cloud Parser");
    p.setPen(kTevrinBlue);
    p.setFont(fittedFont(product, qRound(34 * s), QFont::DemiBold, area.width() - 20 * s));
    p.drawText(QRectF(area.left(), area.top() + 112 * s, area.width(), 44 * s), Qt::AlignCenter, product);

    p.setPen(QPen(kTevrinSky, 3 * s));
    p.drawLine(QPointF(area.left() + 40 * s, area.top() + 162 * s),
               QPointF(area.right() - 40 * s, area.top() + 162 * s));

    const QString motto = QStringLiteral("Call records to the Tevrin cloud");
    p.setPen(QColor(90, 90, 90));
    p.setFont(fittedFont(motto, qRound(16 * s), QFont::Normal, area.width() - 20 * s));
    p.drawText(QRectF(area.left(), area.top() + 170 * s, area.width(), 36 * s), Qt::AlignCenter, motto);
}

void drawMakerLogo(QPainter& p, const QRectF& r) {
    const qreal s = r.width() / 150.0;
    // The gradient centre sits up and left of the middle, lighter there and darker toward the rim.
    QRadialGradient g(r.center() - QPointF(20 * s, 24 * s), 90 * s);
    g.setColorAt(0.0, QColor(226, 72, 78));
    g.setColorAt(1.0, kHalmorRed);
    p.setPen(QPen(QColor(110, 16, 22), 3 * s));
    p.setBrush(g);
    // The bottom 32 * s is left free for the name drawn below.
    p.drawEllipse(r.adjusted(8 * s, 4 * s, -8 * s, -32 * s));
    p.setPen(Qt::white);
    p.setFont(sansFont(qRound(72 * s), QFont::Black));
    p.drawText(r.adjusted(8 * s, 4 * s, -8 * s, -32 * s), Qt::AlignCenter, QStringLiteral("H"));
    p.setPen(QColor(60, 60, 60));
    p.setFont(sansFont(qRound(19 * s), QFont::Bold));
    p.drawText(QRectF(r.left(), r.bottom() - 28 * s, r.width(), 26 * s), Qt::AlignCenter,
               QStringLiteral("HALMOR"));
}

} // namespace

namespace Pictures {

QPixmap productLogo() {
    QImage img = blank(355, 212);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawProductLogo(p, QRectF(0, 0, 355, 212));
    p.end();
    return QPixmap::fromImage(img);
}

QPixmap splash() {
    QImage img = blank(602, 400, Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient band(0, 0, 602, 0);
    band.setColorAt(0.0, kTevrinDeep);
    band.setColorAt(1.0, kTevrinBlue);
    p.fillRect(QRect(0, 0, 602, 12), band);
    p.fillRect(QRect(0, 388, 602, 12), band);
    // Centred horizontally: (602 - 355) / 2 = 123.5, rounded down to 123.
    drawProductLogo(p, QRectF(123, 40, 355, 212));
    // Drawn 80 wide, so s = 80 / 150, about 0.53, and every part shrinks by that.
    drawMakerLogo(p, QRectF(24, 280, 80, 80));
    p.setPen(QColor(60, 60, 60));
    p.setFont(sansFont(20, QFont::Bold));
    p.drawText(QRectF(120, 290, 460, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Halmor Systems"));
    p.setFont(sansFont(14));
    p.drawText(QRectF(120, 320, 460, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Tevrin Cloud Parser ") + QString::fromLatin1(Release::Text));
    p.drawText(QRectF(120, 344, 460, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromLatin1(Release::WebAddress));
    p.end();
    return QPixmap::fromImage(img);
}

QPixmap makerLogo() {
    QImage img = blank(150, 150, Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawMakerLogo(p, QRectF(0, 0, 150, 150));
    p.end();
    return QPixmap::fromImage(img);
}

QPixmap cloudIcon(int size) {
    QImage img = blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF cloud(size * 0.04, size * 0.16, size * 0.92, size * 0.70);
    paintCloud(p, cloud);
    // Only icons of 24 pixels or more get the record lines; smaller ones show the cloud alone.
    if (size >= 24)
        paintRecordLines(p, cloud.adjusted(size * 0.18, size * 0.30, -size * 0.12, -size * 0.06));
    p.end();
    return QPixmap::fromImage(img);
}

QIcon trayIcon() {
    QIcon icon;
    // Several sizes let QIcon pick the closest pixmap for the tray.
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(cloudIcon(size));
    return icon;
}

QIcon markedTrayIcon(const QColor& mark, const QString& sign) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QImage img = cloudIcon(size).toImage();
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The badge is 62% of the icon and sits in the bottom-right corner: at 32 pixels d is
        // 19.84 and the dot starts at 12.16.
        const qreal d = size * 0.62;
        const QRectF dot(size - d, size - d, d, d);
        p.setPen(QPen(Qt::white, qMax<qreal>(1.0, size / 16.0)));
        p.setBrush(mark);
        // The half-pixel inset keeps the white outline inside the image.
        p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        // Black on light marks (lightness above 150), white otherwise, so the sign stays readable.
        p.setPen(mark.lightness() > 150 ? Qt::black : Qt::white);
        // The font is 80% of the badge, at least 6: at 16 pixels d is 9.92, giving 8.
        p.setFont(sansFont(qMax(6, qRound(d * 0.8)), QFont::Black));
        p.drawText(dot, Qt::AlignCenter, sign);
        p.end();
        icon.addPixmap(QPixmap::fromImage(img));
    }
    return icon;
}

} // namespace Pictures
