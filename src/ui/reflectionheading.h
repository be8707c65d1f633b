#pragma once

#include <QWidget>

// A heading in grey bold Courier New over its own faded reflection, as the
// viewers and the setup dialogs show it.
class ReflectionHeading : public QWidget {
    Q_OBJECT
public:
    ReflectionHeading(const QString& text, int pixelSize, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// The heading panel of a viewer ("Panel_Heading"): the cloud icon and the
// heading in 27 pixels, then a stretch. Widgets added to its layout after it
// is made stand at the right.
QWidget* makeViewerHeadingPanel(QWidget* parent, const QString& heading);
