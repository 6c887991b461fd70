/*
 * Runs device scans and shows their outcome as a note, a progress display or groups of devices.
 * scanning_, devices_, message_ and groupExpanded_ hold the state; updateHeader() and
 * rebuildBody() derive the widgets from it, so they must follow each change. scanDevices() clears
 * the old result and starts a scan, which ends in applyResult() or, if starting throws, in
 * requestFailed(). Width and expansion come from the owner through setters, while drags and taps
 * on the tab only go out as signals.
 */
#include "widgets/sidebar/device_sidebar.h"
#include "utils/icons.h"

#include "ffi/tool_error.h"
#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "services/device_scan.h"
#include "services/notice.h"
#include "services/usb_service.h"
#include "widgets/sidebar/device_group_header.h"
#include "widgets/sidebar/device_list_item.h"
#include "widgets/sidebar/sidebar_resize_handle.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kFadeMsecs = 200;
// A note is read, not studied: each line and the number of lines are capped.
constexpr int kNoteLineChars = 300;
constexpr int kNoteMaxLines = 40;

QString firstLine(const QString &text) {
    const qsizetype nl = text.indexOf(QLatin1Char('\n'));
    return nl < 0 ? text : text.left(nl);
}

// The note as shown: line by line, control characters and overlong lines
// tamed (it may quote texts that boards sent).
QString noteDisplayText(const QString &message) {
    const QStringList lines = message.split(QLatin1Char('\n'));
    QStringList out;
    for (qsizetype i = 0; i < lines.size() && i < kNoteMaxLines; ++i)
        out << boardDisplayText(lines.at(i), kNoteLineChars);
    // A note of 45 lines is shown as 40 lines and an ellipsis; copyMessage() still copies all of
    // it.
    if (lines.size() > kNoteMaxLines) out << QString(QChar(0x2026));
    return out.join(QLatin1Char('\n'));
}

}  // namespace

