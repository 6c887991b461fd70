// The result area of an I2C read card: "读取结果:" with a "清空" button while
// it holds a result, and a box showing the bytes read (monospaced,
// selectable) or, while empty, a note that data will appear here.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

class IicResultView : public QWidget {
    Q_OBJECT
  public:
    // `emptyLineSource`: the note's second line (untranslated).
    IicResultView(const QString &emptyLineSource, int boxHeight, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return text_; }
    QPushButton *clearButton() const { return clear_; }
    QPlainTextEdit *box() const { return box_; }
    void retranslate();
    // Names the box and the "清空" button for a screen reader, after each
    // retranslate(): a panel with two result areas names each by its card,
    // or both would sound alike.
    void setSpokenNames(const QString &box, const QString &clear);

  private:
    void refresh();

    QString emptyLineSource_;
    QString text_;
    QLabel *title_ = nullptr;
    QPushButton *clear_ = nullptr;
    QStackedWidget *stack_ = nullptr;
    QPlainTextEdit *box_ = nullptr;
    QLabel *emptyTitle_ = nullptr;
    QLabel *emptyLine_ = nullptr;
};
