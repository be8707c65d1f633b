#include "ui/ipaddressedit.h"

#include "core/ipaddrutils.h"
#include "ui/dialogmessages.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QValidator>

namespace {

const char* const kTag = "tag";
constexpr int kMaxDigits = 3;

// What reaches a box without a key press (pasting, dropping) is cut down to
// its digits, so a box never holds text that is not a number. A change that
// would leave more than three digits is refused, as typing a fourth digit is.
// Text with dots in it is a whole address: the control spreads it over the
// four boxes (right after this change, which is refused). The address is what
// arrived, never mixed with what the box held: a paste replaces the whole
// field wherever the caret stood.
class OctetValidator final : public QValidator {
public:
    OctetValidator(IpAddressEdit* control, int index, QObject* parent)
        : QValidator(parent), m_control(control), m_index(index) {}
    State validate(QString& input, int& pos) const override {
        if (input.contains(QLatin1Char('.'))) {
            QPointer<IpAddressEdit> control = m_control;
            const QString text = arrivedText(input, pos);
            QMetaObject::invokeMethod(
                m_control,
                [control, text]() {
                    if (control)
                        control->OctetPasteAddress(text);
                },
                Qt::QueuedConnection);
            return Invalid;
        }
        QString digits;
        int newPos = 0;
        for (int k = 0; k < input.size(); ++k) {
            const QChar c = input.at(k);
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                digits += c;
                if (k < pos)
                    ++newPos;
            }
        }
        if (digits.size() > kMaxDigits)
            return Invalid;
        input = digits;
        pos = newPos;
        return Acceptable;
    }

private:
    // What a paste or drop put into the box: the clipboard's text when the
    // new text holds it, else the part between what stayed of the box's
    // earlier text before and after the caret.
    QString arrivedText(const QString& input, int pos) const {
        for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
            const QString clip = QGuiApplication::clipboard()->text(mode);
            if (clip.contains(QLatin1Char('.')) && input.contains(clip))
                return clip;
        }
        const QString before = m_control->shownOctet(m_index);
        pos = qBound(0, pos, int(input.size()));
        const int kept = int(input.size()) - pos; // after the caret, from the earlier text
        int start = 0;
        const int limit = qMin(pos, int(before.size()) - kept);
        while (start < limit && input.at(start) == before.at(start))
            ++start;
        return input.mid(start, pos - start);
    }

    IpAddressEdit* m_control;
    int m_index;
};

// The dialogs' fixed-pitch font: "Courier New" at 9 points where the machine
// has it, the system's fixed-pitch font otherwise.
QFont fixedPitch() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setFamily(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPointSize(9);
    return f;
}

bool isPasteKey(int key, Qt::KeyboardModifiers modifiers) {
    const QKeySequence pressed(QKeyCombination(modifiers & ~Qt::KeypadModifier, Qt::Key(key)));
    return QKeySequence::keyBindings(QKeySequence::Paste).contains(pressed);
}

bool isDigitKey(int key) {
    return key >= Qt::Key_0 && key <= Qt::Key_9;
}

int tagOf(const QObject* o) {
    return o->property(kTag).toInt();
}

} // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
    setFont(fixedPitch());
    resize(100, 21);
    setMinimumWidth(100);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("Panel"));
    m_panel->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_panel->setLineWidth(1);
    m_panel->setCursor(Qt::IBeamCursor);
    QPalette pal = m_panel->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    m_panel->setPalette(pal);
    m_panel->setAutoFillBackground(true);
    m_panel->resize(125, 21);
    m_panel->installEventFilter(this);
    outer->addWidget(m_panel);

    auto* row = new QHBoxLayout(m_panel);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);
    for (int i = 0; i < OctetCount; ++i) {
        auto* box = new QLineEdit(m_panel);
        box->setObjectName(QStringLiteral("Octet%1").arg(i));
        box->setProperty(kTag, i);
        box->setFrame(false);
        box->setAlignment(Qt::AlignCenter);
        box->setFixedWidth(OctetWidth);
        box->setValidator(new OctetValidator(this, i, box));
        box->setContextMenuPolicy(Qt::DefaultContextMenu);
        // Box 0 is where the tab order enters the control; the others are reached from it.
        box->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        box->installEventFilter(this);
        connect(box, &QLineEdit::textEdited, this, [this, i]() { OctetChange(i); });
        connect(box, &QLineEdit::textChanged, this,
                [this, i](const QString& text) { m_shown[size_t(i)] = text; });
        m_octets[size_t(i)] = box;
        row->addWidget(box);
        if (i < OctetCount - 1) {
            auto* dot = new QLabel(QStringLiteral("."), m_panel);
            dot->setObjectName(QStringLiteral("Dot%1").arg(i));
            dot->setProperty(kTag, i);
            dot->setFixedWidth(DotWidth);
            dot->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
            dot->installEventFilter(this);
            m_dots[size_t(i)] = dot;
            row->addWidget(dot);
        }
    }
    row->addStretch(1);
    setFocusProxy(m_octets[0]);
    fitToFont();
    connect(qApp, &QApplication::focusChanged, this, &IpAddressEdit::focusChanged);
}