DeviceSidebar::DeviceSidebar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("deviceSidebar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    column_ = new QWidget(this);
    column_->setObjectName(QStringLiteral("deviceSidebarColumn"));
    auto *col = new QVBoxLayout(column_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto *header = new QWidget(column_);
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(10, 8, 6, 8);
    h->setSpacing(6);
    headerIcon_ = new QLabel(header);
    headerIcon_->setPixmap(icons::standard(QStyle::SP_ComputerIcon).pixmap(18, 18));
    title_ = new QLabel(header);
    title_->setTextFormat(Qt::PlainText);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    headerBusy_ = new QProgressBar(header);
    headerBusy_->setObjectName(QStringLiteral("deviceSidebarHeaderBusy"));
    // An empty range makes the bar a busy indicator without a percentage, as a scan reports no
    // progress here.
    headerBusy_->setRange(0, 0);
    headerBusy_->setTextVisible(false);
    headerBusy_->setFixedSize(28, 6);
    headerBusy_->hide();
    refresh_ = new QToolButton(header);
    refresh_->setObjectName(QStringLiteral("deviceSidebarRefresh"));
    refresh_->setIcon(icons::standard(QStyle::SP_BrowserReload));
    refresh_->setAutoRaise(true);
    refresh_->setFocusPolicy(Qt::StrongFocus);
    connect(refresh_, &QToolButton::clicked, this, &DeviceSidebar::scanDevices);
    h->addWidget(headerIcon_);
    h->addWidget(title_, 1);
    h->addWidget(headerBusy_);
    h->addWidget(refresh_);
    col->addWidget(header);

    auto *line = new QFrame(column_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    col->addWidget(line);

    body_ = new QScrollArea(column_);
    body_->setObjectName(QStringLiteral("deviceSidebarBody"));
    // The content follows the viewport's width, so with the horizontal bar off, long texts are
    // wrapped or elided by the widgets inside instead of scrolled.
    body_->setWidgetResizable(true);
    body_->setFrameShape(QFrame::NoFrame);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->setFocusPolicy(Qt::NoFocus);  // its items take the focus, not the area
    col->addWidget(body_, 1);

    handle_ = new SidebarResizeHandle(this);
    connect(handle_, &SidebarResizeHandle::dragged, this, &DeviceSidebar::resizeDragged);

    collapseTab_ = new QToolButton(this);
    collapseTab_->setObjectName(QStringLiteral("deviceSidebarCollapse"));
    collapseTab_->setFixedSize(kCollapseTabWidth, kCollapseTabHeight);
    collapseTab_->setAutoRaise(true);
    collapseTab_->setFocusPolicy(Qt::StrongFocus);
    collapseTab_->setIconSize(QSize(10, 10));
    connect(collapseTab_, &QToolButton::clicked, this, &DeviceSidebar::toggleRequested);

    row->addWidget(column_);
    row->addWidget(handle_);
    row->addWidget(collapseTab_, 0, Qt::AlignVCenter);

    connect(&l10n::AppLocalization::notifier(), &l10n::AppLocalization::localeChanged, this,
            &DeviceSidebar::retranslate);
    // Fills in the first texts and the first body. It must come after all widgets are made,
    // because updateHeader() and rebuildBody() use the buttons, the handle and the scroll area
    // without null checks.
    retranslate();
    updateGeometry_();
}

DeviceSidebar::~DeviceSidebar() { UsbService::instance().closeDevice(); }

void DeviceSidebar::setSidebarWidth(double width) {
    width_ = width;
    updateGeometry_();
}

void DeviceSidebar::setExpanded(bool expanded) {
    expanded_ = expanded;
    updateGeometry_();
    updateHeader();
}

void DeviceSidebar::updateGeometry_() {
    // The column gets whole pixels while width_ keeps the fraction: 220.7 gives a column of 220.
    // Collapsed, only the tab remains and the whole widget is 12 wide; width_ is untouched, so
    // expanding restores the earlier width.
    const int w = static_cast<int>(width_);
    column_->setFixedWidth(std::max(0, w));
    column_->setVisible(expanded_);
    handle_->setVisible(expanded_);
    setFixedWidth((expanded_ ? w + SidebarResizeHandle::kWidth : 0) + kCollapseTabWidth);
}

void DeviceSidebar::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Later shows do not scan again. scanDevices() clears the flag too, so a scan started before
    // the first show replaces the automatic one.
    if (!firstLoad_) return;
    firstLoad_ = false;
    // After the window has settled, like a user's first refresh.
    QTimer::singleShot(0, this, &DeviceSidebar::scanDevices);
}

void DeviceSidebar::scanDevices() {
    // The refresh button is disabled during a scan, but this is a public slot and the start-up
    // timer calls it as well, so the guard is needed here.
    if (scanning_) return;
    firstLoad_ = false;
    scanning_ = true;
    // The old result goes before the rebuild, so the body shows just the scan in progress and no
    // device from the earlier list can be opened meanwhile. groupExpanded_ is kept on purpose for
    // the next result.
    message_.clear();
    devices_.clear();
    updateHeader();
    rebuildBody();
    // Reading the settings and starting the scan are both covered. An exception that got past here
    // would leave scanning_ set, and the guard above would then refuse later scans.
    try {
        const QString subnets = Settings::instance().getScanSubnets().join(QLatin1Char(','));
        DeviceScanner::scanDevices(this, subnets, [this](const ScanResult &r) { applyResult(r); });
    } catch (const std::exception &e) {
        requestFailed(errorText(e));
    }
}

void DeviceSidebar::applyResult(const ScanResult &result) {
    devices_ = result.devices;
    message_ = result.message;
    // Cleared before the two updates below, which read it to enable the refresh button and to
    // choose between progress and groups.
    scanning_ = false;
    // Only types not seen before are added as open, so a group the user closed stays closed after
    // a refresh, even if its type was absent from a scan in between.
    for (const DeviceInfo &d : devices_)
        if (!groupExpanded_.contains(d.deviceType)) groupExpanded_.insert(d.deviceType, true);
    updateHeader();
    rebuildBody();
    if (!message_.isEmpty()) {
        const QString line = boardDisplayText(firstLine(message_), kNoteLineChars);
        // Runs from the event loop, after the receivers of scanFinished() called directly below.
        // The line is captured by value, since a new scan may have cleared message_ by then.
        QTimer::singleShot(0, this, [this, line] { Notice::show(this, line, kNoticeMsecs); });
    }
    emit scanFinished();
}

// Called from within scanDevices(), so scanFinished() can be emitted before that call returns; a
// caller that waits for it must connect first. devices_ is already empty here, and the body shows
// the note alone.
void DeviceSidebar::requestFailed(const QString &error) {
    message_ = error;
    scanning_ = false;
    updateHeader();
    rebuildBody();
    QTimer::singleShot(0, this, [this] {
        Notice::show(this, l10n::tr("扫描失败，详情请查看错误信息"), kNoticeMsecs);
    });
    emit scanFinished();
}

void DeviceSidebar::retranslate() {
    title_->setText(l10n::tr("设备列表"));
    updateHeader();
    // The labels in the body take their language when they are created, so they are made anew from
    // the stored state; no scan is started.
    rebuildBody();
}

void DeviceSidebar::updateHeader() {
    const QString refreshText = scanning_ ? l10n::tr("正在扫描") : l10n::tr("刷新设备列表");
    refresh_->setEnabled(!scanning_);
    refresh_->setToolTip(refreshText);
    refresh_->setAccessibleName(refreshText);
    headerBusy_->setVisible(scanning_);
    headerBusy_->setAccessibleName(l10n::tr("正在扫描"));

    const QString toggleText = expanded_ ? l10n::tr("收起设备列表") : l10n::tr("展开设备列表");
    collapseTab_->setIcon(
        icons::standard(expanded_ ? QStyle::SP_ArrowLeft : QStyle::SP_ArrowRight));
    collapseTab_->setToolTip(toggleText);
    collapseTab_->setAccessibleName(toggleText);
    handle_->setAccessibleName(l10n::tr("调整设备列表宽度"));
    handle_->setToolTip(l10n::tr("调整设备列表宽度"));
}

// Replaces the whole body from the current state. The old content is deleted at once, so do not
// call this while one of its widgets is still handling an event, and keep no pointers to those
// widgets across it. The note comes first and can stand above the groups; the text for an empty
// list appears only when there is neither a scan, a device nor a note.
void DeviceSidebar::rebuildBody() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("deviceSidebarContent"));
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(4, 6, 4, 6);
    v->setSpacing(4);
    if (!message_.isEmpty()) v->addWidget(buildNote());
    if (scanning_) {
        v->addWidget(buildScanning());
    } else if (!devices_.isEmpty()) {
        v->addWidget(buildGroups());
    } else if (message_.isEmpty()) {
        auto *empty = new QLabel(l10n::tr("暂无设备"), content);
        empty->setObjectName(QStringLiteral("deviceSidebarEmpty"));
        empty->setTextFormat(Qt::PlainText);
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(0, 24, 0, 24);
        v->addWidget(empty);
    }
    // Takes up the spare height, so a short list stays at the top.
    v->addStretch(1);
    body_->setWidget(content);  // deletes the earlier content
}

