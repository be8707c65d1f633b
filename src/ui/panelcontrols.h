#pragma once

#include <QFrame>
#include <QLabel>

// A client panel that reports double-clicks on its own free area only: a
// double-click on one of its controls (picture, group box, label ...) is not
// the panel's.
class ClientPanel : public QFrame {
    Q_OBJECT
public:
    explicit ClientPanel(QWidget* parent = nullptr);

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// A picture that can be clicked. It keeps its own double-clicks.
class ImageControl : public QLabel {
    Q_OBJECT
public:
    explicit ImageControl(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};

// A text panel of the status bar with a set width, which may shrink to a
// minimum width when the bar lacks room, and widens for a longer text.
class StatusPanel : public QLabel {
    Q_OBJECT
public:
    StatusPanel(int width, int minimumWidth, Qt::Alignment alignment, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int m_width;
    int m_minimumWidth;
};

// A label that never cuts its text silently: a text wider than the label
// ends in "..." and the whole text is the label's tool tip. Texts are plain,
// never markup.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_full;
};
