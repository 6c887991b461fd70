/*
 * Shows a copied device record as a card of label and value rows, with a notice below saying why
 * the device can't be used. The constructor builds the widgets without row or notice text and then
 * calls retranslate(), which fills them from the record, so a language change can run the same
 * step again. Rows are matched by index: the number built in the constructor and the order of
 * texts in retranslate() have to agree. rows() and the notice getters read back from the labels,
 * so they return what is on screen.
 */
#include "widgets/busy_device/busy_device_tab.h"

#include "l10n/l10n.h"
#include "widgets/common/maintenance_widgets.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

using maintenance_ui::plainLabel;

// Used for the fields a scan may leave blank: firmware, IP address and occupant. The model does
// not pass through here, so an empty model is not replaced by this text.
QString orUnknown(const QString &text) {
    return text.isEmpty() ? l10n::tr("未知") : boardDisplayText(text);
}

}  // namespace

BusyDevicePanel::BusyDevicePanel(const DeviceInfo &device, QWidget *parent)
    : PanelBase(parent), device_(device) {
    setObjectName(QStringLiteral("busyDevicePanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    // Created without a parent; scroll->setWidget(page) at the end of the layout work takes
    // ownership.
    auto *page = new QWidget;
    auto *pageRow = new QHBoxLayout(page);
    pageRow->setContentsMargins(16, 24, 16, 24);
    auto *column = new QWidget(page);
    column->setMaximumWidth(kMaxWidth);
    pageRow->addStretch(1);
    // The 100 to 1 stretch gives the column nearly all the width until it reaches kMaxWidth; what
    // is left is then split evenly and centres it. With 968 pixels inside the margins, the column
    // takes 560 and each side gets about 204.
    pageRow->addWidget(column, 100, Qt::AlignTop);
    pageRow->addStretch(1);
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);

    auto *card = new QFrame(column);
    card->setObjectName(QStringLiteral("busyDeviceCard"));
    card->setFrameShape(QFrame::StyledPanel);
    grid_ = new QGridLayout(card);
    grid_->setContentsMargins(16, 12, 16, 12);
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(8);
    grid_->setColumnMinimumWidth(0, kLabelWidth);
    grid_->setColumnStretch(1, 1);
    // One row per text that retranslate() will supply: a USB device has its model, plus a serial
    // number when that is above 0; any other device has serial number, model, firmware and IP
    // address. USB with serial number 1234 gives 2 rows, with -1 it gives 1.
    const int rowCount = isUsb() ? (device_.sn > 0 ? 2 : 1) : 4;
    for (int i = 0; i < rowCount; ++i) {
        QLabel *label = plainLabel(card);
        label->setFixedWidth(kLabelWidth);
        QPalette muted = label->palette();
        // Borrows the palette's own placeholder colour, so the dimmed label follows the active
        // theme instead of a fixed colour.
        muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
        label->setPalette(muted);
        QLabel *value = plainLabel(card);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        value->setFocusPolicy(Qt::StrongFocus);  // readable row by row from the keyboard
        label->setBuddy(value);
        grid_->addWidget(label, i, 0, Qt::AlignTop);
        grid_->addWidget(value, i, 1);
        rowLabels_.append(qMakePair(label, value));
    }
    v->addWidget(card);

    auto *notice = new QFrame(column);
    notice->setObjectName(QStringLiteral("busyDeviceNotice"));
    auto *nrow = new QHBoxLayout(notice);
    nrow->setContentsMargins(12, 10, 12, 10);
    nrow->setSpacing(10);
    QLabel *lock = plainLabel(notice);
    lock->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(22, 22));
    nrow->addWidget(lock, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    noticeFirst_ = plainLabel(notice);
    noticeFirst_->setObjectName(QStringLiteral("busyDeviceNoticeFirst"));
    noticeFirst_->setWordWrap(true);
    noticeSecond_ = plainLabel(notice);
    noticeSecond_->setObjectName(QStringLiteral("busyDeviceNoticeSecond"));
    noticeSecond_->setWordWrap(true);
    // The second line may name the occupant, so it can be selected and copied, and the focus
    // policy below lets the keyboard reach it.
    noticeSecond_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
    noticeSecond_->setFocusPolicy(Qt::StrongFocus);
    texts->addWidget(noticeFirst_);
    texts->addWidget(noticeSecond_);
    nrow->addLayout(texts, 1);
    v->addWidget(notice);
    v->addStretch(1);
    scroll->setWidget(page);

    // Has to come last: it writes to the row labels and to both notice labels, which must exist by
    // now.
    retranslate();
}

void BusyDevicePanel::retranslate() {
    using l10n::tr;
    QList<QPair<QString, QString>> texts;
    if (isUsb()) {
        // The same test as for rowCount in the constructor. If the two differed, the model text
        // would land in the serial number row or find no row at all.
        if (device_.sn > 0) texts.append({tr("序列号"), QString::number(device_.sn)});
        texts.append({tr("型号"), boardDisplayText(device_.model)});
    } else {
        texts.append({tr("序列号"), QString::number(device_.sn)});
        texts.append({tr("型号"), boardDisplayText(device_.model)});
        texts.append({tr("固件"), orUnknown(device_.firmwareVersion)});
        texts.append({tr("IP 地址"), orUnknown(device_.ipAddress)});
    }
    // Bounded by both lists, so a mismatch between texts and built rows leaves cells unfilled
    // rather than indexing past the end.
    for (qsizetype i = 0; i < texts.size() && i < rowLabels_.size(); ++i) {
        rowLabels_[i].first->setText(texts[i].first);
        rowLabels_[i].second->setText(texts[i].second);
        // A reader says what the cell shows, and which row it belongs to.
        rowLabels_[i].second->setAccessibleName(texts[i].second);
        rowLabels_[i].second->setAccessibleDescription(texts[i].first);
    }
    if (isUsb()) {
        noticeFirst_->setText(tr("这台 USB 设备正被其它程序使用，暂时不能使用功能。"));
        noticeSecond_->setText(tr("关闭占用它的程序后，重新扫描即可使用。"));
    } else {
        noticeFirst_->setText(tr("该 TCP 端口已被占用，暂时不能使用功能。"));
        noticeSecond_->setText(tr("占用者") + QStringLiteral("  ") + orUnknown(device_.busyOwner));
    }
    // Copied after either branch has set the text, so the spoken name keeps up with the language
    // and the occupant shown.
    noticeSecond_->setAccessibleName(noticeSecond_->text());
}

QList<QPair<QString, QString>> BusyDevicePanel::rows() const {
    QList<QPair<QString, QString>> out;
    for (const auto &r : rowLabels_) out.append({r.first->text(), r.second->text()});
    return out;
}

QString BusyDevicePanel::noticeFirstLine() const { return noticeFirst_->text(); }
QString BusyDevicePanel::noticeSecondLine() const { return noticeSecond_->text(); }
