/*
 * Shows the most recent raw lines in a fixed-layout viewer. The constructor builds a heading, a
 * white panel with one monospaced label per line placed at the tops in kLabelTop, and a footer
 * with a Close button. FormCreate then subscribes to the API's rawViewChanged signal and asks for
 * a first refresh. Each change only schedules a queued Update_Raw_View, which reads rawViewLines()
 * and sets every label; FormClose drops the subscription.
 */
#include "ui/viewrawdata.h"

#include "app/appapi.h"
#include "app/viewercontext.h"
#include "ui/setup/dialogparts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Top of the label for raw line k: the oldest line (15) at the top.
constexpr std::array<int, TfrmViewRawData::LineCount> kLabelTop = {256, 239, 223, 207, 190, 174, 158, 142,
                                                                   125, 109, 93,  77,  60,  44,  28,  12};
} // namespace

TfrmViewRawData::TfrmViewRawData(const ViewerContext& context, QWidget* owner)
    : ViewerWindow(QStringLiteral("frmViewRawData"), context.appFolder + QStringLiteral("ViewRaw.ini"),
                   QSize(770, 405), owner),
      m_api(&context.api) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeadingPanel(QStringLiteral("View Raw Data")));

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setAutoFillBackground(true);
    QPalette white = Panel2->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel2->setPalette(white);
    // The panel is tall enough for the lowest label: label 0 sits at 256 and is 15 high, so 256 +
    // 24 = 280 leaves room below it.
    Panel2->setMinimumHeight(kLabelTop[0] + 24);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(11);
    for (int k = 0; k < LineCount; ++k) {
        auto* label = new QLabel(Panel2);
        label->setObjectName(QStringLiteral("lblView_L%1").arg(k));
        label->setTextFormat(Qt::PlainText);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setFont(mono);
        // Each label is 4000 wide so a long line is clipped by the panel's edge rather than by the
        // label.
        label->setGeometry(8, kLabelTop[k], 4000, 15);
        lblView_L[k] = label;
    }
    layout->addWidget(Panel2, 1);
    layout->addWidget(makeFooterPanel(&cmdClose));
    connect(cmdClose, &QPushButton::clicked, this, &TfrmViewRawData::cmdCloseClick);

    FormCreate();
}

void TfrmViewRawData::FormCreate() {
    connect(m_api.data(), &AppApi::rawViewChanged, this, &TfrmViewRawData::rawLinesChanged);
    rawLinesChanged();
}

void TfrmViewRawData::rawLinesChanged() {
    // Coalesces bursts: while a queued refresh is pending, more signals add nothing, so ten
    // changes in one pass of the event loop give a single Update_Raw_View.
    if (m_updatePending)
        return;
    m_updatePending = true;
    QMetaObject::invokeMethod(this, &TfrmViewRawData::Update_Raw_View, Qt::QueuedConnection);
}

void TfrmViewRawData::FormShow() {
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") + QStringLiteral(": View Raw Data"));
}

void TfrmViewRawData::Update_Raw_View() {
    // Cleared first so that a change arriving after this point queues another refresh. The
    // QPointer reads as null once the API object is gone.
    m_updatePending = false;
    if (!m_api)
        return;
    const QStringList lines = m_api->rawViewLines();
    // lines.value(k) gives an empty string past the end, so with fewer than sixteen lines the
    // remaining labels are blanked rather than left with old text.
    for (int k = LineCount - 1; k >= 0; --k)
        lblView_L[k]->setText(DialogParts::oneLine(lines.value(k)));
}

void TfrmViewRawData::cmdCloseClick() {
    close();
}

void TfrmViewRawData::FormClose() {
    // Removes every connection from the API object to this window, so no further change signal
    // reaches a window that is closing.
    if (m_api)
        disconnect(m_api.data(), nullptr, this, nullptr);
}
