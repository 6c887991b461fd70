// The option lists of a bus panel, read from the feature list shipped with the
// tool ("assets/config/device_features.json").
//
// A panel names its feature key ("iic", "spi", "uart", "eeprom", ...), the bus
// name its failure texts carry ("IIC", "SPI", "UART", "EEPROM") and the labels
// of its option lists (the Chinese source texts, such as "通道索引"). The
// board's entry is found by widgets/common/feature_list.h findPanelArgs
// (the model text trimmed and compared without regard to case; failing that,
// the entry the test panel's own matching finds, so every board whose card
// opens a panel also finds its options).
//
// The UART loader ("uart") looks further when that finds no entry with
// "functions": the first entry whose model is contained in the model text or
// contains it ("X100-PRO" finds "X100").
//
// Each label's value is a text of comma-separated options: every option is
// trimmed, empty ones are dropped, the file's order is kept (the UART loader
// takes a value that is not text as its text form; the EEPROM loader keeps
// its items as they stand, untrimmed, empty ones included). A label missing
// from "args" gives an empty list. The whole "args" object is kept as well,
// for panels whose options are not comma lists (the EEPROM types and models).
#pragma once

#include "widgets/common/feature_list.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace bus {

// Label (source text) → options (source texts) in file order.
using OptionMap = QMap<QString, QStringList>;

// ":/assets/config/device_features.json"
QString shippedFeatureListPath();

struct OptionLoad {
    bool ok = false;
    OptionMap options;                                         // one entry per requested label (ok)
    vkt::features::Json args = vkt::features::Json::object();  // the feature's "args" (ok)
    QString model;                                             // the trimmed model text
    QString errorSource;  // untranslated failure with {0} (not ok)
    QVariantList errorArgs;
    // The failure in the calling context's language ("" when ok).
    QString errorText() const;
};

// The options of one bus for a model from the text of a feature list.
// Failures (their source texts; {0} is the trimmed model text, XX the bus name):
//   "未找到设备 {0} 的配置信息"          no entry for the model
//   "设备 {0} 的功能配置不完整"          the entry has no "functions"
//   "设备 {0} 不支持XX功能"              no entry under the feature key
//   "设备 {0} 的XX功能配置不完整"        that entry has no "args"
//   "读取设备配置文件失败: {0}"          anything else ({0} is the reason)
OptionLoad loadOptions(const QByteArray &featureList, const QString &model,
                       const QString &featureKey, const QString &busName,
                       const QStringList &labels);
// The same, reading the file at `path` first (a resource path or a file).
OptionLoad loadOptionsFromFile(const QString &path, const QString &model, const QString &featureKey,
                               const QString &busName, const QStringList &labels);

// The list without repeated options, the first occurrence kept.
QStringList withoutRepeats(const QStringList &options);

// A selection the model offers: `selected` when it is among `options`,
// otherwise the first option, otherwise `selected` unchanged.
QString offeredSelection(const QStringList &options, const QString &selected);

}  // namespace bus
