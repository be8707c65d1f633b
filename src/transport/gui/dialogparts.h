#pragma once

#include "ui/reflectionheading.h"

#include <QStringList>
#include <QWidget>
#include <array>

class QLabel;
class QLineEdit;
class QPushButton;

// Parts that the setup dialogs share: the reflected heading, the raw view of
// the last ten lines received, and the five-digit port field.
namespace DialogParts {

// The dialogs' heading "AdvReflectionLabel1": grey bold text, 24 pixels,
// over a fading mirror image of itself.
ReflectionHeading* makeHeading(const QString& text, QWidget* parent);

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

// A button of a dialog's footer; Enter does not press it.
QPushButton* makeButton(const QString& text, const QString& name, QWidget* parent);

// A fixed-width label placed beside a control ("Com Port  -").
QLabel* makeCaption(const QString& text, QWidget* parent);

} // namespace DialogParts
