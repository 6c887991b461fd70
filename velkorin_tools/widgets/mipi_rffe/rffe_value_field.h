// One value field of the MIPI RFFE panel: its label above a line edit whose
// hint follows the data format, and, while the text is not empty and not
// valid for its kind, the kind's message in red below it (re-checked on every
// change, so the message follows the typing).
#pragma once

#include "widgets/mipi_rffe/mipi_rffe_fields.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

class RffeValueField : public QWidget {
    Q_OBJECT
  public:
    RffeValueField(const QString &labelSource, rffe::FieldKind kind, QWidget *parent = nullptr);

    rffe::FieldKind kind() const { return kind_; }
    QLineEdit *edit() const { return edit_; }
    QString text() const;
    void setText(const QString &text);
    void setFormat(bus::data_text::Format format);
    bool isValid() const;
    // The message shown under the field now ("" when none).
    QString errorText() const;
    void retranslate();
    // Names the field for a screen reader, its label too: a reader on Linux
    // says the label related to a field, not the field's own name, so fields
    // whose labels show the same text must have labels named apart.
    void setSpokenName(const QString &name);

  private:
    void refresh();

    QString labelSource_;
    rffe::FieldKind kind_;
    bus::data_text::Format format_ = bus::data_text::Format::Hex;
    QLabel *label_ = nullptr;
    QLineEdit *edit_ = nullptr;
    QLabel *error_ = nullptr;
};
