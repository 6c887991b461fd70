/*
 * Shows the update tab of one board: it reads the firmware version, takes a package file and runs
 * the update with its progress. Both board jobs run through worker::runOneShot, which gets a copy
 * of the arguments and answers with QVariantMap replies. The panel keeps its state in a few
 * members, chiefly readingVersion_, updating_, progressPercent_ and lastMessage_, and refresh()
 * copies them to the widgets. An update goes from takeFile() through writeFirmware() to
 * handleUpdateReply(), which ends it through finishUpdate() and then emits updateFinished.
 */
#include "widgets/firmware/firmware_ui.h"

#include "ffi/misc.h"
#include "ffi/scoped_board_session.h"
#include "l10n/l10n.h"
#include "services/device_info.h"
#include "utils/dialogs.h"
#include "utils/icons.h"
#include "utils/worker.h"
#include "widgets/common/maintenance_widgets.h"
#include "widgets/firmware/firmware_keys.h"
#include "widgets/firmware/firmware_keys_dialog.h"
#include "widgets/firmware/firmware_package.h"
#include "widgets/firmware/firmware_update_logic.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

struct VersionArgs : worker::WorkerArgs {
    int sn = 0;
};

// Keys of the reply maps. For kError its mere presence means failure, whereas kSuccess is read as
// a boolean. kFinal is added by the job wrapper in writeFirmware().
const QString kError = QStringLiteral("error");
const QString kSuccess = QStringLiteral("success");
const QString kFinal = QStringLiteral("final");

// Opens the board, reads its version and closes it again on every path.
QVariantMap readVersionJob(const VersionArgs &a, const worker::Post &) {
    // The guard object covers the case where reading the version throws; on the normal path the
    // board is closed explicitly before the reply is built.
    ffi::ScopedBoardSession board(a.sn);
    const QString version = ffi::miscGetFwVersion(a.sn);
    board.close();
    return {{QStringLiteral("version"), version}};
}

}  // namespace