QWidget *DeviceSidebar::buildNote() {
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("deviceSidebarNote"));
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(6, 6, 6, 6);
    v->setSpacing(6);
    auto *text = new QLabel(box);
    text->setObjectName(QStringLiteral("deviceSidebarNoteText"));
    // Markup characters in a message are shown literally instead of being rendered as rich text.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setText(noteDisplayText(message_));
    auto *copy = new QPushButton(l10n::tr("复制错误信息"), box);
    copy->setObjectName(QStringLiteral("deviceSidebarCopy"));
    copy->setAccessibleName(copy->text());
    copy->setAutoDefault(false);
    copy->setFocusPolicy(Qt::StrongFocus);
    connect(copy, &QPushButton::clicked, this, &DeviceSidebar::copyMessage);
    v->addWidget(text);
    v->addWidget(copy, 0, Qt::AlignHCenter);
    return box;
}

QWidget *DeviceSidebar::buildScanning() {
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("deviceSidebarScanning"));
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(6, 24, 6, 24);
    auto *bar = new QProgressBar(box);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(64, 6);
    bar->setAccessibleName(l10n::tr("正在扫描设备..."));
    auto *label = new QLabel(l10n::tr("正在扫描设备..."), box);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    v->addWidget(bar, 0, Qt::AlignHCenter);
    v->addWidget(label);
    return box;
}

