/*
 * Parses the feature list and answers lookups in it: the "functions" of a model, the cards they
 * give and the "args" a panel takes. Bytes go through parseFeatureList first, which refuses
 * broken, too deep or non-array text; loadDeviceFunctions chains that with the model match, while
 * findPanelArgs starts from entries that are already parsed. Both refuse a list holding an entry
 * that is not an object, and both use matchEntry, though findPanelArgs tries a case-blind
 * comparison before it. The match helpers return pointers into the Json they were given, so these
 * are good only while that list stays alive and unchanged.
 */
#include "widgets/common/feature_list.h"

#include <string>

namespace vkt::features {

namespace {

// An empty result can mean a missing key, a value that is not text or a text that is empty.
// functionCards looks at "description" itself because it has to tell the last case apart.
QString textOf(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// The first entry whose "model" is exactly `model`; entries that are not
// objects or whose "model" is not text match nothing.
const Json *exactEntry(const Json &entries, const QString &model) {
    if (!entries.is_array()) return nullptr;
    // Json holds its strings as UTF-8, so the model is converted once and then compared byte for
    // byte: case and blanks count.
    const std::string wanted = model.toStdString();
    for (const Json &entry : entries) {
        if (!entry.is_object()) continue;
        const auto it = entry.find("model");
        if (it != entry.end() && it->is_string() && it->get<std::string>() == wanted) return &entry;
    }
    return nullptr;
}

// The entry the test panel's rules choose for a (trimmed) model text.
const Json *matchEntry(const Json &entries, const QString &model) {
    // The exact match goes first, so a list that has its own "X100 Boot" entry still serves that
    // text; the refusal below applies only when there is none.
    if (const Json *entry = exactEntry(entries, model)) return entry;
    if (model.endsWith(QLatin1String(" Boot"))) return nullptr;
    // "X100 App" is cut to "X100". The search ends here either way, so "X100 App App" is never
    // tried.
    if (model.endsWith(QLatin1String(" App")) || model.endsWith(QLatin1String(" APP")))
        return exactEntry(entries, model.left(model.lastIndexOf(QLatin1Char(' '))));
    // "X100" tries "X100 App", then "X100 APP". exactEntry respects case, so each spelling needs
    // its own pass.
    if (const Json *entry = exactEntry(entries, model + QLatin1String(" App"))) return entry;
    return exactEntry(entries, model + QLatin1String(" APP"));
}

// The index of the first entry that is not an object, or -1.
qsizetype firstMalformedEntry(const Json &entries) {
    qsizetype index = 0;
    for (const Json &entry : entries) {
        // Counting starts at 0, so a bad second entry is reported as entry 1.
        if (!entry.is_object()) return index;
        ++index;
    }
    return -1;
}

// An entry's "model" as text, for the case-blind comparison of the bus panels:
// a text stands for itself, anything else for its JSON form ("null" when absent).
QString modelTextOf(const Json &entry) {
    const auto it = entry.find("model");
    if (it == entry.end()) return QStringLiteral("null");
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // A "model" that is the number 100 becomes the text "100" and can match here, while exactEntry
    // skips it for not being text.
    return QString::fromStdString(it->dump());
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const QStringList &dispatchKeys() {
    static const QStringList keys = {
        QStringLiteral("gpio_16"),
        QStringLiteral("gpio_32"),
        QStringLiteral("gpio_80"),
        QStringLiteral("port_level"),
        QStringLiteral("dio_2di2do"),
        QStringLiteral("dio_4di4do"),
        QStringLiteral("dio_8di8do"),
        QStringLiteral("dio_16di16do"),
        QStringLiteral("poweron_gpio_16"),
        QStringLiteral("poweron_gpio_32"),
        QStringLiteral("poweron_gpio_80"),
        QStringLiteral("poweron_2di2do"),
        QStringLiteral("poweron_4di4do"),
        QStringLiteral("poweron_8di8do"),
        QStringLiteral("poweron_16di16do"),
        QStringLiteral("poweron_pwm"),
        QStringLiteral("editSn"),
        QStringLiteral("device_info"),
        QStringLiteral("iap"),
        QStringLiteral("net_config"),
        QStringLiteral("mqtt_config"),
        QStringLiteral("io_speed"),
        QStringLiteral("link_uart"),
        QStringLiteral("pwm"),
        QStringLiteral("adc"),
        QStringLiteral("dac"),
        QStringLiteral("iic"),
        QStringLiteral("eeprom"),
        QStringLiteral("spi"),
        QStringLiteral("uart"),
        QStringLiteral("mipi_rffe"),
    };
    return keys;
}

// The comparison respects case: "editSn" is a key, "editsn" is not.
bool isDispatchKey(const QString &key) { return dispatchKeys().contains(key); }

ParsedList parseFeatureList(const QByteArray &bytes) {
    ParsedList result;
    Json parsed;
    // Values nested too deep are dropped while parsing (the parser itself
    // keeps no recursion) and refuse the whole list afterwards.
    bool tooDeep = false;
    // The outermost value has depth 0, so depth 63 passes and 64 is dropped. Returning false drops
    // only that value and parsing goes on, which is why the flag must remember that it happened.
    const auto limitNesting = [&tooDeep](int depth, Json::parse_event_t, Json &) {
        if (depth < kMaxNesting) return true;
        tooDeep = true;
        return false;
    };
    // Json::parse throws on malformed text, empty input included. Catching it here gives callers
    // an error text in place of an exception.
    try {
        parsed = Json::parse(bytes.cbegin(), bytes.cend(), limitNesting);
    } catch (const Json::exception &e) {
        result.error = QString::fromUtf8(e.what());
        return result;
    }
    if (tooDeep) {
        result.error =
            QStringLiteral("the feature list nests deeper than %1 levels").arg(kMaxNesting);
        return result;
    }
    if (!parsed.is_array()) {
        result.error = QStringLiteral("the feature list is not a JSON array");
        return result;
    }
    // Setting `entries` is what marks success. The move avoids copying the whole list, and
    // `parsed` is not used afterwards.
    result.entries = std::move(parsed);
    return result;
}

const Json *matchDeviceFeatures(const Json &entries, const QString &model) {
    const Json *entry = matchEntry(entries, model);
    if (!entry) return nullptr;
    const auto it = entry->find("functions");
    // A "functions" that is null still gives a pointer, to a JSON null. loadDeviceFunctions
    // therefore reports Failed for it, but NoMatch when the key is missing.
    return it == entry->end() ? nullptr : &*it;
}

DeviceFunctions loadDeviceFunctions(const QByteArray &bytes, const QString &model) {
    DeviceFunctions result;
    // Fills the shared result and returns a copy, so each check below can leave with a single
    // return.
    const auto failed = [&result](const QString &why) {
        result.status = DeviceFunctions::Status::Failed;
        result.message = QStringLiteral("加载设备功能失败: {0}");
        result.messageArgs = {why};
        return result;
    };
    const ParsedList parsed = parseFeatureList(bytes);
    if (!parsed.entries) return failed(parsed.error);
    const Json &entries = *parsed.entries;
    // One bad entry refuses the whole list, even when the wanted model has a proper entry.
    if (const qsizetype bad = firstMalformedEntry(entries); bad >= 0)
        return failed(QStringLiteral("entry %1 of the feature list is not an object").arg(bad));

    // Trimming has to come before the match: "X100 App " with a trailing blank would not be seen
    // as ending in " App".
    const QString trimmed = model.trimmed();
    const Json *functions = matchDeviceFeatures(entries, trimmed);
    if (!functions) {
        result.status = DeviceFunctions::Status::NoMatch;
        result.message = QStringLiteral("无法找到匹配的设备功能配置: {0}");
        result.messageArgs = {trimmed};
        return result;
    }
    if (!functions->is_object())
        return failed(QStringLiteral("the \"functions\" of %1 is not an object").arg(trimmed));
    result.status = DeviceFunctions::Status::Loaded;
    // Copied because `functions` points into `parsed`, which is destroyed on return.
    result.functions = *functions;
    return result;
}

QList<FunctionCard> functionCards(const Json &functions) {
    QList<FunctionCard> cards;
    if (!functions.is_object()) return cards;
    for (const auto &[key, entry] : functions.items()) {
        if (!entry.is_object()) continue;
        FunctionCard card;
        card.key = QString::fromStdString(key);
        card.function = textOf(entry, "function");
        card.name = textOf(entry, "name");
        const auto description = entry.find("description");
        // An empty "description" text still sets the flag; a missing one or one of another kind
        // leaves it false.
        card.hasDescription = description != entry.end() && description->is_string();
        if (card.hasDescription) card.description = textOf(entry, "description");
        card.icon = textOf(entry, "icon");
        cards.append(card);
    }
    return cards;
}

FunctionIcon functionIconFor(const QString &icon) {
    // Tested before the keywords, so "assets/icons/spi.svg" is drawn from its asset and not as a
    // Socket. The ending must be in lower case.
    if (icon.endsWith(QLatin1String(".svg"))) return FunctionIcon::Svg;
    // Order matters: any text containing "io" (gpio_16, ...) is a board.
    static const std::pair<const char *, FunctionIcon> keywords[] = {
        {"device_info", FunctionIcon::Information}, {"io", FunctionIcon::Board},
        {"iap", FunctionIcon::SystemUpdate},        {"uart", FunctionIcon::Cable},
        {"i2c", FunctionIcon::InputComponent},      {"spi", FunctionIcon::Socket},
        {"flash", FunctionIcon::Storage},
    };
    // The first keyword found wins, so "spi_flash" gives Socket, not Storage.
    for (const auto &[word, kind] : keywords)
        if (icon.contains(QLatin1String(word))) return kind;
    return FunctionIcon::OtherDevices;
}

QString iconResourcePath(const QString &icon) {
    // Without this return ":/icons/x.svg" would become ":/:/icons/x.svg".
    if (icon.startsWith(QLatin1String(":/"))) return icon;
    QString path = icon;
    while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    // Leading slashes are gone by now, so "/assets/x.svg" and "assets/x.svg" both give
    // ":/assets/x.svg".
    return QStringLiteral(":/") + path;
}

PanelArgs findPanelArgs(const Json &entries, const QString &model, const QString &featureKey,
                        ModelMatch match) {
    PanelArgs result;
    // Set before any check, so failed and empty results carry the model text for the panel's
    // message too.
    result.model = model.trimmed();
    const auto failed = [&result](const QString &why) {
        result.status = PanelArgs::Status::Failed;
        result.error = why;
        return result;
    };
    // The list comes from the caller, so its kind is checked again here. The loops below would
    // otherwise walk the values of an object as if they were entries.
    if (!entries.is_array()) return failed(QStringLiteral("the feature list is not a JSON array"));
    if (const qsizetype bad = firstMalformedEntry(entries); bad >= 0)
        return failed(QStringLiteral("entry %1 of the feature list is not an object").arg(bad));

    const QString wanted = result.model.toLower();
    const Json *entry = nullptr;
    for (const Json &candidate : entries) {
        // "x100" finds "X100" here, and the first such entry in list order is taken.
        if (modelTextOf(candidate).toLower() == wanted) {
            entry = &candidate;
            break;
        }
    }
    // A board whose model carries a " App" ending (or lacks the one its entry
    // has) gets its cards through the test panel's rules; its panels must find
    // the same entry.
    if (!entry) entry = matchEntry(entries, result.model);
    // A null "functions" counts as absent, the same as a missing one.
    const auto hasFunctions = [](const Json *e) {
        const auto f = e->find("functions");
        return f != e->end() && !f->is_null();
    };
    // This pass also runs when an entry was found but has no "functions"; that earlier hit is then
    // given up.
    if (match == ModelMatch::WithContainment && (!entry || !hasFunctions(entry))) {
        // "X100-PRO" finds "X100", and "X1" finds "X100".
        entry = nullptr;
        // List order decides, not the closest text: with "X1" listed before "X100", the model
        // "X100-PRO" takes "X1".
        for (const Json &candidate : entries) {
            const QString text = modelTextOf(candidate);
            if (result.model.contains(text) || text.contains(result.model)) {
                entry = &candidate;
                break;
            }
        }
        // Only the first containing entry is considered. If it lacks "functions" the search does
        // not go on to later ones, and the result is NoEntry.
        if (entry && !hasFunctions(entry)) entry = nullptr;
    }
    if (!entry) {
        result.status = PanelArgs::Status::NoEntry;
        return result;
    }

    const auto functions = entry->find("functions");
    // Reached only with ModelMatch::Shared, since containment has already turned such an entry
    // into NoEntry.
    if (functions == entry->end() || functions->is_null()) {
        result.status = PanelArgs::Status::NoFunctions;
        return result;
    }
    if (!functions->is_object())
        return failed(QStringLiteral("the \"functions\" of %1 is not an object").arg(result.model));
    const auto feature = functions->find(featureKey.toStdString());
    // Null is tested before the kind, here and for "args", so that it reads as absent and does not
    // end in Failed.
    if (feature == functions->end() || feature->is_null()) {
        result.status = PanelArgs::Status::NoFeature;
        return result;
    }
    if (!feature->is_object())
        return failed(QStringLiteral("the \"%1\" entry of %2 is not an object")
                          .arg(featureKey, result.model));
    const auto args = feature->find("args");
    if (args == feature->end() || args->is_null()) {
        result.status = PanelArgs::Status::NoArgs;
        return result;
    }
    if (!args->is_object())
        return failed(QStringLiteral("the \"args\" of \"%1\" of %2 is not an object")
                          .arg(featureKey, result.model));
    result.status = PanelArgs::Status::Found;
    // A copy, so the result stays usable after the caller lets go of `entries`.
    result.args = *args;
    return result;
}

std::optional<QStringList> splitOptionText(const Json &value) {
    // An empty list and nullopt mean different things: no options given, as against a value of the
    // wrong kind.
    if (value.is_null()) return QStringList();
    if (!value.is_string()) return std::nullopt;
    QStringList options;
    const QString text = QString::fromStdString(value.get<std::string>());
    // "100KHz, ,400KHz," gives "100KHz" and "400KHz". Splitting an empty text yields one empty
    // piece, which is dropped, so the list is empty.
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const QString option = piece.trimmed();
        if (!option.isEmpty()) options.append(option);
    }
    return options;
}

}  // namespace vkt::features
