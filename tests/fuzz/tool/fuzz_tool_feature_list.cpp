// The feature list (assets/config/device_features.json) as every reader of it
// takes it: the test panel's cards, the bus panels' option lists, the EEPROM
// types and models, and the DAC panel's settings.
//
// Input: the first line is the board's model text (as a board reports it);
// the rest is the feature list's bytes.
#include "fuzz_tool_common.h"

#include "widgets/common/bus_options.h"
#include "widgets/common/feature_list.h"
#include "widgets/dac/dac_config_options.h"
#include "widgets/eeprom/eeprom_options.h"

#include <exception>

using vkt::features::Json;

namespace {

// The bus panels' feature keys, their bus names and a few of their labels
// (a label the entry lacks gives an empty list).
struct Bus {
    // Both texts go through QString::fromLatin1, so they must stay within Latin-1.
    const char *key;
    const char *name;
};
// The "eeprom" key also selects the model checks at the end of checkBusOptions; if it were renamed
// here alone, those checks would silently stop running.
constexpr Bus kBuses[] = {
    {"iic", "IIC"}, {"spi", "SPI"}, {"uart", "UART"}, {"eeprom", "EEPROM"}, {"mipi_rffe", "RFFE"}};

// A list that does not load must say why, and the check ends there; the cards are read only from a
// loaded entry.
void checkCards(const QByteArray &list, const QString &model) {
    const vkt::features::DeviceFunctions loaded = vkt::features::loadDeviceFunctions(list, model);
    if (loaded.status != vkt::features::DeviceFunctions::Status::Loaded) {
        FUZZ_CHECK(!loaded.message.isEmpty());
        return;
    }
    FUZZ_CHECK(loaded.functions.is_object());
    // The dispatch answer is dropped because either one is acceptable for a fuzzed name; the call
    // is made only to run that code.
    for (const vkt::features::FunctionCard &card : vkt::features::functionCards(loaded.functions)) {
        (void)vkt::features::isDispatchKey(card.function);
        const vkt::features::FunctionIcon icon = vkt::features::functionIconFor(card.icon);
        if (icon == vkt::features::FunctionIcon::Svg)
            FUZZ_CHECK(vkt::features::iconResourcePath(card.icon).startsWith(QLatin1String(":/")));
        // A card may be flagged as having a description and hold an empty one, but text without
        // the flag is a failure.
        FUZZ_CHECK(card.hasDescription || card.description.isEmpty());
    }
}

void checkBusOptions(const QByteArray &list, const QString &model) {
    for (const Bus &bus : kBuses) {
        // One set of labels serves each bus, so a load that succeeds must return four lists, even
        // where the entry lacks some of the labels.
        const QStringList labels = {QStringLiteral("通道索引"), QStringLiteral("速率"),
                                    QStringLiteral("数据格式"), QStringLiteral("地址")};
        const bus::OptionLoad load = bus::loadOptions(list, model, QString::fromLatin1(bus.key),
                                                      QString::fromLatin1(bus.name), labels);
        if (!load.ok) {
            FUZZ_CHECK(!load.errorText().isEmpty());
            // A bus that fails to load does not end the check: the remaining buses are still tried
            // on the same input.
            continue;
        }
        FUZZ_CHECK(load.args.is_object());
        FUZZ_CHECK(load.options.size() == labels.size());
        for (const QStringList &options : load.options) {
            for (const QString &option : options)
                FUZZ_CHECK(!option.isEmpty() && option == option.trimmed());
            const QStringList once = bus::withoutRepeats(options);
            FUZZ_CHECK(once.size() <= options.size());
            // "x" plays the previous choice, which the list may or may not offer; whatever comes
            // back must be in a non-empty list.
            const QString chosen = bus::offeredSelection(once, QStringLiteral("x"));
            FUZZ_CHECK(once.isEmpty() || once.contains(chosen));
        }
        if (QLatin1String(bus.key) != QLatin1String("eeprom")) continue;
        QString why;
        const std::optional<EepromOptions> eeprom = EepromOptions::fromArgs(load.args, &why);
        if (!eeprom) {
            FUZZ_CHECK(!why.isEmpty());
            continue;
        }
        for (const QString &type : eeprom->typeNames()) {
            for (const QString &name : eeprom->modelsOf(type)) {
                // Each name listed under a type must resolve to a model. FUZZ_CHECK aborts on
                // null, so the lines after it can dereference the pointer.
                const EepromModel *m = eeprom->model(name);
                FUZZ_CHECK(m != nullptr);
                // A capacity of 0 passes, but a page size of 0 does not.
                FUZZ_CHECK(m->capacity >= 0 && m->capacity <= EepromOptions::kMaxCapacity &&
                           m->pageSize > 0);
                FUZZ_CHECK(!formatCapacity(m->capacity).isEmpty());
            }
        }
    }
}

// Reading takes two steps, and either may refuse the list by throwing a std::exception; an
// exception of another type escapes and ends the run.
void checkDacOptions(const QByteArray &list, const QString &model) {
    QVariantMap options;
    try {
        options = dac_options::getDacConfigOptionsFrom(list, model);
    } catch (const std::exception &) {
        return;  // reported to the panel as a load failure
    }
    dac_options::DacSettings s;
    try {
        s = dac_options::readSettings(options);
    } catch (const std::exception &) {
        return;
    }
    FUZZ_CHECK(!s.channels.isEmpty() && s.channel == s.channels.first());
    // Equal bounds are allowed, so a range of 5 to 5 with step 1 passes.
    for (const dac_options::IntLimits &l : {s.supply, s.points, s.amplitude})
        FUZZ_CHECK(l.maximum >= l.minimum && l.step >= 1);
    FUZZ_CHECK(s.supply.minimum >= 1);
    FUZZ_CHECK(s.supply.value >= s.supply.minimum && s.supply.value <= s.supply.maximum);
    FUZZ_CHECK(s.intervalMaximum >= s.intervalMinimum);
}

}  // namespace

// The model line must be taken before rest(): "A\n{}" gives model "A" and list "{}", while an
// input without a line break becomes all model and leaves the list empty.
static int testOne(fuzz::Input &in) {
    const QString model = QString::fromUtf8(in.line());
    const QByteArray list = in.rest();
    checkCards(list, model);
    checkBusOptions(list, model);
    checkDacOptions(list, model);
    return 0;
}

FUZZ_TOOL_TARGET(testOne)
