/*
 * Edits the stored list of extra scan subnets through a working copy, subnets_, loaded once in the
 * constructor. add() and remove() change that copy, write it whole to the settings and have
 * rebuildList() recreate the rows, so the copy, the settings and the screen move together. The
 * current error is kept as an enum value rather than as text, which lets retranslate() word it
 * again when the language changes. Both setError() and rebuildList() end by fitting the dialog's
 * size to what is now shown.
 */
#include "widgets/menu_bar/scan_subnet_dialog.h"

#include "l10n/l10n.h"
#include "providers/settings_provider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

ScanSubnetDialog::ScanSubnetDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("scanSubnetDialog"));
    setFixedWidth(kWidth);
    subnets_ = Settings::instance().getScanSubnets();

    auto *v = new QVBoxLayout(this);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("note"));
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);
    v->addWidget(note_);

    auto *row = new QHBoxLayout;
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("subnet"));
    add_ = new QPushButton(this);
    add_->setObjectName(QStringLiteral("add"));
    // Enter in the field adds; it must not close the dialog.
    add_->setAutoDefault(false);
    connect(add_, &QPushButton::clicked, this, &ScanSubnetDialog::add);
    connect(field_, &QLineEdit::returnPressed, this, &ScanSubnetDialog::add);
    row->addWidget(field_, 1);
    row->addWidget(add_);
    v->addLayout(row);

    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("error"));
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setWordWrap(true);
    QPalette red = errorLabel_->palette();
    red.setColor(QPalette::WindowText, QColor(0xcf, 0x22, 0x2e));
    errorLabel_->setPalette(red);
    errorLabel_->hide();
    v->addWidget(errorLabel_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("subnetList"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // Makes the list follow the viewport's width, so the remove buttons stay in view although
    // horizontal scrolling is off.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMaximumHeight(kMaxListHeight);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it. Its layout has to be in place before that call.
    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    scroll_->setWidget(list_);
    v->addWidget(scroll_);

    empty_ = new QLabel(this);
    empty_->setObjectName(QStringLiteral("empty"));
    empty_->setTextFormat(Qt::PlainText);
    empty_->setWordWrap(true);
    v->addWidget(empty_);

    // A plain row rather than a button box: a box would make OK the default
    // button, and Enter in the field would close the dialog instead of adding.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton(this);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setAutoDefault(false);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok_);
    v->addLayout(buttons);

    setFocusProxy(field_);
    field_->setFocus();
    // Has to come after the widgets are created, since it writes into them unchecked. It finds no
    // rows yet; rebuildList() gives them their texts.
    retranslate();
    rebuildList();
    // With this dialog as the context object, Qt drops the connection when the dialog is
    // destroyed, so a later language change cannot call into it.
    connect(&l10n::AppLocalization::notifier(), &l10n::AppLocalization::localeChanged, this,
            &ScanSubnetDialog::retranslate);
}

QString ScanSubnetDialog::errorText() const {
    return error_ == Error::None ? QString() : errorLabel_->text();
}

QToolButton *ScanSubnetDialog::removeButton(const QString &subnet) const {
    // The buttons are grandchildren of list_, which the recursive search reaches. Rows dropped by
    // rebuildList() lose their parent at once, so a button awaiting deletion is not found here.
    for (QToolButton *b : list_->findChildren<QToolButton *>())
        if (b->property("subnet").toString() == subnet) return b;
    return nullptr;
}

// Asks for the label's own hidden flag. isVisible() would also be false whenever the dialog itself
// is not on screen.
bool ScanSubnetDialog::showsEmptyLine() const { return !empty_->isHidden(); }

void ScanSubnetDialog::add() {
    const QString text = field_->text().trimmed();
    // An empty result means the text is acceptable; the message itself is not used. A refused text
    // stays in the field so that it can be corrected.
    if (!Settings::validateScanSubnet(text).isEmpty()) {
        setError(Error::Format);
    } else if (subnets_.contains(text)) {
        setError(Error::Duplicate);
    } else if (subnets_.size() >= kMaxSubnets) {
        setError(Error::Full);
    } else {
        subnets_.append(text);
        setError(Error::None);
        field_->clear();
        Settings::instance().setScanSubnets(subnets_);
        rebuildList();
    }
    field_->setFocus();
}

// The argument can refer to the string held by the clicked button's own connection, which stays
// alive during this call because rebuildList() defers the deletion of the button.
void ScanSubnetDialog::remove(const QString &subnet) {
    subnets_.removeAll(subnet);
    Settings::instance().setScanSubnets(subnets_);
    rebuildList();
    field_->setFocus();
}

void ScanSubnetDialog::setError(Error error) {
    error_ = error;
    QString text;
    switch (error) {
        case Error::None:
            break;
        case Error::Format:
            text = l10n::tr("网段格式应为 192.168.2 或 192.168.2.50");
            break;
        case Error::Duplicate:
            text = l10n::tr("该网段已添加");
            break;
        case Error::Full:
            text = l10n::tr("最多添加 8 个网段");
            break;
    }
    errorLabel_->setText(text);
    errorLabel_->setVisible(!text.isEmpty());
    // Repeats the message on the field for screen readers; the empty text of Error::None clears it
    // again.
    field_->setAccessibleDescription(text);
    adjustSize();
}

void ScanSubnetDialog::rebuildList() {
    // takeAt() returns nullptr once the layout is empty, which ends the loop, and hands over each
    // item, hence the delete below. The stretch at the end is an item without a widget.
    while (QLayoutItem *item = listLayout_->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Its remove button may be the caller: it goes once control is
            // back in the event loop, out of the list at once.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    for (const QString &subnet : std::as_const(subnets_)) {
        auto *row = new QWidget(list_);
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(4, 0, 0, 0);
        auto *label = new QLabel(subnet, row);
        label->setTextFormat(Qt::PlainText);
        auto *remove = new QToolButton(row);
        remove->setProperty("subnet", subnet);
        remove->setAutoRaise(true);
        remove->setIcon(style()->standardIcon(QStyle::SP_DialogDiscardButton));
        remove->setToolTip(l10n::tr("删除"));
        remove->setAccessibleName(l10n::tr("删除 {0}", {subnet}));
        remove->setFocusPolicy(Qt::StrongFocus);
        // The subnet is captured by value because the loop's reference would not outlive this
        // call. The explicit this-> is needed since the local button hides the method of the same
        // name.
        connect(remove, &QToolButton::clicked, this, [this, subnet] { this->remove(subnet); });
        h->addWidget(label, 1);
        h->addWidget(remove);
        listLayout_->addWidget(row);
        row->show();  // now, so the list's height counts it
    }
    // Takes up spare height so that the rows stay together at the top.
    listLayout_->addStretch(1);
    scroll_->setVisible(!subnets_.isEmpty());
    empty_->setVisible(subnets_.isEmpty());
    // The list grows with its rows up to its limit, then scrolls.
    list_->adjustSize();
    // A content height of 90 gives an area of 90, one of 400 gives 240 and a scroll bar.
    scroll_->setFixedHeight(std::min(kMaxListHeight, listLayout_->sizeHint().height()));
    adjustSize();
}

void ScanSubnetDialog::retranslate() {
    setWindowTitle(l10n::tr("跨网段"));
    note_->setText(l10n::tr("搜索时会额外单播这些网段。如 192.168.2 或 192.168.2.50"));
    field_->setPlaceholderText(l10n::tr("跨网段，如 192.168.2 或 192.168.2.50"));
    field_->setAccessibleName(l10n::tr("跨网段，如 192.168.2 或 192.168.2.50"));
    add_->setText(l10n::tr("添加"));
    empty_->setText(l10n::tr("未添加跨网段。搜索时只扫本机网段。"));
    ok_->setText(l10n::tr("确定"));
    setError(error_);  // sizes the dialog for the new texts
    // Existing rows are reworded in place; the subnet comes from the button's property because the
    // shown texts are translated.
    for (QToolButton *b : list_->findChildren<QToolButton *>()) {
        b->setToolTip(l10n::tr("删除"));
        b->setAccessibleName(l10n::tr("删除 {0}", {b->property("subnet").toString()}));
    }
}
