/*
 * Shows a centred column with an icon, a heading, an explanation and, when there is one, the
 * failure detail. The constructor builds the labels empty and retranslate() fills them, then runs
 * again on every locale change. The detail text is fixed at construction and shown untranslated.
 */
#include "screens/native_library_error_screen.h"

#include "l10n/l10n.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

NativeLibraryErrorScreen::NativeLibraryErrorScreen(QString detail, QWidget *parent)
    : QWidget(parent), detail_(std::move(detail)) {
    setObjectName(QStringLiteral("nativeLibraryErrorScreen"));
    // A child widget does not paint its own background by default, so without this the white
    // palette colour would not show.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto *column = new QWidget(this);
    column->setMaximumWidth(560);
    column->setMinimumWidth(480);
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(24, 24, 24, 24);
    v->setSpacing(12);

    auto *icon = new QLabel(column);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(64, 64));
    icon->setAccessibleName(QStringLiteral("error"));
    v->addWidget(icon, 0, Qt::AlignLeft);

    heading_ = new QLabel(column);
    QFont f = heading_->font();
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setBold(true);
    heading_->setFont(f);
    heading_->setObjectName(QStringLiteral("heading"));
    v->addWidget(heading_);

    body_ = new QLabel(column);
    body_->setWordWrap(true);
    body_->setObjectName(QStringLiteral("body"));
    v->addWidget(body_);

    detailLabel_ = new QLabel(column);
    detailLabel_->setWordWrap(true);
    // Plain text keeps characters such as "<" in the detail from being read as markup.
    detailLabel_->setTextFormat(Qt::PlainText);
    detailLabel_->setObjectName(QStringLiteral("detail"));
    // Decided once, because detail_ does not change later; a hidden label takes no space in the
    // column.
    detailLabel_->setVisible(!detail_.isEmpty());
    detailLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(detailLabel_);

    auto *outer = new QVBoxLayout(this);
    // Equal stretches on opposite sides keep the column centred as the window grows.
    outer->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(column);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    for (QLabel *l : {heading_, body_}) l->setTextFormat(Qt::PlainText);
    // All three labels must exist by now, as retranslate() uses them without a null check.
    retranslate();
    connect(&l10n::AppLocalization::notifier(), &l10n::AppLocalization::localeChanged, this,
            &NativeLibraryErrorScreen::retranslate);
}

void NativeLibraryErrorScreen::retranslate() {
    heading_->setText(l10n::tr("核心组件加载失败"));
    body_->setText(
        l10n::tr("应用缺少必要的 native "
                 "库文件，或当前环境无法加载它们。请重新安装完整安装包，或联系技术支持。"));
    detailLabel_->setText(detail_);
}
