/*
 * Ties a two-child QSplitter to one node of the work area's layout. A drag reports both pixel
 * sizes to the area under the node id, and setRatio applies a share in the other direction.
 */
#include "widgets/tab_manager/split_container.h"

#include "widgets/tab_manager/split_handle.h"
#include "widgets/tab_manager/tab_work_area.h"

#include <cmath>

namespace vkt {

namespace {
constexpr int kRatioScale = 1000000;  // sizes are weights: the splitter keeps the proportion
}  // namespace

SplitContainer::SplitContainer(TabWorkArea *area, const QString &nodeId, QWidget *parent)
    : QSplitter(parent), area_(area), nodeId_(nodeId) {
    setObjectName(QStringLiteral("split_") + nodeId);
    setHandleWidth(kDividerWidth);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
    connect(this, &QSplitter::splitterMoved, this, [this] {
        const QList<int> s = sizes();
        if (area_ && s.size() == 2) area_->dividerMoved(nodeId_, s[0], s[1]);
    });
}

// The lambda reads area_ and nodeId_, which are gone by the time the QSplitter base is torn down.
SplitContainer::~SplitContainer() { disconnect(this, &QSplitter::splitterMoved, this, nullptr); }

// Does nothing until both children are inserted. A repeated ratio is skipped when the sizes are
// within a pixel of it: 499 and 500 for 0.5 are off by half a pixel.
void SplitContainer::setRatio(double ratio) {
    if (count() != 2) return;
    const QList<int> s = sizes();
    const int total = s.size() == 2 ? s[0] + s[1] : 0;
    if (ratio == ratio_ && total > 0) {
        // Keep the splitter's sizes when they already give this share.
        const double now = double(s[0]) / total;
        if (std::abs(now - ratio) * total < 1.0) return;
    }
    ratio_ = ratio;
    const int first = int(std::lround(ratio * kRatioScale));
    setSizes({first, kRatioScale - first});
}

void SplitContainer::retranslate() {
    for (int i = 0; i < count(); ++i)
        if (auto *h = qobject_cast<SplitHandle *>(handle(i))) h->retranslate();
}

QSplitterHandle *SplitContainer::createHandle() { return new SplitHandle(orientation(), this); }

}  // namespace vkt
