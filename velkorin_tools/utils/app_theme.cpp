#include "utils/app_theme.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace app_theme {

namespace {

// The widget classes a desktop theme may give a palette of their own (Qt
// keeps those beside the application's palette); each gets the light one.
constexpr const char *kThemedClasses[] = {
    "QPushButton",      "QCheckBox", "QRadioButton",     "QHeaderView", "QAbstractItemView",
    "QMessageBoxLabel", "QTabBar",   "QLabel",           "QGroupBox",   "QMenu",
    "QMenuBar",         "QTextEdit", "QTextControl",     "QLineEdit",   "QComboBox",
    "QToolButton",      "QDialog",   "QAbstractSpinBox",
};

}  // namespace

QPalette lightPalette() {
    // Buttons and frames keep the light grey of the tool's style; what a
    // person reads on (window, dialogs, menus, fields) is white.
    const QColor grey(239, 239, 239);
    const QColor mid = grey.darker(130);
    const QColor dark = grey.darker(150);
    const QColor shadow = dark.darker(135);
    const QColor disabledText(190, 190, 190);
    QPalette p(Qt::black, grey, grey.lighter(150), dark, mid, Qt::black, Qt::white);
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::Midlight, mid.lighter(110));
    p.setColor(QPalette::Button, grey);
    p.setColor(QPalette::Shadow, shadow);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 220));
    p.setColor(QPalette::ToolTipText, Qt::black);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, grey);
    p.setColor(QPalette::Disabled, QPalette::Dark, QColor(209, 209, 209).darker(110));
    p.setColor(QPalette::Disabled, QPalette::Shadow, shadow.lighter(150));
    p.setColor(QPalette::Active, QPalette::Highlight, QColor(48, 140, 198));
    p.setColor(QPalette::Inactive, QPalette::Highlight, QColor(48, 140, 198));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(145, 145, 145));
    QColor placeholder(Qt::black);
    placeholder.setAlpha(128);
    p.setColor(QPalette::PlaceholderText, placeholder);
    return p;
}

QString styleSheet() {
    QFile f(QStringLiteral(":/assets/style/app.qss"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

void apply() {
    // A desktop style may paint with its own colours and ignore the palette.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The style sheet first: setting it sets the style again, and that takes
    // the desktop's palettes for the widget classes back.
    const QString sheet = styleSheet();
    if (qApp->styleSheet() != sheet) qApp->setStyleSheet(sheet);
    const QPalette light = lightPalette();
    QApplication::setPalette(light);
    for (const char *cls : kThemedClasses) QApplication::setPalette(light, cls);
    // Before the event loop runs Qt tells no existing widget of the change,
    // and the main window exists already.
    QEvent change(QEvent::ApplicationPaletteChange);
    for (QWidget *w : QApplication::allWidgets()) QCoreApplication::sendEvent(w, &change);
}

void setRole(QWidget *w, const char *property, const QVariant &value) {
    if (w->property(property) == value) return;
    w->setProperty(property, value);
    repolish(w);
}

void repolish(QWidget *w) {
    // Rules may select the children by the property of their parent.
    w->style()->unpolish(w);
    w->style()->polish(w);
    for (QWidget *child : w->findChildren<QWidget *>()) {
        child->style()->unpolish(child);
        child->style()->polish(child);
    }
    w->update();
}

}  // namespace app_theme
