// The EEPROM types and models of a board, read from the "EEPROM类型" object of
// its "eeprom" feature entry in file order:
//   "EEPROM类型": { type name: { model name: {"容量": bytes, "页大小": bytes} } }
// A missing or null object at any level counts as empty; a missing or null
// "容量" gives 0 and a missing or null "页大小" gives 8. Values of the wrong
// kind, a negative capacity, a capacity beyond what a two-byte word address
// reaches (64 KiB) and a page size of 0 or less are refused with a reason.
#pragma once

#include "widgets/common/feature_list.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

struct EepromModel {
    QString name;
    int capacity = 0;
    int pageSize = 8;
};

struct EepromType {
    QString name;
    QList<EepromModel> models;
};

struct EepromOptions {
    static constexpr int kMaxCapacity = 65536;
    static constexpr int kDefaultPageSize = 128;  // for a model the file does not list

    QList<EepromType> types;  // file order

    QStringList typeNames() const;
    QStringList modelsOf(const QString &type) const;
    // The model's entry, searched in every type (a name listed twice takes
    // the values of the last listing); nullptr when no type lists it.
    const EepromModel *model(const QString &name) const;

    // Parses the feature's "args"; on failure returns nullopt and sets `why`.
    static std::optional<EepromOptions> fromArgs(const vkt::features::Json &args, QString *why);
};

// "256 Bytes", "2 KBytes", "1.0 MBytes".
QString formatCapacity(qint64 bytes);
