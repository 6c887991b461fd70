/*
 * Shows the functions of one board as cards, or a page saying why there are none. init() builds
 * the four pages once; reload() then clears the cards, reads the list for the current model and
 * leaves behind either an error source or a possibly empty list of cards. Those two members and
 * loading_ decide the page, and view() derives its answer from them in the same order.
 * retranslate() fills in the texts last. A click goes through handleFunctionSelected(), which
 * checks the firmware where needed before opening a panel.
 */
#include "widgets/test_panel/test_panel.h"

#include "l10n/l10n.h"
#include "widgets/common/maintenance_widgets.h"
#include "widgets/common/panel_openers.h"
#include "widgets/test_panel/card_grid_layout.h"
#include "widgets/test_panel/function_card_button.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace features = vkt::features;

namespace {

constexpr int kStateIconSize = 48;

using maintenance_ui::plainLabel;

QLabel *iconLabel(QWidget *parent, QStyle::StandardPixmap which) {
    auto *l = new QLabel(parent);
    l->setPixmap(parent->style()
                     ->standardIcon(which, nullptr, parent)
                     .pixmap(kStateIconSize, kStateIconSize));
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// A centred column for the loading, error and empty screens.
QVBoxLayout *centredColumn(QWidget *page) {
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(24, 24, 24, 24);
    v->setSpacing(12);
    // This stretch only pushes the content down. The caller must add a matching one after its last
    // widget, or the content sits at the bottom instead of in the middle.
    v->addStretch(1);
    return v;
}

}  // namespace

QString TestPanel::shippedFeatureListPath() {
    return QStringLiteral(":/assets/config/device_features.json");
}

TestPanel::TestPanel(const DeviceInfo &device, QWidget *parent)
    : TestPanel(device, shippedFeatureListPath(), parent) {}

TestPanel::TestPanel(const DeviceInfo &device, const QString &featureListPath, QWidget *parent)
    : PanelBase(parent), device_(device), featureListPath_(featureListPath) {
    // init() has to come first: reload() uses the stack, the grid and the labels it creates.
    init();
    reload();
}

TestPanel::~TestPanel() = default;

void TestPanel::init() {
    setObjectName(QStringLiteral("testPanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    loadingPage_ = new QWidget(stack_);
    {
        QVBoxLayout *v = centredColumn(loadingPage_);
        progress_ = new QProgressBar(loadingPage_);
        progress_->setObjectName(QStringLiteral("testPanelLoading"));
        // An empty range turns the bar into a moving busy indicator without a percentage.
        progress_->setRange(0, 0);
        progress_->setTextVisible(false);
        progress_->setFixedSize(64, 6);
        v->addWidget(progress_, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }

    errorPage_ = new QWidget(stack_);
    {
        QVBoxLayout *v = centredColumn(errorPage_);
        v->addWidget(iconLabel(errorPage_, QStyle::SP_MessageBoxCritical));
        errorLabel_ = plainLabel(errorPage_);
        errorLabel_->setObjectName(QStringLiteral("testPanelError"));
        errorLabel_->setAlignment(Qt::AlignCenter);
        errorLabel_->setWordWrap(true);
        // Lets the user select and copy the error, which can contain a file path and the system's
        // own message.
        errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                             Qt::TextSelectableByKeyboard);
        // Must follow the interaction flags, because setting those also changes the label's focus
        // policy. Strong focus lets Tab reach the message.
        errorLabel_->setFocusPolicy(Qt::StrongFocus);
        v->addWidget(errorLabel_);
        retry_ = new QPushButton(errorPage_);
        retry_->setObjectName(QStringLiteral("testPanelRetry"));
        connect(retry_, &QPushButton::clicked, this, &TestPanel::reload);
        v->addWidget(retry_, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }

    emptyPage_ = new QWidget(stack_);
    {
        QVBoxLayout *v = centredColumn(emptyPage_);
        v->addWidget(iconLabel(emptyPage_, QStyle::SP_ComputerIcon));
        emptyLabel_ = plainLabel(emptyPage_);
        emptyLabel_->setObjectName(QStringLiteral("testPanelEmpty"));
        emptyLabel_->setAlignment(Qt::AlignCenter);
        emptyLabel_->setWordWrap(true);
        // A plain label is skipped by Tab; with focus, keyboard and screen reader users can reach
        // this note.
        emptyLabel_->setFocusPolicy(Qt::StrongFocus);
        v->addWidget(emptyLabel_);
        v->addStretch(1);
    }

    cardsPage_ = new QScrollArea(stack_);
    cardsPage_->setObjectName(QStringLiteral("testPanelCards"));
    // The area keeps the grid as wide as its viewport, and the layout turns that width into
    // columns and a height. Without this the grid would not follow the panel's width.
    cardsPage_->setWidgetResizable(true);
    cardsPage_->setFrameShape(QFrame::NoFrame);
    // The cards take the focus; the area scrolls to the focused one.
    cardsPage_->setFocusPolicy(Qt::NoFocus);
    grid_ = new QWidget;
    grid_->setObjectName(QStringLiteral("testPanelGrid"));
    // Constructing the layout with a widget installs it there, so no pointer is kept; other
    // methods reach it through grid_->layout().
    new CardGridLayout(grid_);
    // The area takes ownership of the grid, which was created without a parent.
    cardsPage_->setWidget(grid_);

    for (QWidget *page : {loadingPage_, errorPage_, emptyPage_, static_cast<QWidget *>(cardsPage_)})
        stack_->addWidget(page);
}

void TestPanel::setDevice(const DeviceInfo &device) {
    // Compared before device_ is overwritten. The new record is stored even when these three
    // fields match, so panels opened later receive its other values while the existing cards stay
    // in place.
    const bool changed = device.model != device_.model || device.deviceType != device_.deviceType ||
                         device.firmwareVersionNumber != device_.firmwareVersionNumber;
    device_ = device;
    if (changed) reload();
}

void TestPanel::reload() {
    loading_ = true;
    // The old error must go before loading: the page is chosen by whether errorSource_ is empty,
    // so a leftover would hide the cards of a successful retry.
    errorSource_.clear();
    errorArgs_.clear();
    clearCards();
    stack_->setCurrentWidget(loadingPage_);

    try {
        QFile file(featureListPath_);
        if (!file.open(QIODevice::ReadOnly)) {
            // The source text with its {0} and the argument are stored separately, so
            // retranslate() can form the message again in another language.
            setError(QStringLiteral("加载设备功能失败: {0}"),
                     {file.fileName() + QStringLiteral(": ") + file.errorString()});
        } else {
            const features::DeviceFunctions loaded =
                features::loadDeviceFunctions(file.readAll(), device_.model);
            switch (loaded.status) {
                case features::DeviceFunctions::Status::Loaded:
                    buildCards(loaded.functions);
                    break;
                case features::DeviceFunctions::Status::NoMatch: {
                    // The argument is the board's model: one line, shown as plain text.
                    QVariantList args;
                    for (const QVariant &a : loaded.messageArgs)
                        args.append(boardDisplayText(a.toString()));
                    setError(loaded.message, args);
                    break;
                }
                case features::DeviceFunctions::Status::Failed:
                    setError(loaded.message, loaded.messageArgs);
                    break;
            }
        }
    } catch (const std::exception &e) {
        // The exception may come halfway through buildCards(), so cards already added are removed
        // before the error is set.
        clearCards();
        setError(QStringLiteral("加载设备功能失败: {0}"), {QString::fromUtf8(e.what())});
    }

    loading_ = false;
    // An error wins over the card count, since a failed load also leaves cards_ empty and would
    // otherwise look like a model without functions.
    if (!errorSource_.isEmpty())
        stack_->setCurrentWidget(errorPage_);
    else if (cards_.isEmpty())
        stack_->setCurrentWidget(emptyPage_);
    else
        stack_->setCurrentWidget(cardsPage_);
    retranslate();
}

void TestPanel::setError(const QString &source, const QVariantList &args) {
    errorSource_ = source;
    errorArgs_ = args;
}

void TestPanel::buildCards(const features::Json &functions) {
    // The cast relies on init() having installed a CardGridLayout on grid_; another layout there
    // would make it invalid.
    auto *layout = static_cast<CardGridLayout *>(grid_->layout());
    for (const features::FunctionCard &entry : features::functionCards(functions)) {
        auto *card = new FunctionCardButton(entry, grid_);
        connect(card, &FunctionCardButton::clicked, this,
                [this, card] { handleFunctionSelected(card); });
        layout->addWidget(card);
        cards_.append(card);
    }
}

void TestPanel::clearCards() {
    // Deleted later: a reload may start from within a card's own click.
    for (FunctionCardButton *card : std::as_const(cards_)) {
        grid_->layout()->removeWidget(card);
        // The card exists until the event loop deletes it. Removing it from the layout does not
        // hide it, so without this it would stay on screen among its replacements.
        card->hide();
        card->deleteLater();
    }
    // Emptied at once, so card() and retranslate() no longer reach cards that are waiting for
    // deletion.
    cards_.clear();
}

FunctionCardButton *TestPanel::card(const QString &key) const {
    for (FunctionCardButton *c : cards_)
        if (c->key() == key) return c;
    return nullptr;
}

TestPanel::View TestPanel::view() const {
    if (loading_) return View::Loading;
    if (!errorSource_.isEmpty()) return View::Error;
    return cards_.isEmpty() ? View::Empty : View::Cards;
}

QString TestPanel::errorText() const {
    return errorSource_.isEmpty() ? QString() : errorLabel_->text();
}

QString TestPanel::emptyText() const {
    return view() == View::Empty ? emptyLabel_->text() : QString();
}

void TestPanel::handleFunctionSelected(const FunctionCardButton *card) {
    const QString key = card->key();
    // A key without a registered opener is ignored, so clicking its card has no effect.
    if (!hasPanelOpener(key)) return;
    // Key and device are copies, so the action below depends on neither the card nor this panel's
    // current record.
    const DeviceInfo device = device_;
    if (key == QLatin1String("poweron_pwm")) {
        checkFeatureSupport([key, device] { openPanelFor(key, device); });
        return;
    }
    openPanelFor(key, device);
}

QString TestPanel::versionNotSupportedMessage() const {
    // Models whose users can get a firmware update from support.
    static const char *const updatable[] = {"VK2410", "VK2480", "VK27", "VK2490"};
    for (const char *model : updatable)
        if (device_.model.contains(QLatin1String(model)))
            return l10n::tr(
                "该设备固件版本低于v3.6.0，不支持此功能。\n请使用旧版本工具或联系技术更新固件。");
    return l10n::tr("该设备固件版本低于v3.6.0，不支持此功能。请使用旧版本工具");
}

// Runs the action at once or drops it: after a refusal nothing is remembered, and closing the
// dialog does not open the panel. The comparison includes 3.6.0 itself.
void TestPanel::checkFeatureSupport(const std::function<void()> &action) {
    if (device_.firmwareVersionNumber >= kFirmware_3_6_0) {
        action();
        return;
    }
    // The pointer clears itself when the closed box is deleted, so a later click can open a new
    // one, while clicks during an open box add no second.
    if (notSupported_) return;  // already explaining
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("testPanelNotSupported"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(l10n::tr("不支持"));
    // Keeps Qt from guessing the format, so the line break in the message is shown as one.
    box->setTextFormat(Qt::PlainText);
    box->setText(versionNotSupportedMessage());
    QPushButton *ok = box->addButton(l10n::tr("确定"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    notSupported_ = box;
    // Returns immediately instead of running a nested event loop, so the box must live on the
    // heap; it deletes itself on closing, or goes with the panel as its child.
    box->open();
}

// Rebuilds each text from its stored source and the current device. The empty note is filled in
// whichever page is showing, which is why emptyText() checks the view before returning it.
void TestPanel::retranslate() {
    using l10n::tr;
    errorLabel_->setText(errorSource_.isEmpty() ? QString() : tr(errorSource_, errorArgs_));
    errorLabel_->setAccessibleName(errorLabel_->text());
    retry_->setText(tr("重试"));
    emptyLabel_->setText(tr("该设备 ({0}) 没有可用的功能", {boardDisplayText(device_.model)}));
    emptyLabel_->setAccessibleName(emptyLabel_->text());
    for (FunctionCardButton *card : std::as_const(cards_)) card->retranslate();
}
