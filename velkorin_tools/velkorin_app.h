// The root of the interface once the library is loaded: holds the home
// screen, and follows language changes (window title, Qt's own texts).
#pragma once

#include <QWidget>

class QMainWindow;
class QTranslator;

class VelkorinApp : public QWidget {
    Q_OBJECT
  public:
    explicit VelkorinApp(QMainWindow *window, QWidget *parent = nullptr);

    // The screen it holds. Build it as this widget's child once this widget
    // sits in the window: moving a built tree under another parent makes the
    // style sheet style every widget in it again.
    void setHome(QWidget *home);

    // Applies the caption and Qt's own translations for the active language.
    static void applyLanguageToWindow(QMainWindow *window);

  private:
    void onLocaleChanged();
    QMainWindow *window_;
};
