#include "screens/home_screen.h"

#include "l10n/l10n.h"
#include "utils/constants.h"

#include <QLabel>
#include <QVBoxLayout>

HomeScreen::HomeScreen(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("homeScreen"));
    auto *v = new QVBoxLayout(this);
    welcome_ = new QLabel(this);
    welcome_->setAlignment(Qt::AlignCenter);
    welcome_->setTextFormat(Qt::PlainText);
    QFont f = welcome_->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    welcome_->setFont(f);
    v->addWidget(welcome_);
    retranslate();
    connect(&l10n::AppLocalization::notifier(), &l10n::AppLocalization::localeChanged, this,
            &HomeScreen::retranslate);
}

void HomeScreen::retranslate() { welcome_->setText(l10n::tr("欢迎使用 {0}", {AppConstants::appName()})); }