// Creates the widgets without captions, since retranslate() and refresh() supply the texts. Both
// dereference nearly all widgets made here, so they may run only at the end.
FirmwarePanel::FirmwarePanel(int sn, QWidget *parent) : PanelBase(parent), sn_(sn) {
    setObjectName(QStringLiteral("firmwarePanel"));
    using namespace maintenance_ui;
    QVBoxLayout *column = centredColumn(this, kMaxWidth);

    // The version box.
    QVBoxLayout *versionBox = framedBox(this, column, QStringLiteral("firmwareVersionBox"));
    auto *versionRow = new QHBoxLayout;
    versionLabel_ = plainLabel(this);
    versionField_ = new QLineEdit(this);
    versionField_->setObjectName(QStringLiteral("firmwareVersion"));
    versionField_->setReadOnly(true);
    versionField_->setFixedWidth(120);
    versionLabel_->setBuddy(versionField_);
    versionBusy_ = busyIndicator(this, QStringLiteral("firmwareVersionBusy"));
    versionRow->addWidget(versionLabel_);
    versionRow->addWidget(versionField_);
    versionRow->addWidget(versionBusy_);
    versionRow->addStretch(1);
    versionBox->addLayout(versionRow);
    auto *versionButtons = new QHBoxLayout;
    readButton_ = new QPushButton(
        icons::themed("dialog-information", QStyle::SP_MessageBoxInformation), QString(), this);
    readButton_->setObjectName(QStringLiteral("firmwareReadVersion"));
    keysButton_ = new QPushButton(
        icons::themed("dialog-password", QStyle::SP_FileDialogDetailedView), QString(), this);
    keysButton_->setObjectName(QStringLiteral("firmwarePackageKeys"));
    versionButtons->addWidget(readButton_);
    versionButtons->addStretch(1);
    versionButtons->addWidget(keysButton_);
    versionBox->addLayout(versionButtons);

    // The file box with the progress area.
    QVBoxLayout *fileBox = framedBox(this, column, QStringLiteral("firmwareFileBox"));
    auto *fileRow = new QHBoxLayout;
    fileLabel_ = plainLabel(this);
    fileField_ = new QLineEdit(this);
    fileField_->setObjectName(QStringLiteral("firmwareFilePath"));
    fileField_->setReadOnly(true);
    fileLabel_->setBuddy(fileField_);
    fileRow->addWidget(fileLabel_);
    fileRow->addWidget(fileField_, 1);
    fileBox->addLayout(fileRow);

    progressArea_ = new QWidget(this);
    progressArea_->setObjectName(QStringLiteral("firmwareProgressArea"));
    // Starts at height zero and hidden, so that the area takes no room until the first update
    // unfolds it.
    progressArea_->setMaximumHeight(0);
    auto *progress = new QVBoxLayout(progressArea_);
    progress->setContentsMargins(0, 8, 0, 8);
    progressHeading_ = plainLabel(progressArea_);
    progressBar_ = new QProgressBar(progressArea_);
    progressBar_->setObjectName(QStringLiteral("firmwareProgress"));
    progressBar_->setRange(0, 100);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(10);
    percentLabel_ = plainLabel(progressArea_, QStringLiteral("firmwarePercent"));
    percentLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_ = selectableLabel(progressArea_, QStringLiteral("firmwareLastMessage"));
    messageLabel_->setAlignment(Qt::AlignCenter);
    progress->addWidget(progressHeading_);
    progress->addWidget(progressBar_);
    progress->addWidget(percentLabel_);
    progress->addWidget(messageLabel_);
    fileBox->addWidget(progressArea_);
    progressArea_->hide();

    auto *fileButtons = new QHBoxLayout;
    chooseButton_ = new QPushButton(icons::themed("document-open", QStyle::SP_DialogOpenButton),
                                    QString(), this);
    chooseButton_->setObjectName(QStringLiteral("firmwareChooseFile"));
    writeButton_ = new QPushButton(
        icons::themed("system-software-update", QStyle::SP_BrowserReload), QString(), this);
    writeButton_->setObjectName(QStringLiteral("firmwareWrite"));
    writeBusy_ = busyIndicator(this, QStringLiteral("firmwareWriteBusy"), 32);
    fileButtons->addWidget(chooseButton_);
    fileButtons->addStretch(1);
    fileButtons->addWidget(writeBusy_);
    fileButtons->addWidget(writeButton_);
    fileBox->addLayout(fileButtons);

    connect(readButton_, &QPushButton::clicked, this, &FirmwarePanel::readFirmwareVersion);
    connect(keysButton_, &QPushButton::clicked, this, &FirmwarePanel::editPackageKeys);
    connect(chooseButton_, &QPushButton::clicked, this, &FirmwarePanel::selectFirmwareFile);
    connect(writeButton_, &QPushButton::clicked, this, &FirmwarePanel::writeFirmware);
    retranslate();
    refresh();
}

QString FirmwarePanel::versionText() const { return versionField_->text(); }
QString FirmwarePanel::filePathText() const { return fileField_->text(); }

// Sets the captions that do not depend on the state and leaves the rest to refresh(), so a
// language change also reaches buttons that currently read as busy.
void FirmwarePanel::retranslate() {
    versionLabel_->setText(l10n::tr("固件版本："));
    fileLabel_->setText(l10n::tr("固件文件："));
    progressHeading_->setText(l10n::tr("固件更新进度"));
    keysButton_->setText(l10n::tr("固件包密钥"));
    chooseButton_->setText(l10n::tr("选择固件文件"));
    versionField_->setAccessibleName(l10n::tr("固件版本"));
    fileField_->setAccessibleName(l10n::tr("固件文件"));
    progressBar_->setAccessibleName(l10n::tr("固件更新进度"));
    versionBusy_->setAccessibleName(l10n::tr("读取中..."));
    writeBusy_->setAccessibleName(l10n::tr("更新中..."));
    refresh();
}

