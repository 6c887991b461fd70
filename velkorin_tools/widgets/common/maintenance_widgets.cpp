/*
 * Creates Qt widgets and layouts with the settings the panels share. A panel calls centredColumn
 * once, adds framedBox frames to the layout it returns, and fills those with labels. Widgets are
 * created with a Qt parent, which deletes them, so callers need not. mute and the tint functions
 * change only the palette of a label that already exists.
 */
#include "widgets/common/maintenance_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace maintenance_ui {

QLabel *plainLabel(QWidget *parent, const QString &objectName) {
    auto *l = new QLabel(parent);
    // QLabel's default format guesses whether a text is markup, so plain text has to be set.
    l->setTextFormat(Qt::PlainText);
    if (!objectName.isEmpty()) l->setObjectName(objectName);
    return l;
}

QLabel *selectableLabel(QWidget *parent, const QString &objectName) {
    QLabel *l = plainLabel(parent, objectName);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Lets the Tab key reach the label, which selecting by keyboard needs.
    l->setFocusPolicy(Qt::StrongFocus);
    l->setWordWrap(true);
    return l;
}

QProgressBar *busyIndicator(QWidget *parent, const QString &objectName, int width) {
    auto *b = new QProgressBar(parent);
    b->setObjectName(objectName);
    // An empty range of 0 to 0 makes QProgressBar show movement instead of a percentage.
    b->setRange(0, 0);
    b->setTextVisible(false);
    b->setFixedSize(width, 6);
    b->hide();
    return b;
}

QVBoxLayout *centredColumn(QWidget *panel, int maxWidth, bool scroll) {
    // This installs the panel's layout, so the panel must not have one yet.
    auto *outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget *host = panel;
    if (scroll) {
        auto *area = new QScrollArea(panel);
        // The host follows the width of the view; with the horizontal bar off, wider content could
        // not be scrolled to.
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        host = new QWidget(area);
        area->setWidget(host);
        outer->addWidget(area);
    }
    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 24, 16, 24);
    auto *column = new QWidget(host);
    column->setMaximumWidth(maxWidth);
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    row->addStretch(1);
    // The column has 100 of 102 stretch parts, so it fills nearly the whole row until `maxWidth`
    // caps it. The spare width then goes equally to both sides and centres it.
    row->addWidget(column, 100, Qt::AlignTop);
    row->addStretch(1);
    if (scroll) {
        auto *hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        hostLayout->addLayout(row);
        hostLayout->addStretch(1);
    } else {
        outer->addLayout(row);
        outer->addStretch(1);
    }
    return v;
}

QVBoxLayout *framedBox(QWidget *parent, QBoxLayout *into, const QString &objectName) {
    auto *box = new QFrame(parent);
    box->setObjectName(objectName);
    box->setFrameShape(QFrame::StyledPanel);
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(16, 12, 16, 12);
    v->setSpacing(8);
    into->addWidget(box);
    return v;
}

void mute(QLabel *label) {
    QPalette p = label->palette();
    // The colour is taken from the label's own palette, so it suits light and dark themes.
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    label->setPalette(p);
}

void tintError(QLabel *label) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor(0xC6, 0x28, 0x28));
    label->setPalette(p);
}

void tintSuccess(QLabel *label) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor(0x2E, 0x7D, 0x32));
    label->setPalette(p);
}

}  // namespace maintenance_ui
