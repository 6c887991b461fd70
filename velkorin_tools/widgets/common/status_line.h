// The status line at the foot of a bus panel: one message in error style
// (light red, error icon) or success style (light green, check icon), with a
// close button.
//
// An error starts a timer of 5 seconds, a success one of 3 seconds; no timer
// is cancelled or replaced, and each one's end hides the line whatever it
// shows by then (a success shown 4 seconds after an error goes 1 second
// later). The close button hides the line at once. The message is plain text (it may come from a
// board) and is announced to screen readers.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QToolButton;

class StatusLine : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kErrorMsecs = 5000;
    static constexpr int kSuccessMsecs = 3000;

    explicit StatusLine(QWidget *parent = nullptr);

    void showError(const QString &text);
    void showSuccess(const QString &text);
    void dismiss();  // as the close button

    QString message() const { return message_; }
    bool isShown() const { return shown_; }
    bool isError() const { return error_; }
    QToolButton *closeButton() const { return close_; }

    void retranslate();

  signals:
    // After every change of the message or its visibility.
    void changed();

  private:
    void show(const QString &text, bool error, int msecs);
    void applyStyle();

    QLabel *icon_ = nullptr;
    QLabel *text_ = nullptr;
    QToolButton *close_ = nullptr;
    QString message_;
    bool shown_ = false;
    bool error_ = false;
};
