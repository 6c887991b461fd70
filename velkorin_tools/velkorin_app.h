// The root of the interface once the library is loaded: holds the home
// screen, and follows language changes (window title, Qt's own texts).
#pragma once

#include <QWidget>

class QMainWindow;
class QTranslator;

class VelkorinApp : public QWidget {
    Q_OBJECT
  public:
    explicit VelkorinApp(QMainWindow *window, QWidget *home, QWidget *parent = nullptr);

    // Applies the caption and Qt's own translations for the active language.
    static void applyLanguageToWindow(QMainWindow *window);

  private:
    void onLocaleChanged();
    QMainWindow *window_;
};
