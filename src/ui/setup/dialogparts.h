#pragma once

#include "app/settingchecks.h"

#include "ui/reflectionheading.h"

#include <QComboBox>
#include <QStringList>
#include <QWidget>
#include <array>

class AppApi;
class QLabel;
class QLineEdit;
class QPushButton;

// Parts that the setup dialogs share: the reflected heading, the raw view of
// the last ten lines received, and the five-digit port field.
namespace DialogParts {

// The dialogs' heading "AdvReflectionLabel1": grey bold text, 24 pixels,
// over a fading mirror image of itself.
ReflectionHeading* makeHeading(const QString& text, QWidget* parent);

// A raw line as one line of text: every control character (line breaks,
// status markers) shows as a space.
QString oneLine(const QString& line);

// Ten fixed-pitch lines under two rulers that number the character columns.
// lblView_L0 is the bottom line and shows the newest entry. Each line is one
// line high whatever it holds, and a long line is cut at the panel's edge:
// what arrives never changes the size of the dialog.
class RawViewPanel final : public QWidget {
public:
    static constexpr int LineCount = 10;

    explicit RawViewPanel(QWidget* parent);

    // Line n shows lines[n] as one line; a missing entry shows blank.
    void showLines(const QStringList& lines);
    // Blanks the ten lines.
    void clearLines();

    // lineLabels[n] is lblView_Ln.
    std::array<QLabel*, LineCount> lineLabels{};
};

// Blanks the panel and the ten newest raw lines.
void clearRawView(RawViewPanel& panel, AppApi& api);

// A drop-down list whose choice takes effect at once (a port that is stored
// and opened when picked): activated() comes only from a deliberate choice,
// a click on an entry of the open list or Enter on it. The mouse wheel and
// the keys that would step through the closed list choose nothing; the
// arrow keys open the list instead. Wide enough for its longest entry; the
// open list shows at most 20 rows and scrolls.
class ChoiceList final : public QComboBox {
public:
    static constexpr int VisibleRows = 20;

    explicit ChoiceList(QWidget* parent);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showPopup() override;
};

// Checks of what the operator typed (shared with the command line).
using SettingChecks::addressProblem;
using SettingChecks::portProblem;

// A picture field with the mask "99999": at most five digits.
QLineEdit* makePortField(const QString& name, QWidget* parent);

// A button of a dialog's footer; Enter does not press it.
QPushButton* makeButton(const QString& text, const QString& name, QWidget* parent);

// A fixed-width label placed beside a control ("Com Port  -").
QLabel* makeCaption(const QString& text, QWidget* parent);

} // namespace DialogParts
