/*
 * Filters the text in place, so any input ends up acceptable.
 */
#include "widgets/sn_edit/sn_digits_validator.h"

QValidator::State SnDigitsValidator::validate(QString &input, int &pos) const {
    QString digits;
    int newPos = 0;
    for (int i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9') || digits.size() >= kMaxDigits) continue;
        digits.append(c);
        // The cursor follows the digits kept before it: "1a2" with pos 3 becomes "12" with pos 2.
        if (i < pos) newPos = int(digits.size());
    }
    input = digits;
    pos = newPos;
    return Acceptable;
}