QWidget *DeviceSidebar::buildGroups() {
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("deviceSidebarList"));
    auto *v = new QVBoxLayout(list);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);

    // Groups in the order their type first occurs, devices in list order.
    QList<int> order;
    // The map finds a type's devices but sorts by type number, hence the separate order list.
    // Types 2, 1, 2 give order [2, 1] and two devices in group 2.
    QMap<int, QList<DeviceInfo>> groups;
    for (const DeviceInfo &d : devices_) {
        if (!groups.contains(d.deviceType)) order << d.deviceType;
        groups[d.deviceType] << d;
    }
    for (qsizetype gi = 0; gi < order.size(); ++gi) {
        const int type = order.at(gi);
        // Never empty: an entry is made only when a device is appended to it, so first() below is
        // valid.
        const QList<DeviceInfo> &members = groups[type];
        const bool open = isGroupExpanded(type);
        auto *header = new DeviceGroupHeader(type, members.first().deviceTypeString(),
                                             static_cast<int>(members.size()), open, list);
        auto *items = new QWidget(list);
        items->setObjectName(QStringLiteral("deviceGroupItems"));
        auto *iv = new QVBoxLayout(items);
        iv->setContentsMargins(0, 0, 0, 0);
        iv->setSpacing(0);
        for (const DeviceInfo &d : members) {
            auto *item = new DeviceListItem(d, items);
            // The handler holds its own copy of d, because the reference points into the local
            // map, which is gone when a click arrives.
            connect(item, &DeviceListItem::clicked, this, [this, d] { emit openDevice(d); });
            iv->addWidget(item);
        }
        // The first state is applied directly and before toggled is connected, so a rebuild shows
        // groups without a fade.
        items->setVisible(open);
        // The plain pointer to items is enough: header and items are both children of list and are
        // deleted together with it.
        connect(header, &DeviceGroupHeader::toggled, this,
                [this, type, items](bool on) { setGroupOpen(type, items, on); });
        v->addWidget(header);
        v->addWidget(items);
        // Lines go between groups only: three groups get two.
        if (gi + 1 < order.size()) {
            auto *divider = new QFrame(list);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Sunken);
            v->addWidget(divider);
        }
    }
    return list;
}

void DeviceSidebar::setGroupOpen(int deviceType, QWidget *items, bool open) {
    // Recorded before the fade starts, so a rebuild in the middle of it already shows the new
    // state.
    groupExpanded_.insert(deviceType, open);
    // A fade still running is cut short: its effect is replaced (and deleted),
    // which stops its animation without finishing it.
    auto *effect = new QGraphicsOpacityEffect(items);
    items->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", items);
    fade->setDuration(kFadeMsecs);
    fade->setStartValue(open ? 0.0 : 1.0);
    fade->setEndValue(open ? 1.0 : 0.0);
    // Opening shows the items at the start so the fade can be seen; closing hides them only when
    // it ends, so they keep their room in the layout until then.
    if (open) items->show();
    QPointer<QWidget> guard(items);
    QPointer<QGraphicsOpacityEffect> mine(effect);
    // Both pointers turn null when their object is deleted, which a rebuild or another toggle can
    // cause before the deferred step runs.
    connect(fade, &QPropertyAnimation::finished, items, [guard, mine, open] {
        if (!guard) return;
        if (!open) guard->hide();
        // Drawn without the effect once the fade is over (after this signal).
        QTimer::singleShot(0, guard, [guard, mine] {
            // Another toggle may have installed a new effect in the meantime; the comparison
            // removes this fade's own effect and leaves a newer one alone.
            if (guard && mine && guard->graphicsEffect() == mine) guard->setGraphicsEffect(nullptr);
        });
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void DeviceSidebar::copyMessage() {
    // Takes the stored message, not the label's text, so lines cut from the note are included.
    if (QClipboard *clipboard = QApplication::clipboard()) clipboard->setText(message_);
    Notice::show(this, l10n::tr("错误信息已复制到剪贴板"), Notice::kDefaultMsecs);
}
