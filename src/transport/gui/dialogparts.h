#pragma once

#include <QStringList>
#include <QWidget>
#include <array>

class QLabel;
class QLineEdit;

// Parts that the setup dialogs share: the reflected heading, the raw view of
// the last ten lines received, and the five-digit port field.
namespace DialogParts {

// The dialogs' heading: grey bold text over a fading mirror image of itself.
class ReflectionLabel final : public QWidget {
public:
    ReflectionLabel(const QString& text, QWidget* parent);
    const QString& text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QFont m_font;
};

// Ten fixed-pitch lines under two rulers that number the character columns.
// lblView_L0 is the bottom line and shows the newest entry.
class RawViewPanel final : public QWidget {
public:
    static constexpr int LineCount = 10;

    explicit RawViewPanel(QWidget* parent);

    // Line n shows lines[n]; a missing entry shows blank.
    void showLines(const QStringList& lines);
    // Blanks the ten lines.
    void clearLines();

    // lblView[n] is lblView_Ln.
    std::array<QLabel*, LineCount> lblView{};
};

// Blanks the panel and empties entries 0 to 9 of the raw view lines.
void Clear_Raw_View(RawViewPanel& panel, QStringList& rawViewLines);

// A picture field with the mask "99999": at most five digits.
QLineEdit* makePortField(const QString& name, QWidget* parent);

// A fixed-width label placed beside a control ("Com Port  -").
QLabel* makeCaption(const QString& text, QWidget* parent);

} // namespace DialogParts
