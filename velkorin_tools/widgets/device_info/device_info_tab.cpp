/*
 * Shows a board's hardware version, software version and serial number, and lets the user write a
 * new hardware version through a hidden gesture on the hardware row. The constructor builds the
 * rows and starts a read; applyRead stores the reply in the fields, and retranslate turns those
 * fields into text, so it serves both new data and a language change. A write goes from the row's
 * taps through the dialog to a worker, whose reply updates the same fields. loading_ and writing_
 * decide what is visible and whether taps count.
 */
#include "widgets/device_info/device_info_tab.h"

#include "l10n/l10n.h"
#include "services/device_info.h"
#include "services/notice.h"
#include "widgets/common/maintenance_widgets.h"
#include "widgets/device_info/hardware_version.h"
#include "widgets/device_info/hardware_version_dialog.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

using device_info_worker::ReadArgs;
using device_info_worker::ReadResult;
using device_info_worker::WriteArgs;

namespace {

using maintenance_ui::plainLabel;

QLabel *rowLabel(QWidget *parent, int width) {
    QLabel *l = plainLabel(parent);
    l->setFixedWidth(width);
    QPalette muted = l->palette();
    // Uses the palette's placeholder colour instead of a fixed grey, so the label follows the
    // palette it was created with.
    muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
    l->setPalette(muted);
    return l;
}

// The label column keeps its width unless a language's labels need more:
// an English label would otherwise be cut.
void fitLabelColumn(const QList<QLabel *> &labels, int width) {
    // The widest label is found first and then applied to all of them, which keeps the values
    // aligned in one column.
    for (const QLabel *l : labels) width = std::max(width, l->sizeHint().width());
    for (QLabel *l : labels) l->setFixedWidth(width);
}

}  // namespace

DeviceInfoPanel::DeviceInfoPanel(int sn, QWidget *parent) : PanelBase(parent), sn_(sn) {
    setObjectName(QStringLiteral("deviceInfoPanel"));
    // onHardwareTap reads this clock for the time of each tap, so it has to run before the row can
    // be used.
    clock_.start();

    auto *pageRow = new QHBoxLayout(this);
    pageRow->setContentsMargins(16, 24, 16, 24);
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("deviceInfoCard"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setMaximumWidth(kMaxWidth);
    pageRow->addStretch(1);
    // The large stretch factor gives the card nearly all the width until it reaches kMaxWidth;
    // after that the two outer stretches share the rest and keep it centred.
    pageRow->addWidget(card, 100, Qt::AlignTop);
    pageRow->addStretch(1);

    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(16, 12, 16, 12);
    busy_ = new QProgressBar(card);
    busy_->setObjectName(QStringLiteral("deviceInfoBusy"));
    // A range of 0 to 0 makes QProgressBar show a moving busy indicator instead of a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(64, 6);
    v->addWidget(busy_, 0, Qt::AlignHCenter);

    rows_ = new QWidget(card);
    auto *grid = new QVBoxLayout(rows_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);

    // The hardware row reacts to taps and keys; nothing marks it.
    hwRow_ = new QFrame(rows_);
    hwRow_->setObjectName(QStringLiteral("deviceInfoHardwareRow"));
    hwRow_->setFocusPolicy(Qt::StrongFocus);
    // The row is a plain QFrame without click handling, so its mouse and key events are caught in
    // eventFilter.
    hwRow_->installEventFilter(this);
    auto *hw = new QHBoxLayout(hwRow_);
    hw->setContentsMargins(0, 4, 0, 4);
    hwLabel_ = rowLabel(hwRow_, kLabelWidth);
    hwValue_ = plainLabel(hwRow_);
    hwValue_->setObjectName(QStringLiteral("deviceInfoHardware"));
    hw->addWidget(hwLabel_);
    hw->addWidget(hwValue_, 1);
    grid->addWidget(hwRow_);

    // Takes the label and value pointers by reference, because it creates the widgets and stores
    // them in the panel's members.
    auto addRow = [&](QLabel *&label, QLabel *&value, const char *name) {
        auto *row = new QWidget(rows_);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 4, 0, 4);
        label = rowLabel(row, kLabelWidth);
        value = plainLabel(row);
        value->setObjectName(QLatin1String(name));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        value->setFocusPolicy(Qt::StrongFocus);
        label->setBuddy(value);
        h->addWidget(label);
        h->addWidget(value, 1);
        grid->addWidget(row);
    };
    addRow(swLabel_, swValue_, "deviceInfoSoftware");
    addRow(snLabel_, snValue_, "deviceInfoSerial");
    v->addWidget(rows_);

    // The texts and visibility are set before the read starts, so the panel is complete while it
    // waits; load comes last because its reply updates these widgets.
    retranslate();
    updateBusy();
    load();
}

