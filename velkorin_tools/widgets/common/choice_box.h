// A drop-down of the digital I/O tables: its items are Chinese source texts
// shown through tr, each with a value. It shows one value, or, for an "all"
// cell whose pins differ, no value on a grey face with the hint "混合".
// Items and value are changed in place and only when they differ, so level
// updates never close an open list. chosen() is the user's choice alone.
#pragma once

#include <QComboBox>
#include <QList>

#include <optional>

namespace digital_io {

class ChoiceBox : public QComboBox {
    Q_OBJECT
  public:
    struct Option {
        int value = 0;
        QString source;
        friend bool operator==(const Option &, const Option &) = default;
    };

    explicit ChoiceBox(QWidget *parent = nullptr);

    void setOptions(const QList<Option> &options);
    const QList<Option> &options() const { return options_; }
    // Nothing: mixed.
    void setValue(std::optional<int> value);
    std::optional<int> value() const;
    bool isMixed() const { return currentIndex() < 0; }
    void retranslate();

  signals:
    void chosen(int value);

  private:
    void applyMixedLook();

    QList<Option> options_;
    bool mixedLook_ = false;
};

}  // namespace digital_io
