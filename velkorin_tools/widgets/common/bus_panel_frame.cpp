/*
 * Provides the common shell of a bus panel: a stack with a loading, a failure and a working page,
 * plus a status line laid over the working page. startLoading() shows the spinner and queues
 * load(), whose result reaches applyLoad(); that stores the options, calls optionsLoaded(), picks
 * the page and emits loadFinished(). The reload button takes the same path. Once a load has
 * succeeded, a later failure keeps the working page and its old options. The remaining methods
 * turn replies and typed input into values or status messages.
 */
#include "widgets/common/bus_panel_frame.h"

#include "l10n/l10n.h"
#include "widgets/common/status_line.h"

#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

BusPanelFrame::BusPanelFrame(int sn, const QString &model, Setup setup, QWidget *parent)
    : PanelBase(parent), sn_(sn), model_(model), setup_(std::move(setup)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    loadingPage_ = new QWidget(stack_);
    {
        auto *l = new QVBoxLayout(loadingPage_);
        spinner_ = new QProgressBar(loadingPage_);
        // An equal minimum and maximum make Qt draw a busy indicator without a percentage.
        spinner_->setRange(0, 0);
        spinner_->setTextVisible(false);
        spinner_->setFixedWidth(160);
        l->addStretch();
        l->addWidget(spinner_, 0, Qt::AlignHCenter);
        l->addStretch();
    }
    stack_->addWidget(loadingPage_);

    failurePage_ = new QWidget(stack_);
    {
        auto *l = new QVBoxLayout(failurePage_);
        l->setSpacing(12);
        failureIcon_ = new QLabel(failurePage_);
        failureIcon_->setPixmap(
            style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(64, 64));
        failureTitle_ = new QLabel(failurePage_);
        failureTitle_->setTextFormat(Qt::PlainText);
        failureTitle_->setObjectName(QStringLiteral("busFailureTitle"));
        failureLine_ = new QLabel(failurePage_);
        failureLine_->setTextFormat(Qt::PlainText);
        failureLine_->setProperty("vkRole", QStringLiteral("muted"));
        reload_ = new QPushButton(failurePage_);
        reload_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
        reload_->setObjectName(QStringLiteral("busReloadButton"));
        l->addStretch();
        l->addWidget(failureIcon_, 0, Qt::AlignHCenter);
        l->addWidget(failureTitle_, 0, Qt::AlignHCenter);
        l->addWidget(failureLine_, 0, Qt::AlignHCenter);
        l->addSpacing(8);
        l->addWidget(reload_, 0, Qt::AlignHCenter);
        l->addStretch();
        connect(reload_, &QPushButton::clicked, this, [this] {
            // Ignores a click while a load is pending, so two reads are not queued from this
            // button.
            if (loading_) return;
            loading_ = true;
            stack_->setCurrentWidget(loadingPage_);
            load();
        });
    }
    stack_->addWidget(failurePage_);

    workingPage_ = new QWidget(stack_);
    auto *wl = new QVBoxLayout(workingPage_);
    wl->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(workingPage_);
    // A child of the working page but not in its layout: placeStatusLine() positions it by hand,
    // so showing a message does not push the content around. The changed signal connected below
    // has it placed again.
    status_ = new StatusLine(workingPage_);
    connect(status_, &StatusLine::changed, this, &BusPanelFrame::placeStatusLine);

    stack_->setCurrentWidget(loadingPage_);
    // Only the frame's own texts are set here. The panel's retranslate() is left to
    // languageChanged(), because the derived class and its widgets do not exist yet during this
    // constructor.
    retranslateFrame();
}

void BusPanelFrame::languageChanged() {
    retranslateFrame();
    retranslate();
}

BusPanelFrame::~BusPanelFrame() = default;

BusPanelFrame::View BusPanelFrame::view() const {
    // Loading wins over the outcome of earlier loads; after that the answer matches the page
    // applyLoad() chose.
    if (loading_) return View::Loading;
    return everLoaded_ ? View::Working : View::Failure;
}

// An unknown label gives an empty list, not an error.
QStringList BusPanelFrame::optionList(const QString &label) const { return options_.value(label); }

void BusPanelFrame::setOptionList(const QString &label, const QStringList &options) {
    options_.insert(label, options);
}

void BusPanelFrame::setWorkingView(QWidget *content) {
    workingPage_->layout()->addWidget(content);
    // Content added later would be stacked above the status line and could cover it.
    status_->raise();
}

void BusPanelFrame::startLoading() {
    loading_ = true;
    stack_->setCurrentWidget(loadingPage_);
    load();
}

// The frame is the timer's context object, so if it is destroyed before the event loop gets to the
// call, Qt drops it.
void BusPanelFrame::load() {
    // The read is small and local; it runs after the spinner had a chance to
    // show, so the window never waits on it inside a constructor.
    QTimer::singleShot(0, this, [this] {
        applyLoad(bus::loadOptionsFromFile(setup_.featureListPath, model_, setup_.featureKey,
                                           setup_.busName, setup_.labels));
    });
}

QString BusPanelFrame::checkArgs(const vkt::features::Json &) const { return QString(); }

