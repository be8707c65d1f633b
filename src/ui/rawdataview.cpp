/*
 * Shows the current raw lines in sixteen fixed-pitch labels on a white panel, oldest at the top.
 * The constructor places the labels and then follows AppApi's rawViewChanged. Each burst of
 * changes queues one showRawLines call, which reads all lines afresh. Closing the window
 * disconnects it from AppApi.
 */
#include "ui/rawdataview.h"

#include "app/appapi.h"
#include "app/viewercontext.h"
#include "ui/setup/dialogparts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Top of the label for raw line k: the oldest line (15) at the top.
constexpr std::array<int, RawDataView::LineCount> kLabelTop = {256, 239, 223, 207, 190, 174, 158, 142,
                                                               125, 109, 93,  77,  60,  44,  28,  12};
} // namespace

RawDataView::RawDataView(const ViewerContext& context, QWidget* owner)
    : ViewerWindow(QStringLiteral("frmViewRawData"), context.appFolder + QStringLiteral("ViewRaw.ini"),
                   QSize(770, 405), owner),
      m_api(&context.api) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeadingPanel(QStringLiteral("View Raw Data")));

    linesPanel = new QWidget(this);
    linesPanel->setObjectName(QStringLiteral("Panel2"));
    linesPanel->setAutoFillBackground(true);
    QPalette white = linesPanel->palette();
    white.setColor(QPalette::Window, Qt::white);
    linesPanel->setPalette(white);
    // The lowest label starts at 256, so the panel is at least 280 pixels high and the newest line
    // is never cut off.
    linesPanel->setMinimumHeight(kLabelTop[0] + 24);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(11);
    for (int k = 0; k < LineCount; ++k) {
        auto* label = new QLabel(linesPanel);
        label->setObjectName(QStringLiteral("lblView_L%1").arg(k));
        label->setTextFormat(Qt::PlainText);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setFont(mono);
        // Each label is 4000 pixels wide, so a long line runs on and is cut at the panel's edge
        // instead of wrapping.
        label->setGeometry(8, kLabelTop[k], 4000, 15);
        lineLabels[k] = label;
    }
    layout->addWidget(linesPanel, 1);
    layout->addWidget(makeFooterPanel(&closeButton));
    connect(closeButton, &QPushButton::clicked, this, &RawDataView::closeButtonClicked);

    // Called last, after every label exists, because the first refresh writes to all sixteen of
    // them.
    followRawLines();
}

void RawDataView::followRawLines() {
    // The connection is made before the first refresh is queued, so a change in between still
    // arrives.
    connect(m_api.data(), &AppApi::rawViewChanged, this, &RawDataView::rawLinesChanged);
    rawLinesChanged();
}

void RawDataView::rawLinesChanged() {
    // A refresh is already queued and will read the newest lines, so further changes add nothing.
    if (m_updatePending)
        return;
    m_updatePending = true;
    // The queued call runs after the current events, so many quick changes lead to one redraw.
    QMetaObject::invokeMethod(this, &RawDataView::showRawLines, Qt::QueuedConnection);
}

void RawDataView::onShow() {
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") + QStringLiteral(": View Raw Data"));
}

void RawDataView::showRawLines() {
    // The flag is cleared first, so a change that arrives during the redraw queues another one.
    m_updatePending = false;
    // The QPointer is null once AppApi is gone.
    if (!m_api)
        return;
    const QStringList lines = m_api->rawViewLines();
    for (int k = LineCount - 1; k >= 0; --k)
        lineLabels[k]->setText(DialogParts::oneLine(lines.value(k)));
}

void RawDataView::closeButtonClicked() {
    close();
}

void RawDataView::onClose() {
    // Removes every connection from AppApi to this window, so no refresh is queued after close.
    if (m_api)
        disconnect(m_api.data(), nullptr, this, nullptr);
}
