// The whole interface when the device library could not be loaded: it says so
// and offers nothing else.
#pragma once

#include <QWidget>

class QLabel;

class NativeLibraryErrorScreen : public QWidget {
    Q_OBJECT
  public:
    explicit NativeLibraryErrorScreen(QString detail, QWidget *parent = nullptr);
    QString detail() const { return detail_; }

  private:
    void retranslate();

    QString detail_;
    QLabel *heading_ = nullptr;
    QLabel *body_ = nullptr;
    QLabel *detailLabel_ = nullptr;
};
