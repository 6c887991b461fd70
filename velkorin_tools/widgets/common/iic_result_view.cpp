/*
 * Shows a read result in a read-only box and swaps it for a note while there is no text. New text
 * comes in through setText, which stores it, fills the box and calls refresh to pick the page and
 * show or hide the clear button. The constructor builds the widgets first, because retranslate and
 * refresh, called at its end, use them.
 */
#include "widgets/common/iic_result_view.h"

#include "l10n/l10n.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

IicResultView::IicResultView(const QString &emptyLineSource, int boxHeight, QWidget *parent)
    : QWidget(parent), emptyLineSource_(emptyLineSource) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *head = new QHBoxLayout;
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("iicResultTitle"));
    head->addWidget(title_);
    head->addStretch();
    clear_ = new QPushButton(this);
    clear_->setFlat(true);
    head->addWidget(clear_);
    layout->addLayout(head);

    stack_ = new QStackedWidget(this);
    // The height is fixed on the stack, not on a page, so the card keeps its size when the pages
    // swap.
    stack_->setFixedHeight(boxHeight);
    box_ = new QPlainTextEdit(stack_);
    box_->setReadOnly(true);
    box_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Added first, so the box is page 0 and the note page 1; refresh relies on this order.
    stack_->addWidget(box_);
    auto *empty = new QWidget(stack_);
    empty->setObjectName(QStringLiteral("iicResultEmpty"));
    auto *el = new QVBoxLayout(empty);
    emptyTitle_ = new QLabel(empty);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyTitle_->setObjectName(QStringLiteral("iicResultEmptyTitle"));
    emptyLine_ = new QLabel(empty);
    emptyLine_->setAlignment(Qt::AlignCenter);
    emptyLine_->setObjectName(QStringLiteral("iicResultEmptyLine"));
    emptyLine_->setWordWrap(true);
    el->addStretch();
    el->addWidget(emptyTitle_);
    el->addWidget(emptyLine_);
    el->addStretch();
    stack_->addWidget(empty);
    layout->addWidget(stack_);

    // Going through setText keeps `text_` and the box in step.
    connect(clear_, &QPushButton::clicked, this, [this] { setText(QString()); });
    retranslate();
    refresh();
}

void IicResultView::setText(const QString &text) {
    text_ = text;
    box_->setPlainText(text);
    refresh();
}

void IicResultView::refresh() {
    clear_->setVisible(!text_.isEmpty());
    stack_->setCurrentIndex(text_.isEmpty() ? 1 : 0);
}

void IicResultView::setSpokenNames(const QString &box, const QString &clear) {
    box_->setAccessibleName(box);
    clear_->setAccessibleName(clear);
}

void IicResultView::retranslate() {
    title_->setText(l10n::tr("读取结果:"));
    clear_->setText(l10n::tr("清空"));
    // Puts the default names back on each call, which overwrites names a panel has set.
    setSpokenNames(l10n::tr("读取结果:"), clear_->text());
    emptyTitle_->setText(l10n::tr("暂无数据"));
    // The source text is kept untranslated so it can be looked up again after a language change.
    emptyLine_->setText(l10n::tr(emptyLineSource_));
}
