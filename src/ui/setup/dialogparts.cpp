#include "ui/setup/dialogparts.h"

#include "app/appapi.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace DialogParts {

namespace {

constexpr int kRulerColumns = 100;

QFont fixedPitchFont() {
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
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setWordWrap(false);
    // One line high, and as wide as the panel whatever the text: a long line
    // is cut at the edge instead of widening the dialog.
    label->setFixedHeight(QFontMetrics(font).height());
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label->setMinimumWidth(0);
    return label;
}

} // namespace

QString oneLine(const QString& line) {
    QString text = line;
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            c = QLatin1Char(' ');
    }
    return text;
}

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
        lineLabels[static_cast<size_t>(n)] = line;
        column->addWidget(line);
    }
}

void RawViewPanel::showLines(const QStringList& lines) {
    for (int n = 0; n < LineCount; ++n) {
        const QString text = n < lines.size() ? oneLine(lines.at(n)) : QString();
        QLabel* label = lineLabels[static_cast<size_t>(n)];
        if (label->text() != text)
            label->setText(text);
    }
}

void RawViewPanel::clearLines() {
    for (QLabel* label : lineLabels)
        label->clear();
}

void clearRawView(RawViewPanel& panel, AppApi& api) {
    panel.clearLines();
    api.clearRawView(RawViewPanel::LineCount);
}

ChoiceList::ChoiceList(QWidget* parent) : QComboBox(parent) {
    setMaxVisibleItems(VisibleRows);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Some styles show the open list as a menu as tall as all its entries;
    // this one scrolls after VisibleRows.
    setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    view()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
}

void ChoiceList::wheelEvent(QWheelEvent* event) {
    // Turning the wheel over the closed list chooses nothing.
    event->ignore();
}

void ChoiceList::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Stepping through the list happens in the open list, where Enter chooses.
        if (event->modifiers() & ~Qt::KeypadModifier & ~Qt::AltModifier) {
            event->ignore();
            return;
        }
        showPopup();
        event->accept();
        return;
    default:
        break;
    }
    // Typing a letter would choose the first entry that starts with it.
    if (!event->text().isEmpty() && event->text().at(0).isPrint() && event->key() != Qt::Key_Space) {
        event->ignore();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void ChoiceList::showPopup() {
    // The open list as wide as its longest entry, with room for the scroll bar.
    QAbstractItemView* list = view();
    const int scrollBar = list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(list->sizeHintForColumn(0) + scrollBar + 2 * list->frameWidth() + 8);
    QComboBox::showPopup();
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