QString DeviceInfoPanel::hardwareText() const { return hwValue_->text(); }
QString DeviceInfoPanel::softwareText() const { return swValue_->text(); }
QString DeviceInfoPanel::serialText() const { return snValue_->text(); }
QWidget *DeviceInfoPanel::hardwareRow() const { return hwRow_; }

void DeviceInfoPanel::load() {
    ReadArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    // The work function captures nothing and gets the serial number through args, so it does not
    // touch the panel. Only the reply handler uses this.
    worker::runOneShot<ReadArgs>(
        this, args,
        [](const ReadArgs &a, const worker::Post &) {
            return device_info_worker::readVersions(a.sn).toMap();
        },
        [this](const QVariantMap &reply) { applyRead(ReadResult::fromMap(reply)); });
}

void DeviceInfoPanel::applyRead(const ReadResult &r) {
    firmwareKnown_ = r.firmwareRead;
    firmware_ = r.firmware;
    // Three outcomes: no hardware read gives NotSupported, a read without a written version gives
    // NotSet, and otherwise the version numbers are shown. The numbers are left alone in the first
    // case, as retranslate uses them only for Set.
    if (r.hardwareRead) {
        hardware_ = r.hardwareWritten ? Hardware::Set : Hardware::NotSet;
        hwMajor_ = r.hardwareMajor;
        hwMinor_ = r.hardwareMinor;
    } else {
        hardware_ = Hardware::NotSupported;
    }
    // Cleared before updateBusy, which would otherwise keep the rows hidden, and before loaded is
    // emitted, so that listeners find the panel filled in.
    loading_ = false;
    retranslate();
    updateBusy();
    emit loaded();
}

void DeviceInfoPanel::retranslate() {
    using l10n::tr;
    hwLabel_->setText(tr("硬件版本"));
    swLabel_->setText(tr("软件版本"));
    snLabel_->setText(tr("序列号"));
    // Has to follow the setText calls, since it measures the new texts. It starts from kLabelWidth
    // each time, so the column can shrink again after a switch to a language with shorter labels.
    fitLabelColumn({hwLabel_, swLabel_, snLabel_}, kLabelWidth);
    switch (hardware_) {
        case Hardware::NotSupported:
            hwValue_->setText(tr("不支持"));
            break;
        case Hardware::NotSet:
            hwValue_->setText(tr("未写入"));
            break;
        case Hardware::Set:
            hwValue_->setText(QStringLiteral("v%1.%2").arg(hwMajor_).arg(hwMinor_));
            break;
    }
    swValue_->setText(firmwareKnown_ ? boardDisplayText(firmware_) : tr("未知"));
    snValue_->setText(QString::number(sn_));
    hwRow_->setAccessibleName(tr("硬件版本"));
    // Read back from the label, so this must come after the switch that sets its text.
    hwRow_->setAccessibleDescription(hwValue_->text());
    // The value cells are read as they show, with their row as description
    // (as the hardware row carries its value).
    swValue_->setAccessibleName(swValue_->text());
    swValue_->setAccessibleDescription(tr("软件版本"));
    snValue_->setAccessibleName(snValue_->text());
    snValue_->setAccessibleDescription(tr("序列号"));
    busy_->setAccessibleName(tr("正在读取设备信息"));
}

