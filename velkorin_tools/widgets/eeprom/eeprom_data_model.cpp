/*
 * Presents one page of a flat byte array as a grid in which each byte shows up twice, as hex and
 * as a character. Cell access goes through addressAt, whose -1 makes data return nothing, setData
 * refuse and flags disable the cell. Cell texts are formatted on request from the image, so there
 * is no second copy to keep in step. A new image or page resets the whole model, while an edit
 * announces just the two cells of its byte and then byteEdited.
 */
#include "widgets/eeprom/eeprom_data_model.h"

#include "l10n/l10n.h"

#include <QFontDatabase>
#include <QRegularExpression>

EepromDataModel::EepromDataModel(QObject *parent) : QAbstractTableModel(parent) {}

void EepromDataModel::setImage(const QByteArray &image) {
    beginResetModel();
    image_ = image;
    // pageCount already sees the new image here. From page 3, loading 2048 bytes leaves two pages
    // (0 and 1), so the view returns to page 0.
    if (page_ >= pageCount()) page_ = 0;
    endResetModel();
}

int EepromDataModel::pageCount() const {
    // Rounds up, so 1025 bytes make 2 pages. An empty image still counts as one page, which keeps
    // page 0 valid.
    return qMax(1, int((image_.size() + kPageSize - 1) / kPageSize));
}

void EepromDataModel::setPage(int page) {
    // An out-of-range page is ignored without a reset, so views keep their selection.
    if (page < 0 || page >= pageCount()) return;
    beginResetModel();
    page_ = page;
    endResetModel();
}

int EepromDataModel::addressAt(const QModelIndex &index) const {
    if (!index.isValid() || index.column() == kGapColumn) return -1;
    // Both halves map to the same byte offset in the row: column 3 and column 20 (20 - 16 - 1)
    // both give 3.
    const int column =
        index.column() < kGapColumn ? index.column() : index.column() - kGapColumn - 1;
    // Page 1, row 2, column 20 gives 1024 + 32 + 3 = 1059.
    const int address = page_ * kPageSize + index.row() * kBytesPerRow + column;
    return address < image_.size() ? address : -1;
}

int EepromDataModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid()) return 0;
    const int start = page_ * kPageSize;
    // With 1050 bytes, page 1 has 26 left and so 2 rows, the second only partly filled. The lower
    // bound keeps an empty image at 0 rows.
    const int n = qBound(0, int(image_.size()) - start, kPageSize);
    return (n + kBytesPerRow - 1) / kBytesPerRow;
}

int EepromDataModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QString EepromDataModel::charFor(unsigned char byte) {
    return byte >= 32 && byte <= 126 ? QString(QChar(byte)) : QStringLiteral(".");
}

QVariant EepromDataModel::data(const QModelIndex &index, int role) const {
    const int address = addressAt(index);
    if (address < 0) return {};
    // Without the unsigned cast, bytes from 80 hex up could turn negative and print as long
    // negative numbers.
    const auto byte = static_cast<unsigned char>(image_.at(address));
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            if (isHexColumn(index.column()))
                return QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            return charFor(byte);
        case Qt::AccessibleTextRole:
            return QStringLiteral("%1: %2").arg(
                QString::number(address, 16).toUpper().rightJustified(8, QLatin1Char('0')),
                isHexColumn(index.column())
                    ? QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'))
                    : charFor(byte));
        case Qt::TextAlignmentRole:
            return int(Qt::AlignCenter);
        case Qt::FontRole:
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
        default:
            return {};
    }
}

bool EepromDataModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (role != Qt::EditRole || readOnly_) return false;
    const int address = addressAt(index);
    if (address < 0) return false;
    const QString text = value.toString();
    // Stays -1 unless the text is accepted, so a bad entry leaves the image untouched and sends no
    // signal.
    int byte = -1;
    if (isHexColumn(index.column())) {
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{1,2}$"));
        if (hex.match(text).hasMatch()) byte = text.toInt(nullptr, 16);
    } else if (!text.isEmpty() && text.at(0).unicode() <= 255) {
        byte = text.at(0).unicode();
    }
    if (byte < 0) return false;
    image_[address] = static_cast<char>(byte);
    const int row = index.row();
    // Reduces either cell to the hex column, from which both cells of the byte are announced
    // below.
    const int column =
        index.column() < kGapColumn ? index.column() : index.column() - kGapColumn - 1;
    emit dataChanged(this->index(row, column), this->index(row, column));
    emit dataChanged(this->index(row, column + kGapColumn + 1),
                     this->index(row, column + kGapColumn + 1));
    // Sent even when the new value equals the old one, as no comparison is made.
    emit byteEdited(address);
    return true;
}

Qt::ItemFlags EepromDataModel::flags(const QModelIndex &index) const {
    if (addressAt(index) < 0) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!readOnly_) f |= Qt::ItemIsEditable;
    return f;
}

QVariant EepromDataModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::FontRole) return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) {
        const int address = page_ * kPageSize + section * kBytesPerRow;
        return QString::number(address, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    }
    if (section < kGapColumn)
        return QString::number(section, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    if (section == kGapColumn) return QString();
    // Character columns are headed by one digit, 0 to F, where hex columns use two.
    return QString::number(section - kGapColumn - 1, 16).toUpper();
}
