// The tool's one look: a light palette and the application style sheet
// (":/assets/style/app.qss"), set for the whole application at start-up.
//
// Pages, dialogs and menus are white whatever the desktop's theme is: the
// desktop's palette (its dark one too, and the ones it gives menus, item
// views and text fields separately) and its style are replaced, because the
// panels' colours are made for a light background. Widgets take their
// colours from the style sheet by object name or by the dynamic property
// "vkRole" (see assets/style/app.qss); a property that changes at run time
// is applied with repolish().
//
// Interface thread only, after the QApplication exists.
#pragma once

#include <QPalette>
#include <QString>
#include <QVariant>

class QWidget;

namespace app_theme {

// The light palette: white window, dialog, menu and text backgrounds.
QPalette lightPalette();

// The application style sheet's text, as shipped.
QString styleSheet();

// Sets the style, the light palette (also for the widget classes a desktop
// theme colours on their own) and the application style sheet.
void apply();

// Sets a style property of `w` (nothing when it holds that value already) and
// applies the rules that match now, to `w` and its children.
void setRole(QWidget *w, const char *property, const QVariant &value);
void repolish(QWidget *w);

}  // namespace app_theme