// Derives visibility, captions, enabled states and progress from the members alone, so it can be
// called at any time and repeatedly. Code that changes one of those members has to call it
// afterwards, or the buttons keep their old state.
void FirmwarePanel::refresh() {
    versionField_->setVisible(!readingVersion_);
    versionBusy_->setVisible(readingVersion_);
    readButton_->setText(readingVersion_ ? l10n::tr("读取中...") : l10n::tr("读取版本"));
    readButton_->setEnabled(!readingVersion_ && !updating_);
    keysButton_->setEnabled(!updating_);
    chooseButton_->setEnabled(!updating_);
    writeButton_->setText(updating_ ? l10n::tr("更新中...") : l10n::tr("写入固件"));
    writeButton_->setEnabled(!updating_);
    writeBusy_->setVisible(updating_);
    progressBar_->setValue(progressPercent_);
    progressBar_->setAccessibleDescription(QString::number(progressPercent_) + QLatin1Char('%'));
    percentLabel_->setText(QString::number(progressPercent_) + QLatin1Char('%'));
    messageLabel_->setText(lastMessage_);
    messageLabel_->setVisible(!lastMessage_.isEmpty());
}

void FirmwarePanel::readFirmwareVersion() {
    // The button is disabled in these states, but a direct call does not pass through the button.
    if (readingVersion_ || updating_) return;
    readingVersion_ = true;
    refresh();
    VersionArgs args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    // The callback works on widgets, so it has to run on the interface thread. A failed read
    // leaves the previously shown version in place.
    worker::runOneShot<VersionArgs>(this, args, readVersionJob, [this](const QVariantMap &reply) {
        readingVersion_ = false;
        const bool ok = !reply.contains(kError);
        if (ok) {
            // The text is kept as received; only the field shows the form made by
            // boardDisplayText().
            versionText_ = reply.value(QStringLiteral("version")).toString();
            versionField_->setText(boardDisplayText(versionText_));
        } else {
            dialogs::showMessage(
                this, dialogs::Kind::Error,
                l10n::tr("读取固件版本失败: {0}", {reply.value(kError).toString()}));
        }
        refresh();
        emit versionReadFinished(ok);
    });
}

void FirmwarePanel::selectFirmwareFile() {
    if (updating_) return;
    const QString filter = l10n::tr("固件文件") + QStringLiteral(" (*.bin)");
    dialogs::chooseOpenFile(this, l10n::tr("选择固件文件"), filter, [this](const QString &path) {
        if (path.isEmpty()) return;  // cancelled: the earlier choice stays
        takeFile(path);
    });
}

// Opens the file to prove that it can be read and to learn its size; the content is not looked at
// here. Sizes from 1 to 1,048,576 bytes are accepted, so a file of exactly 1 MiB passes. A refused
// file leaves the earlier choice in force, because the members are assigned only after the last
// check.
void FirmwarePanel::takeFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        dialogs::showMessage(this, dialogs::Kind::Error,
                             l10n::tr("选择文件失败: {0}", {f.errorString()}));
        return;
    }
    const qint64 size = f.size();
    if (size > firmware::kMaxPackageBytes) {
        dialogs::showMessage(this, dialogs::Kind::Error,
                             l10n::tr("固件文件太大，请选择正确的固件文件"));
        return;
    }
    if (size == 0) {
        dialogs::showMessage(this, dialogs::Kind::Error,
                             l10n::tr("固件文件为空，请选择正确的固件文件"));
        return;
    }
    selectedFilePath_ = path;
    fileField_->setText(path);
    // Shows the beginning of a path that is longer than the field.
    fileField_->setCursorPosition(0);
}

