/*
 * Turns a feature list into the option lists of one bus panel. loadOptionsFromFile() reads the
 * bytes and loadOptions() parses them, finds the feature's arguments for the model and splits the
 * value of each requested label. Failures come back as an OptionLoad with ok false, holding an
 * untranslated text and its arguments, which errorText() translates when asked. The last two
 * functions tidy a list and a selection for display.
 */
#include "widgets/common/bus_options.h"

#include "l10n/l10n.h"

#include <QFile>

#include <optional>

namespace bus {
namespace {

using vkt::features::Json;
using vkt::features::PanelArgs;

OptionLoad failed(const QString &model, const QString &source, const QVariantList &args) {
    OptionLoad r;
    r.model = model;
    r.errorSource = source;
    r.errorArgs = args;
    return r;
}

OptionLoad readFailure(const QString &model, const QString &why) {
    return failed(model, QStringLiteral("读取设备配置文件失败: {0}"), {why});
}

// The EEPROM panel's channel and clock items: split at every "," and kept as
// they stand, blanks and empty items included.
std::optional<QStringList> rawItems(const Json &value) {
    // A null value counts as no options, but a number or other non-text value is an error: it
    // returns nothing, and loadOptions() reports the label. The text "0, 1" gives "0" and " 1",
    // with the blank kept.
    if (value.is_null()) return QStringList();
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get<std::string>()).split(QLatin1Char(','));
}

}  // namespace

QString shippedFeatureListPath() { return QStringLiteral(":/assets/config/device_features.json"); }

// Translated on each call, so a stored failure follows a later change of language.
QString OptionLoad::errorText() const { return ok ? QString() : l10n::tr(errorSource, errorArgs); }

OptionLoad loadOptions(const QByteArray &featureList, const QString &model,
                       const QString &featureKey, const QString &busName,
                       const QStringList &labels) {
    const QString trimmed = model.trimmed();
    const vkt::features::ParsedList parsed = vkt::features::parseFeatureList(featureList);
    if (!parsed.entries) return readFailure(trimmed, parsed.error);

    const bool uart = featureKey == QLatin1String("uart");
    const bool eeprom = featureKey == QLatin1String("eeprom");
    const PanelArgs found = vkt::features::findPanelArgs(
        *parsed.entries, trimmed, featureKey,
        uart ? vkt::features::ModelMatch::WithContainment : vkt::features::ModelMatch::Shared);
    // Each status but Found returns, so the code below can rely on found.args.
    switch (found.status) {
        case PanelArgs::Status::Found:
            break;
        case PanelArgs::Status::NoEntry:
            return failed(trimmed, QStringLiteral("未找到设备 {0} 的配置信息"), {trimmed});
        case PanelArgs::Status::NoFunctions:
            return failed(trimmed, QStringLiteral("设备 {0} 的功能配置不完整"), {trimmed});
        case PanelArgs::Status::NoFeature:
            // The bus name goes in for %1 before translation, so the lookup key is the finished
            // text, such as "设备 {0} 不支持SPI功能"; {0} stays for the translator to fill. A new bus
            // name therefore needs its own translation entries.
            return failed(trimmed, QStringLiteral("设备 {0} 不支持%1功能").arg(busName), {trimmed});
        case PanelArgs::Status::NoArgs:
            return failed(trimmed, QStringLiteral("设备 {0} 的%1功能配置不完整").arg(busName),
                          {trimmed});
        case PanelArgs::Status::Failed:
            return readFailure(trimmed, found.error);
    }

    OptionLoad r;
    r.model = trimmed;
    r.args = found.args;
    for (const QString &label : labels) {
        const auto value = found.args.find(label.toStdString());
        if (value == found.args.end()) {
            // The empty list is stored explicitly, so a successful result has an entry for each
            // requested label.
            r.options.insert(label, {});
            continue;
        }
        // For the UART, a bare JSON number such as 115200 is dumped to the text "115200" and
        // wrapped as a JSON string, so it splits like any other option text. Null is left out of
        // this, since its dump would become an option named "null".
        const auto list = eeprom ? rawItems(*value)
                          : uart && !value->is_string() && !value->is_null()
                              ? vkt::features::splitOptionText(Json(value->dump()))
                              : vkt::features::splitOptionText(*value);
        // Returns a fresh failure, so the options gathered for earlier labels are dropped rather
        // than handed out half complete.
        if (!list)
            return readFailure(trimmed,
                               QStringLiteral("the value of \"%1\" is not a text").arg(label));
        r.options.insert(label, *list);
    }
    r.ok = true;
    return r;
}

OptionLoad loadOptionsFromFile(const QString &path, const QString &model, const QString &featureKey,
                               const QString &busName, const QStringList &labels) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return readFailure(model.trimmed(), file.errorString());
    return loadOptions(file.readAll(), model, featureKey, busName, labels);
}

QStringList withoutRepeats(const QStringList &options) {
    QStringList out;
    for (const QString &o : options)
        if (!out.contains(o)) out.append(o);
    return out;
}

QString offeredSelection(const QStringList &options, const QString &selected) {
    // An empty list has to leave here, because first() needs at least one element.
    if (options.contains(selected) || options.isEmpty()) return selected;
    return options.first();
}

}  // namespace bus
