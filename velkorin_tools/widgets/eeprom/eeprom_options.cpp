/*
 * Turns the JSON description of EEPROM types into nested lists and answers lookups on them.
 * fromArgs checks each value as it walks the types and their models, and the first bad one rejects
 * the whole description with a reason, so no half-filled options come out. An absent description
 * is not an error and gives empty options.
 */
#include "widgets/eeprom/eeprom_options.h"

#include <climits>

namespace {

using vkt::features::Json;

QString keyText(const std::string &key) { return QString::fromStdString(key); }

// An int field of a model entry: absent or null gives `fallback`.
bool readInt(const Json &entry, const char *key, int fallback, int *out, QString *why,
             const QString &model) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) {
        *out = fallback;
        return true;
    }
    // Refuses texts such as "8" and also 8.0, which JSON parsing stores as a floating-point
    // number.
    if (!it->is_number_integer()) {
        *why = QStringLiteral("\"%1\" of EEPROM model %2 is not an integer")
                   .arg(QString::fromUtf8(key), model);
        return false;
    }
    // Read as long long first, so a value too big for int is reported instead of being cut to a
    // wrong number.
    const auto v = it->get<long long>();
    if (v < INT_MIN || v > INT_MAX) {
        *why = QStringLiteral("\"%1\" of EEPROM model %2 is out of range")
                   .arg(QString::fromUtf8(key), model);
        return false;
    }
    *out = int(v);
    return true;
}

}  // namespace

QStringList EepromOptions::typeNames() const {
    QStringList out;
    for (const EepromType &t : types) out << t.name;
    return out;
}

QStringList EepromOptions::modelsOf(const QString &type) const {
    QStringList out;
    // Stops at the first type of that name. An unknown type gives an empty list.
    for (const EepromType &t : types)
        if (t.name == type) {
            for (const EepromModel &m : t.models) out << m.name;
            break;
        }
    return out;
}

const EepromModel *EepromOptions::model(const QString &name) const {
    // The search does not stop at a match, which is how the last listing wins. The pointer refers
    // into types, so it must not be used after that list changes or is destroyed.
    const EepromModel *found = nullptr;
    for (const EepromType &t : types)
        for (const EepromModel &m : t.models)
            if (m.name == name) found = &m;
    return found;
}

std::optional<EepromOptions> EepromOptions::fromArgs(const Json &args, QString *why) {
    EepromOptions options;
    const auto types = args.find("EEPROM类型");
    if (types == args.end() || types->is_null()) return options;
    if (!types->is_object()) {
        *why = QStringLiteral("\"EEPROM类型\" is not an object");
        return std::nullopt;
    }
    for (auto t = types->begin(); t != types->end(); ++t) {
        EepromType type;
        type.name = keyText(t.key());
        // A null type passes and is still listed, with no models.
        if (!t->is_null() && !t->is_object()) {
            *why = QStringLiteral("EEPROM type %1 is not an object").arg(type.name);
            return std::nullopt;
        }
        if (t->is_object()) {
            for (auto m = t->begin(); m != t->end(); ++m) {
                EepromModel model;
                model.name = keyText(m.key());
                if (!m->is_null() && !m->is_object()) {
                    *why = QStringLiteral("EEPROM model %1 is not an object").arg(model.name);
                    return std::nullopt;
                }
                // A null model skips the reads and keeps the struct's defaults, capacity 0 and
                // page size 8, which pass both checks below.
                if (m->is_object()) {
                    if (!readInt(*m, "容量", 0, &model.capacity, why, model.name))
                        return std::nullopt;
                    if (!readInt(*m, "页大小", 8, &model.pageSize, why, model.name))
                        return std::nullopt;
                }
                if (model.capacity < 0 || model.capacity > kMaxCapacity) {
                    *why = QStringLiteral(
                               "EEPROM model %1 has a capacity of %2 bytes (0 to %3 are possible)")
                               .arg(model.name)
                               .arg(model.capacity)
                               .arg(kMaxCapacity);
                    return std::nullopt;
                }
                // Zero must not get through, since the number of pages is found by dividing by
                // this value.
                if (model.pageSize <= 0) {
                    *why = QStringLiteral("EEPROM model %1 has a page size of %2 bytes")
                               .arg(model.name)
                               .arg(model.pageSize);
                    return std::nullopt;
                }
                // Appended only after its checks, so each stored model has a capacity of 0 to
                // 65536 and a positive page size.
                type.models.append(model);
            }
        }
        options.types.append(type);
    }
    return options;
}

QString formatCapacity(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 Bytes").arg(bytes);
    // Rounds to whole KBytes: 1536 bytes show as "2 KBytes", and 1048575, just below the next
    // unit, as "1024 KBytes".
    if (bytes < 1048576) return QStringLiteral("%1 KBytes").arg(qRound64(double(bytes) / 1024.0));
    // Keeps one decimal, so 1572864 bytes show as "1.5 MBytes".
    return QStringLiteral("%1 MBytes").arg(double(bytes) / 1048576.0, 0, 'f', 1);
}
