#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace digital_io {

// A centred plain-text cell of the pin and channel tables, bold for headers.
QLabel *cellLabel(const QString &text, QWidget *parent, bool bold = false);

}  // namespace digital_io
