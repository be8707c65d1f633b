#pragma once

#include <QWidget>
#include <array>

class OperatorMessages;
class QFrame;
class QLabel;
class QLineEdit;

// IpAddressEdit: the IPv4 address edit of the setup dialogs. Four boxes of up
// to three digits with dots between them, keyboard movement from box to box
// and a check that no box holds more than 255. Text exchanges the address as
// dotted text. A fixed-pitch font with room for three digits in each box; a
// whole dotted address pasted or dropped into any box fills all four.
class IpAddressEdit : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE setText)
    Q_PROPERTY(bool AcceptOctal READ AcceptOctal WRITE setAcceptOctal)
public:
    static constexpr int OctetCount = 4;
    // The narrowest a box and a dot are; a box is always wide enough for
    // three digits of the control's font, a dot for the dot.
    static constexpr int OctetWidth = 26;
    static constexpr int DotWidth = 3;

    explicit IpAddressEdit(QWidget* parent = nullptr);
    ~IpAddressEdit() override;

    // The address as dotted text. Empty when all four boxes are empty;
    // otherwise empty boxes are set to "0" and, unless AcceptOctal, every box
    // is rewritten without leading zeros (visible in the boxes).
    QString Text();
    // An empty text empties the boxes. Any other text must be a valid dotted
    // address: otherwise AssertionFailure "Bad IP address string given to
    // component" is thrown and no box changes.
    void setText(const QString& text);

    bool AcceptOctal() const { return m_acceptOctal; }
    void setAcceptOctal(bool on) { m_acceptOctal = on; }

    // Where the "not a valid entry" error goes; by default a modal error box
    // over this control. The messages object must outlive the control.
    void setMessages(OperatorMessages* messages) { m_messages = messages; }

    // The parts of the control, for the dialogs' layouts and for tests.
    QFrame* panel() const { return m_panel; }
    QLineEdit* octet(int index) const { return m_octets.at(size_t(index)); }
    QLabel* dot(int index) const { return m_dots.at(size_t(index)); }

    // Event handlers of the boxes, the dot labels and the panel.
    // Returns true when the key was taken (the box does not see it).
    bool OctetKeyDown(int index, int key, Qt::KeyboardModifiers modifiers);
    void OctetKeyUp();
    void OctetChange(int index);
    void PanelMouseDown();
    void DotMouseDown(int index);
    // A dotted address arrived in one box: its four pieces go to the four
    // boxes, each checked as a typed one is.
    void OctetPasteAddress(const QString& text);
    // What a box showed before the change under way.
    QString shownOctet(int index) const { return m_shown.at(size_t(index)); }

protected:
    void changeEvent(QEvent* event) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusChanged(QWidget* old, QWidget* now);
    // Box and dot widths for the control's font.
    void fitToFont();
    bool ownsWidget(const QWidget* w) const;
    void focusOctet(int index, int caret);
    void setAllWritable();
    void showError(const QString& text);
    // "Caret before the first / after the last character", nothing selected.
    static bool caretAtStart(const QLineEdit* box);
    static bool caretAtEnd(const QLineEdit* box);

    QFrame* m_panel = nullptr;
    std::array<QLineEdit*, OctetCount> m_octets{};
    std::array<QLabel*, OctetCount - 1> m_dots{};
    std::array<QString, OctetCount> m_shown{};
    // The box the caret has just moved on to after a third digit; -1: none.
    int m_movedOnTo = -1;
    bool m_acceptOctal = false;
    OperatorMessages* m_messages = nullptr;
};
