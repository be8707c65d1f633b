/*
 * Builds widgets the setup dialogs share: a named heading, a raw view panel of fixed-pitch lines
 * under column rulers, a digits-only port field, footer buttons and right-aligned captions.
 * RawViewPanel keeps its line labels in lblView, where showLines and clearLines write.
 * Clear_Raw_View blanks both the panel and the caller's list of lines.
 */
#include "transport/gui/dialogparts.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace DialogParts {

namespace {

constexpr int kRulerColumns = 100;

QFont fixedPitchFont() {
    // Starts from the system fixed font, then names a family. The TypeWriter hint steers matching
    // to another fixed-pitch face when that family is missing, so the rulers stay aligned.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setFamily(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSize(9);
    return f;
}

QLabel* rawLabel(const QString& name, QWidget* parent, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // The lines come from the devices: never read them as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // The labels are display only: their text cannot be selected or clicked.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

} // namespace

ReflectionHeading* makeHeading(const QString& text, QWidget* parent) {
    auto* heading = new ReflectionHeading(text, 24, parent);
    heading->setObjectName(QStringLiteral("AdvReflectionLabel1"));
    return heading;
}

RawViewPanel::RawViewPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Panel_RawView"));
    const QFont font = fixedPitchFont();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(0);

    // Rulers: the tens digit of each column, then its units digit.
    QString tens, units;
    for (int col = 1; col <= kRulerColumns; ++col) {
        // Column 10 gets tens '1' and units '0'. Column 100 gets tens '0', since (100 / 10) % 10
        // is 0. Columns 1 to 9 get a blank tens digit.
        tens += col % 10 == 0 ? QChar(u'0' + (col / 10) % 10) : QLatin1Char(' ');
        units += QChar(u'0' + col % 10);
    }
    auto* ruler1 = rawLabel(QStringLiteral("lblRuler_1"), this, font);
    ruler1->setText(tens);
    auto* ruler2 = rawLabel(QStringLiteral("lblRuler_2"), this, font);
    ruler2->setText(units);
    for (QLabel* ruler : {ruler1, ruler2}) {
        QPalette pal = ruler->palette();
        pal.setColor(QPalette::WindowText, Qt::gray);
        ruler->setPalette(pal);
        column->addWidget(ruler);
    }

    for (int n = LineCount - 1; n >= 0; --n) {
        QLabel* line = rawLabel(QStringLiteral("lblView_L%1").arg(n), this, font);
        line->setText(QStringLiteral("Line %1").arg(n));
        lblView[static_cast<size_t>(n)] = line;
        column->addWidget(line);
    }
}

void RawViewPanel::showLines(const QStringList& lines) {
    for (int n = 0; n < LineCount; ++n) {
        const QString text = n < lines.size() ? lines.at(n) : QString();
        QLabel* label = lblView[static_cast<size_t>(n)];
        // Unchanged labels are skipped, so a refresh with the same lines updates no label.
        if (label->text() != text)
            label->setText(text);
    }
}

void RawViewPanel::clearLines() {
    for (QLabel* label : lblView)
        label->clear();
}

void Clear_Raw_View(RawViewPanel& panel, QStringList& rawViewLines) {
    panel.clearLines();
    for (int n = 0; n < RawViewPanel::LineCount && n < rawViewLines.size(); ++n)
        rawViewLines[n].clear();
}

QLineEdit* makePortField(const QString& name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaxLength(5);
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), edit));
    edit->setMaximumWidth(80);
    return edit;
}

QPushButton* makeButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // In a dialog an auto-default button becomes the default on focus; turning that off keeps
    // Enter from pressing it.
    button->setAutoDefault(false);
    return button;
}

QLabel* makeCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setMinimumWidth(160);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace DialogParts
