// The new-serial-number field's rule: the digits 0 to 9 and at most nine of
// them. Whatever else is typed or pasted is dropped, and the digits stay.
#pragma once

#include <QValidator>

class SnDigitsValidator : public QValidator {
    Q_OBJECT
  public:
    static constexpr int kMaxDigits = 9;

    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};
