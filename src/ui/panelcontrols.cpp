/*
 * Implements the small widgets of the main window's client area and status bar. There is a frame
 * that signals double-clicks on its empty area, and a picture that signals a click when a left
 * press is released inside it. There is also a status bar panel whose width hint grows with its
 * text, and a label that elides its first line and moves the whole text to its tool tip. Each
 * widget keeps its own state; ElidedLabel recomputes what it shows on every text change and
 * resize.
 */
#include "ui/panelcontrols.h"

#include <QMouseEvent>

ClientPanel::ClientPanel(QWidget* parent) : QFrame(parent) {}

void ClientPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double-click that a control let through arrives here too: only a
    // point where no visible control stands is the panel's own.
    if (event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr) {
        event->accept();
        emit doubleClicked();
        return;
    }
    // Other buttons, and double-clicks over a child, are ignored so Qt passes the event on to the
    // parent widget.
    event->ignore();
}

ImageControl::ImageControl(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void ImageControl::mousePressEvent(QMouseEvent* event) {
    // A release counts as a click only after a left press here, so pressing elsewhere and
    // releasing over the picture does nothing.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ImageControl::mouseReleaseEvent(QMouseEvent* event) {
    const bool click =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

// Qt delivers the second press of a double-click here, not to mousePressEvent, so m_pressed stays
// false and a double-click emits clicked once; accepting keeps it from reaching the parent.
void ImageControl::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

StatusPanel::StatusPanel(int width, int minimumWidth, Qt::Alignment alignment, QWidget* parent)
    : QLabel(parent), m_width(width), m_minimumWidth(minimumWidth) {
    setTextFormat(Qt::PlainText);
    setAlignment(alignment | Qt::AlignVCenter);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Preferred lets the bar shrink the panel down to minimumSizeHint; equal widths make it Fixed.
    setSizePolicy(m_minimumWidth < m_width ? QSizePolicy::Preferred : QSizePolicy::Fixed,
                  QSizePolicy::Preferred);
    setMargin(1);
}

QSize StatusPanel::sizeHint() const {
    // A text wider than the panel widens it rather than being cut.
    const int needed = fontMetrics().horizontalAdvance(text()) + 2 * (margin() + frameWidth()) + 8;
    return {qMax(m_width, needed), QLabel::sizeHint().height()};
}

QSize StatusPanel::minimumSizeHint() const {
    return {m_minimumWidth, QLabel::minimumSizeHint().height()};
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Ignored lets the layout give any width; elide, not the text, decides what fits.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    m_full = text;
    elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    // At least 10 pixels, so a collapsed label still elides to something.
    const int room = qMax(10, contentsRect().width() - 2 * margin());
    // Only the first line shows; the tool tip holds them all.
    const QString firstLine = m_full.section(QLatin1Char('\n'), 0, 0);
    // With word wrap the whole text is shown and QLabel wraps it.
    const QString shown = wordWrap() ? m_full : fontMetrics().elidedText(firstLine, Qt::ElideRight, room);
    if (shown != text())
        setText(shown);
    // The tip is empty when everything shows; a multi-line text never matches its first line, so
    // it always gets the tip.
    const QString tip = shown == m_full ? QString() : m_full;
    if (tip != toolTip())
        setToolTip(tip);
}