void IpAddressEdit::fitToFont() {
    const QFontMetrics metrics(font());
    // Three digits with the box's own text margins on both sides, so that a
    // three-digit octet never touches the dots.
    const int octet = qMax(int(OctetWidth), metrics.horizontalAdvance(QStringLiteral("000")) + 6);
    const int dot = qMax(int(DotWidth), metrics.boundingRect(QLatin1Char('.')).width() + 2);
    for (QLineEdit* box : m_octets)
        box->setFixedWidth(octet);
    for (QLabel* label : m_dots)
        label->setFixedWidth(dot);
    const int needed = OctetCount * octet + (OctetCount - 1) * dot + 2 * m_panel->frameWidth() + 2;
    setMinimumWidth(qMax(100, needed));
}

void IpAddressEdit::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange && m_panel)
        fitToFont();
}

IpAddressEdit::~IpAddressEdit() {
    // Destroying a focused box moves the focus: no focus callback may reach a half-destroyed control.
    disconnect(qApp, &QApplication::focusChanged, this, &IpAddressEdit::focusChanged);
}

// ---------------------------------------------------------------- Text

QString IpAddressEdit::Text() {
    bool allEmpty = true;
    for (const QLineEdit* box : m_octets)
        allEmpty = allEmpty && box->text().isEmpty();
    if (allEmpty)
        return {};
    QStringList parts;
    for (QLineEdit* box : m_octets) {
        if (box->text().isEmpty())
            box->setText(QStringLiteral("0"));
        else if (!m_acceptOctal)
            box->setText(QString::number(box->text().toInt()));
        parts << box->text();
    }
    return parts.join(QLatin1Char('.'));
}

void IpAddressEdit::setText(const QString& text) {
    if (text.isEmpty()) {
        for (QLineEdit* box : m_octets)
            box->clear();
        return;
    }
    std::array<QString, OctetCount> values;
    try {
        for (int n = 0; n < OctetCount; ++n)
            values[size_t(n)] = QString::number(UIPAddrUtils::IPStringOctet(text, n + 1));
    } catch (const GeneralException&) {
        throw AssertionFailure(QStringLiteral("Bad IP address string given to component"));
    }
    for (int n = 0; n < OctetCount; ++n)
        m_octets[size_t(n)]->setText(values[size_t(n)]);
    m_octets[0]->selectAll();
}

// ---------------------------------------------------------------- keys

bool IpAddressEdit::caretAtStart(const QLineEdit* box) {
    return !box->hasSelectedText() && box->cursorPosition() == 0;
}

bool IpAddressEdit::caretAtEnd(const QLineEdit* box) {
    return !box->hasSelectedText() && box->cursorPosition() == box->text().length();
}

bool IpAddressEdit::OctetKeyDown(int index, int key, Qt::KeyboardModifiers modifiers) {
    // The modifier keys themselves change nothing.
    if (key == Qt::Key_Shift || key == Qt::Key_Control)
        return false;
    // The keypad's decimal key counts as the period key (its digits already
    // arrive as digit keys).
    if ((modifiers & Qt::KeypadModifier) && (key == Qt::Key_Period || key == Qt::Key_Comma))
        key = Qt::Key_Period;

    // A period typed right after the third digit moved the caret on has
    // done its work already: it does not move on again.
    const bool justMovedOn = m_movedOnTo == index;
    m_movedOnTo = -1;
    if (justMovedOn && key == Qt::Key_Period)
        return true;

    QLineEdit* box = m_octets[size_t(index)];
    if (key == Qt::Key_Right && index < OctetCount - 1 && caretAtEnd(box)) {
        focusOctet(index + 1, 0);
        return true;
    }
    if (key == Qt::Key_Left && index > 0 && caretAtStart(box)) {
        focusOctet(index - 1, -1);
        return true;
    }
    if (key == Qt::Key_Backspace && index > 0 && caretAtStart(box)) {
        QLineEdit* previous = m_octets[size_t(index - 1)];
        previous->setFocus(Qt::OtherFocusReason);
        QString shorter = previous->text();
        if (!shorter.isEmpty())
            shorter.chop(1);
        previous->setText(shorter);
        previous->setCursorPosition(previous->text().length());
        return true;
    }
    if ((key == Qt::Key_Period || key == Qt::Key_Space) && !box->text().isEmpty() && index < OctetCount - 1) {
        QLineEdit* next = m_octets[size_t(index + 1)];
        next->setFocus(Qt::OtherFocusReason);
        next->selectAll();
        return true;
    }
    // Tab and Backtab leave the control; the box never takes them.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
        return false;
    // Pasting goes through the box's check like any text that is not typed.
    if (isPasteKey(key, modifiers))
        return false;
    const bool held = modifiers & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier);
    const bool mouseDown = QGuiApplication::mouseButtons() & Qt::LeftButton;
    const bool editKey = isDigitKey(key) || key == Qt::Key_Backspace || key == Qt::Key_Delete;
    // Until the key is released the box inserts nothing; moving the caret,
    // selecting and copying still work.
    if (held || mouseDown || !editKey)
        box->setReadOnly(true);
    return false;
}