void BusPanelFrame::applyLoad(const bus::OptionLoad &loaded) {
    loading_ = false;
    bus::OptionLoad result = loaded;
    if (result.ok) {
        // Lets a panel reject arguments that were read correctly but that it can't use: a
        // non-empty reason turns the result into a failure with the same text as a failed read.
        const QString why = checkArgs(result.args);
        if (!why.isEmpty()) {
            result.ok = false;
            result.errorSource = QStringLiteral("读取设备配置文件失败: {0}");
            result.errorArgs = {why};
        }
    }
    if (result.ok) {
        // Options and arguments are stored before optionsLoaded() runs, so the panel can read them
        // there. A failed load skips this block and leaves the previous values in place.
        options_ = result.options;
        args_ = result.args;
        everLoaded_ = true;
        optionsLoaded();
    } else {
        showErrorStatus(l10n::tr("加载配置失败: {0}", {result.errorText()}));
    }
    // Decided by everLoaded_, not by this result: a first failure shows the failure page, while a
    // failed repeat stays on the working page with the error in the status line.
    stack_->setCurrentWidget(everLoaded_ ? workingPage_ : failurePage_);
    placeStatusLine();
    emit loadFinished(result.ok);
}

void BusPanelFrame::showErrorStatus(const QString &text) {
    if (setup_.logStatus) qDebug().noquote() << QStringLiteral("显示错误状态: ") + text;
    status_->showError(text);
}

void BusPanelFrame::showSuccessStatus(const QString &text) {
    if (setup_.logStatus) qDebug().noquote() << QStringLiteral("显示成功状态: ") + text;
    status_->showSuccess(text);
}

// Returns true only for a reply with "success" and no "error", since "error" is checked first. An
// empty successSource means success without a message, and a reply with neither key returns false
// and shows nothing.
bool BusPanelFrame::reportReply(const QVariantMap &reply, const QString &successSource,
                                const QString &failureSource) {
    if (reply.contains(QStringLiteral("error"))) {
        showErrorStatus(l10n::tr(failureSource, {reply.value(QStringLiteral("error")).toString()}));
        return false;
    }
    if (reply.contains(QStringLiteral("success"))) {
        if (!successSource.isEmpty()) showSuccessStatus(l10n::tr(successSource));
        return true;
    }
    return false;
}

QString BusPanelFrame::language() { return l10n::AppLocalization::code(); }

QString BusPanelFrame::failureLineText() const { return failureLine_->text(); }

void BusPanelFrame::retranslateFrame() {
    failureTitle_->setText(l10n::tr("配置加载失败"));
    // The bus name is put in before translation, so each bus has its own key; for SPI it is
    // "无法加载设备 {0} 的SPI配置", and {0} then takes the model.
    failureLine_->setText(
        l10n::tr(QStringLiteral("无法加载设备 {0} 的%1配置").arg(setup_.busName), {model_}));
    reload_->setText(l10n::tr("重新加载"));
    reload_->setAccessibleName(reload_->text());
    spinner_->setAccessibleName(l10n::tr("加载中..."));
    status_->retranslate();
}

void BusPanelFrame::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeStatusLine();
}

void BusPanelFrame::placeStatusLine() {
    // Nothing to place while hidden; the line's changed signal brings control back here.
    if (!status_->isShown()) return;
    const int margin = 12;
    const int width = qMax(0, workingPage_->width() - 2 * margin);
    const int height = status_->heightForWidth(width) > 0 ? status_->heightForWidth(width)
                                                          : status_->sizeHint().height();
    status_->setGeometry(margin, workingPage_->height() - height - margin, width, height);
    status_->raise();
}

// Checks in order that the text parses, that it yields at least one byte and that it fits
// maxBytes. The limit counts parsed bytes, not typed characters. On failure the reason is already
// in the status line, so a caller only has to stop when nothing comes back.
std::optional<QByteArray> BusPanelFrame::takeData(const QPlainTextEdit *field,
                                                  bus::data_text::Format format, int maxBytes) {
    const bus::data_text::ParseResult parsed = bus::data_text::parse(field->toPlainText(), format);
    if (!parsed.ok) {
        showErrorStatus(parsed.errorText());
        return std::nullopt;
    }
    if (parsed.bytes.isEmpty()) {
        showErrorStatus(l10n::tr("请输入要写入的数据"));
        return std::nullopt;
    }
    if (parsed.bytes.size() > maxBytes) {
        showErrorStatus(l10n::tr("写入数据不能超过 {0} 字节", {maxBytes}));
        return std::nullopt;
    }
    return parsed.bytes;
}

std::optional<int> BusPanelFrame::takeCount(const QLineEdit *field, int maxBytes) {
    const QString text = field->text().trimmed();
    if (text.isEmpty()) return 1;  // the hint's value
    const auto n =
        bus::data_text::parseNumber(text, bus::data_text::Format::Decimal, qint64(1) << 40);
    // A run of digits too long to read is a count above the cap, not a typo.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // Checked before the general test so that an oversized count gets the message naming the
    // limit. With maxBytes 256, "300" ends here, while "0" and "abc" go on to the invalid count
    // message below.
    if ((!n && digits.match(text).hasMatch()) || (n && *n > maxBytes)) {
        showErrorStatus(l10n::tr("读取字节数不能超过 {0}", {maxBytes}));
        return std::nullopt;
    }
    if (!n || *n <= 0) {
        showErrorStatus(l10n::tr("请输入有效的读取字节数"));
        return std::nullopt;
    }
    // The cast can't lose anything: the value is above 0 and no larger than maxBytes, which is an
    // int.
    return static_cast<int>(*n);
}
