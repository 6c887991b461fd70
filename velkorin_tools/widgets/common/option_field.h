// A labelled setting of a bus panel: the label text in medium weight above
// its control (usually an OptionDropdown), and an optional grey helper text
// below. The label is a source text, translated on `retranslate`, and names
// the control for screen readers.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

class OptionField : public QWidget {
    Q_OBJECT
  public:
    // Takes `control` as its child.
    OptionField(const QString &labelSource, QWidget *control, QWidget *parent = nullptr);

    QWidget *control() const { return control_; }
    QLabel *label() const { return label_; }
    void setHelperSource(const QString &helperSource);  // "" hides it
    void retranslate();

  private:
    QString labelSource_;
    QString helperSource_;
    QLabel *label_ = nullptr;
    QLabel *helper_ = nullptr;
    QWidget *control_ = nullptr;
};