void DeviceInfoPanel::updateBusy() {
    // The rows are hidden only during the first read; during a write they stay visible with the
    // indicator above them.
    busy_->setVisible(loading_ || writing_);
    rows_->setVisible(!loading_);
}

bool DeviceInfoPanel::eventFilter(QObject *watched, QEvent *event) {
    if (watched == hwRow_) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            onHardwareTap();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Return, Enter and Space act like a left click, so the gesture also works from the
            // keyboard. Other keys, such as Tab, fall through and keep their normal handling.
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                onHardwareTap();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DeviceInfoPanel::onHardwareTap() {
    // Taps made during a read or a write are not passed on to taps_, so they do not count towards
    // the gesture. This also keeps a second write from starting through the row while one is
    // running.
    if (loading_ || writing_) return;
    // taps_ decides from the time of each tap, in milliseconds, whether the gesture is complete; a
    // single tap need not open anything.
    if (taps_.tap(clock_.elapsed())) editHardware();
}

void DeviceInfoPanel::editHardware() {
    // A dialog that is still open is brought to the front, so there are never two editors and text
    // already typed is kept.
    if (editor_ && editor_->isVisible()) {
        editor_->raise();
        editor_->activateWindow();
        return;
    }
    auto *dialog = new HardwareVersionDialog(this);
    // The dialog deletes itself once closed, so its text is taken in the accepted handler and
    // passed on as a string.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    editor_ = dialog;
    connect(dialog, &QDialog::accepted, this, [this, dialog] { confirmHardware(dialog->text()); });
    // open returns at once, unlike exec; the result arrives later through accepted, and a
    // cancelled dialog leaves everything unchanged.
    dialog->open();
    dialog->field()->setFocus();
}

void DeviceInfoPanel::confirmHardware(const QString &text) {
    const std::optional<HardwareVersion> hw = parseHardwareVersionText(text);
    // Text that does not parse ends here with a notice, before writing_ is set; the dialog has
    // already been accepted, so another try means opening it again.
    if (!hw) {
        Notice::show(this, l10n::tr("版本格式为 3.0"));
        return;
    }
    writing_ = true;
    updateBusy();
    WriteArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.major = hw->major;
    args.minor = hw->minor;
    // A copy for the reply handler, which runs after this function has returned, when hw no longer
    // exists.
    const HardwareVersion written = *hw;
    worker::runOneShot<WriteArgs>(
        this, args,
        [](const WriteArgs &a, const worker::Post &) {
            device_info_worker::writeHardwareVersion(a.sn, a.major, a.minor);
            return QVariantMap{};
        },
        [this, written](const QVariantMap &reply) {
            // Reset before the error check, so that a failed write also hides the indicator and
            // lets taps count again.
            writing_ = false;
            updateBusy();
            // The work function returns an empty map on success, so an "error" entry marks a
            // failure. The fields are not touched then, and the row keeps showing the previous
            // version.
            if (reply.contains(QStringLiteral("error"))) {
                Notice::show(this, l10n::tr("写入硬件版本失败: {0}",
                                            {reply.value(QStringLiteral("error")).toString()}));
                emit hardwareWriteFinished(false);
                return;
            }
            // The board takes the new version after a restart; the row shows
            // what was written.
            hardware_ = Hardware::Set;
            hwMajor_ = written.major;
            hwMinor_ = written.minor;
            // Rebuilds the row's text and its accessible description from the fields just set,
            // without reading the board again.
            retranslate();
            Notice::show(this, l10n::tr("已写入，重启设备后生效。"));
            emit hardwareWriteFinished(true);
        });
}