void IpAddressEdit::OctetKeyUp() {
    setAllWritable();
}

void IpAddressEdit::setAllWritable() {
    for (QLineEdit* box : m_octets)
        box->setReadOnly(false);
}

// ---------------------------------------------------------------- changes

void IpAddressEdit::OctetChange(int index) {
    QLineEdit* box = m_octets[size_t(index)];
    const QString typed = box->text();
    if (!typed.isEmpty() && typed.toInt() > 255) {
        box->setText(QStringLiteral("255"));
        box->selectAll();
        showError(typed +
                  QStringLiteral(
                      " is not a valid entry. Please specify a value between 0 and 255 for this field."));
        return;
    }
    if (index < OctetCount - 1 && typed.length() == 3 && box->cursorPosition() == 3) {
        // The next box's digits are selected, so that an address typed over
        // a filled field comes out as typed.
        focusOctet(index + 1, 0);
        m_octets[size_t(index + 1)]->selectAll();
        m_movedOnTo = index + 1;
    }
}

void IpAddressEdit::OctetPasteAddress(const QString& text) {
    const QStringList pieces = text.trimmed().split(QLatin1Char('.'));
    if (pieces.size() != OctetCount) {
        // Not an address: nothing changes, and the operator hears it.
        QApplication::beep();
        return;
    }
    for (int n = 0; n < OctetCount; ++n) {
        // What typing the piece would leave: its digits, three at most.
        QString digits;
        for (QChar c : pieces.at(n))
            if (c.isDigit() && c.unicode() < 0x80 && digits.size() < 3)
                digits += c;
        m_octets[size_t(n)]->setText(digits);
        OctetChange(n);
    }
    focusOctet(OctetCount - 1, -1);
}

void IpAddressEdit::showError(const QString& text) {
    if (m_messages) {
        m_messages->error(text);
        return;
    }
    DialogOperatorMessages(this).error(text);
}

// ---------------------------------------------------------------- mouse and focus

void IpAddressEdit::PanelMouseDown() {
    focusOctet(OctetCount - 1, -1);
}

void IpAddressEdit::DotMouseDown(int index) {
    focusOctet(index, -1);
}

void IpAddressEdit::focusOctet(int index, int caret) {
    QLineEdit* box = m_octets[size_t(index)];
    box->setFocus(Qt::OtherFocusReason);
    box->setCursorPosition(caret < 0 ? box->text().length() : caret);
}

bool IpAddressEdit::ownsWidget(const QWidget* w) const {
    return w && (w == this || isAncestorOf(w));
}

void IpAddressEdit::focusChanged(QWidget* old, QWidget* now) {
    m_movedOnTo = -1;
    const bool wasMine = ownsWidget(old);
    const bool isMine = ownsWidget(now);
    if (isMine && !wasMine && now == m_octets[0])
        m_octets[0]->selectAll(); // the control itself received the focus
    else if (wasMine && !isMine)
        m_octets[0]->selectAll(); // the focus left the control
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (auto* box = qobject_cast<QLineEdit*>(watched)) {
            const auto* key = static_cast<QKeyEvent*>(event);
            return OctetKeyDown(tagOf(box), key->key(), key->modifiers());
        }
        break;
    case QEvent::KeyRelease:
        if (qobject_cast<QLineEdit*>(watched))
            OctetKeyUp();
        break;
    case QEvent::FocusOut:
        // A key released elsewhere must not leave a box read-only.
        if (qobject_cast<QLineEdit*>(watched))
            setAllWritable();
        break;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            break;
        if (watched == m_panel) {
            PanelMouseDown();
            return true;
        }
        if (qobject_cast<QLabel*>(watched)) {
            DotMouseDown(tagOf(watched));
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
