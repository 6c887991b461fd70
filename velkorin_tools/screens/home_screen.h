// The main window's content once the library is loaded.
#pragma once

#include <QWidget>

class QLabel;

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(QWidget *parent = nullptr);

private:
    void retranslate();
    QLabel *welcome_ = nullptr;
};