void FirmwarePanel::writeFirmware() {
    if (updating_) return;
    if (!selectedFilePath_) {
        dialogs::showMessage(this, dialogs::Kind::Error, l10n::tr("请先选择固件文件"));
        return;
    }
    // Set before the worker starts, because handleUpdateReply() drops replies while it is false.
    // It also makes a second call return at the top.
    updating_ = true;
    progressPercent_ = 0;
    // The area unfolds only for the first update; later ones find it open and just restart the
    // percentage at 0.
    if (!showProgress_) {
        showProgress_ = true;
        progressArea_->show();
        // Raising the maximum height from 0 makes the layout give the area more room step by step
        // over 300 ms. The animation deletes itself when it stops, so no pointer to it is kept.
        auto *grow = new QPropertyAnimation(progressArea_, "maximumHeight", this);
        grow->setDuration(300);
        grow->setStartValue(0);
        grow->setEndValue(kProgressAreaHeight);
        grow->setEasingCurve(QEasingCurve::InOutQuad);
        grow->start(QAbstractAnimation::DeleteWhenStopped);
    }
    refresh();

    firmware_update::Args args;
    args.language = l10n::AppLocalization::code();
    args.sn = sn_;
    args.path = *selectedFilePath_;
    // Read anew for each update, so values saved in the dialog since the last one take effect.
    // Missing keys do not stop the start here: the problem lines travel with the arguments, and
    // the update job receives them.
    firmware::KeysForUpdate keys = firmware::loadPackageKeys();
    args.keys = keys.keys;
    args.keyProblems = keys.problems;
    worker::runOneShot<firmware_update::Args>(
        this, args,
        [](const firmware_update::Args &a, const worker::Post &post) {
            // Marking the map that run() returns lets handleUpdateReply() tell the end of the job
            // from a map that merely reports progress.
            QVariantMap reply = firmware_update::run(a, post);
            reply.insert(kFinal, true);
            return reply;
        },
        [this](const QVariantMap &reply) { handleUpdateReply(reply); });
}

// One map may carry several keys, and the order of the tests matters. An error ends the update
// before its other values are used; then progress, version and message are taken over; success and
// the final mark come last. A map holding only progress 40 and a message therefore just updates
// the display and the update goes on.
void FirmwarePanel::handleUpdateReply(const QVariantMap &reply) {
    if (!updating_) return;  // nothing runs: a stray reply changes nothing
    if (reply.contains(kError)) {
        finishUpdate();
        dialogs::showMessage(this, dialogs::Kind::Error, reply.value(kError).toString());
        emit updateFinished(false);
        return;
    }
    // An absent key keeps the last value. The clamp holds the number within the bar's range, so
    // 130 is shown as 100.
    if (reply.contains(QStringLiteral("progress")))
        progressPercent_ = std::clamp(reply.value(QStringLiteral("progress")).toInt(), 0, 100);
    if (reply.contains(QStringLiteral("version"))) {
        versionText_ = reply.value(QStringLiteral("version")).toString();
        versionField_->setText(boardDisplayText(versionText_));
    }
    if (reply.contains(QStringLiteral("message")))
        lastMessage_ = reply.value(QStringLiteral("message")).toString();
    if (reply.value(kSuccess).toBool()) {
        // Set before finishUpdate(), whose refresh() draws it, so a success shows a full bar even
        // if the last reported progress was lower.
        progressPercent_ = 100;
        finishUpdate();
        dialogs::showMessage(this, dialogs::Kind::Success, l10n::tr("固件更新成功！"));
        emit updateFinished(true);
        return;
    }
    if (reply.contains(kFinal)) {
        // The worker ended without saying how: never leave the panel updating.
        finishUpdate();
        dialogs::showMessage(
            this, dialogs::Kind::Error,
            l10n::tr("固件更新失败: {0}", {l10n::tr("更新过程意外结束，没有结果")}));
        emit updateFinished(false);
        return;
    }
    refresh();
}

// Common end of the success and failure paths. It runs before the result message and the signal,
// so the buttons are usable again and a receiver of updateFinished finds the panel idle.
// Percentage and last message stay on display.
void FirmwarePanel::finishUpdate() {
    updating_ = false;
    refresh();
}

// Refused during an update, which works on the keys copied at its start and would not notice a
// change.
void FirmwarePanel::editPackageKeys() {
    if (updating_) return;
    auto *dialog = new FirmwareKeysDialog(this);
    // open() returns at once, so the dialog has to live on the heap, and this attribute deletes it
    // when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
