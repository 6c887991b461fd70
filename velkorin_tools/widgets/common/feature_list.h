// The device feature list shipped with the tool ("assets/config/device_features.json"):
// a JSON array of model entries, each with its "model" text and a "functions"
// object whose entries become the test panel's cards in the order the file
// lists them. The bus and DAC panels read their option lists from a function
// entry's "args".
//
// Everything here works on bytes the caller has read, so it can be tested on
// any text. Key order matters (cards appear in file order), hence ordered_json.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>

namespace vkt::features {

using Json = nlohmann::ordered_json;

// The feature keys the test panel dispatches on, in the order of its table.
// A card whose "function" is not among them opens nothing.
const QStringList &dispatchKeys();
bool isDispatchKey(const QString &key);

// The parsed list: the top level must be an array, and no value may sit
// kMaxNesting or more levels deep (the readers copy and print the values they
// take level by level on the stack; a real list is a few levels deep).
constexpr int kMaxNesting = 64;
struct ParsedList {
    std::optional<Json> entries;  // set on success
    QString error;                // why it failed
};
ParsedList parseFeatureList(const QByteArray &bytes);

// The "functions" object of the entry that serves the model text `model`
// (already trimmed), or null:
// 1. the first entry whose "model" equals the text exactly;
// 2. otherwise nothing when the text ends with " Boot";
// 3. otherwise, when it ends with " App" or " APP", the first exact match of the
//    text cut before its last blank, and nothing else;
// 4. otherwise the first exact match of the text + " App", then + " APP".
// The first matching entry wins even when it has no "functions" (then the
// result is null); whether the value is an object is the caller's check.
// Entries that are not objects, or whose "model" is not text, match nothing.
const Json *matchDeviceFeatures(const Json &entries, const QString &model);

// The test panel's load: parse, trim the model text, match. Failures come as
// an untranslated message and its arguments, for the panel to translate.
struct DeviceFunctions {
    enum class Status { Loaded, NoMatch, Failed };
    Status status = Status::Failed;
    Json functions = Json::object();  // the matched "functions" (Loaded)
    QString message;                  // untranslated source text (NoMatch, Failed)
    QVariantList messageArgs;
};
DeviceFunctions loadDeviceFunctions(const QByteArray &bytes, const QString &model);

// One card of the test panel. Texts the file lacks are empty.
struct FunctionCard {
    QString key;          // the entry's key in "functions"
    QString function;     // the feature key the card dispatches on
    QString name;         // untranslated label
    QString description;  // untranslated tooltip; empty when hasDescription is false
    bool hasDescription = false;
    QString icon;  // an asset path ending ".svg", or a keyword text
};
// The cards of a "functions" object in file order; entries that are not
// objects give no card.
QList<FunctionCard> functionCards(const Json &functions);

// The picture of a card: the SVG asset, or the first keyword the icon text
// contains, tested in this order: "device_info", "io", "iap", "uart", "i2c",
// "spi", "flash"; none of them gives OtherDevices.
enum class FunctionIcon {
    Svg,
    Information,
    Board,
    SystemUpdate,
    Cable,
    InputComponent,
    Socket,
    Storage,
    OtherDevices
};
FunctionIcon functionIconFor(const QString &icon);
// The resource path of an ".svg" icon text ("assets/icons/x.svg" gives ":/assets/icons/x.svg").
QString iconResourcePath(const QString &icon);

// The "args" of one panel for a board, as the bus panels look them up.
struct PanelArgs {
    enum class Status {
        Found,        // `args` holds the object
        NoEntry,      // no entry for the model
        NoFunctions,  // the entry has no "functions"
        NoFeature,    // "functions" has no entry under the feature key
        NoArgs,       // that entry has no "args"
        Failed,       // the list or a value in it is of the wrong kind; see `error`
    };
    Status status = Status::Failed;
    Json args = Json::object();
    QString model;  // the trimmed model text, for the panels' messages
    QString error;
};
// How a panel's loader finds its board's entry beyond the shared pass.
enum class ModelMatch {
    Shared,           // the shared pass only
    WithContainment,  // then, when it found no entry with "functions", the
                      // first entry whose "model" (case kept) is contained in
                      // the model text or contains it (the UART panel's)
};

// Finds the entry of the trimmed model text: first the entry whose "model",
// as text, equals it without regard to case; failing that, the entry the test
// panel's matching finds, so every board whose cards open also finds its
// options. Missing and null values count as absent. With containment, an
// entry without "functions" counts as no entry.
PanelArgs findPanelArgs(const Json &entries, const QString &model, const QString &featureKey,
                        ModelMatch match = ModelMatch::Shared);

// An option list of the I2C, SPI and UART panels: a text of comma-separated
// values, each trimmed, empty ones dropped, order and repeats kept. An absent
// (null) value gives an empty list; a value that is not text gives nothing.
std::optional<QStringList> splitOptionText(const Json &value);

}  // namespace vkt::features
