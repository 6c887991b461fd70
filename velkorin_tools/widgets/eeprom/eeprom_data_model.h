// The EEPROM image and the table that edits one 1024-byte page of it: one row
// per 16 bytes, headed by the row's first chip address (8 upper-case hex
// digits); columns 0-15 hold each byte as two upper-case hex digits, column
// 16 is a gap, columns 17-32 hold each byte as its character (32..126) or ".".
//
// Editing a hex cell accepts one or two hex digits; editing a character cell
// takes the code of its first character when it is 0..255. Either updates the
// image and both cells of the byte. The rest of the image stays a plain byte
// array, whatever the capacity.
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>

class EepromDataModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int kPageSize = 1024;
    static constexpr int kBytesPerRow = 16;
    static constexpr int kGapColumn = 16;
    static constexpr int kColumns = 33;

    explicit EepromDataModel(QObject *parent = nullptr);

    const QByteArray &image() const { return image_; }
    // Replaces the image; the page is kept when it still exists, else 0.
    void setImage(const QByteArray &image);
    int page() const { return page_; }
    int pageCount() const;  // at least 1
    void setPage(int page);
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool isReadOnly() const { return readOnly_; }

    // Chip address of a cell, or -1 for the gap and cells past the image.
    int addressAt(const QModelIndex &index) const;
    bool isHexColumn(int column) const { return column < kGapColumn; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static QString charFor(unsigned char byte);

  signals:
    // A person changed a byte.
    void byteEdited(int address);

  private:
    QByteArray image_;
    int page_ = 0;
    bool readOnly_ = false;
};
