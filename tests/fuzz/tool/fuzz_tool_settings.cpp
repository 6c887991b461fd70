// The settings file (providers/settings_provider: "config/settings.json" and
// what the tool reads from it) and the firmware key file beside it
// ("firmware_package_keys", read into the keys of a firmware update), both
// read from disk exactly as the tool reads them.
//
// Input: the settings file's bytes, a NUL byte, the key file's bytes. An empty
// part stands for a missing file.
#include "fuzz_tool_common.h"

#include "providers/settings_provider.h"
#include "utils/app_log.h"
#include "widgets/firmware/firmware_keys.h"

#include <QSet>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using nlohmann::ordered_json;

namespace {

QString docsDir() { return fuzz::workDir() + QStringLiteral("/docs"); }
QString keysDir() { return fuzz::workDir() + QStringLiteral("/keys"); }

void place(const QString &path, const QByteArray &bytes) {
    if (bytes.isEmpty()) {
        QFile::remove(path);
        return;
    }
    fuzz::writeFile(QDir(fuzz::workDir()).relativeFilePath(path), bytes);
}

// Every text a key problem can be: the setting's name and what is wrong,
// never anything of its value.
const QSet<QString> &possibleProblems() {
    static const QSet<QString> texts = [] {
        QSet<QString> s;
        for (const char *name : {"AES 密钥", "CTR 随机数", "XOR 变换"}) {
            s.insert(l10n::tr("{0}未设置", {l10n::tr(name)}));
            s.insert(l10n::tr("{0}格式不正确", {l10n::tr(name)}));
        }
        return s;
    }();
    return texts;
}

// The depth of the deepest value (the top level is 0), walked without
// recursion so any file can be measured.
int deepest(const ordered_json &root) {
    int most = 0;
    std::vector<std::pair<const ordered_json *, int>> todo{{&root, 0}};
    while (!todo.empty()) {
        const auto [value, depth] = todo.back();
        todo.pop_back();
        most = std::max(most, depth);
        if (value->is_structured())
            for (const ordered_json &child : *value) todo.emplace_back(&child, depth + 1);
    }
    return most;
}

// The text a save writes for `map`: indented by two, one line break at the end.
std::string savedText(const ordered_json &map) { return map.dump(2) + '\n'; }

// Each file of `folder` (none when it is missing) with its bytes.
using Files = std::map<QString, QByteArray>;
Files filesIn(const QString &folder) {
    Files files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile f(dir.filePath(name));
        FUZZ_CHECK(f.open(QIODevice::ReadOnly));
        files[name] = f.readAll();
    }
    return files;
}

void checkSettings(const QByteArray &file) {
    Settings &settings = Settings::instance();
    settings.resetForTesting();
    const ordered_json initial = settings.map();
    settings.loadSettings();

    // A file holding one JSON object replaces the map; anything else (a file
    // nested too deep included) leaves it.
    const ordered_json reference = ordered_json::parse(file.cbegin(), file.cend(), nullptr, false);
    if (!file.isEmpty() && !reference.is_discarded() && reference.is_object() &&
        deepest(reference) < Settings::kMaxNesting)
        FUZZ_CHECK(settings.map() == reference);
    else
        FUZZ_CHECK(settings.map() == initial);

    const int logMb = settings.getLogMaxMb();
    FUZZ_CHECK(logMb >= AppLog::kMinMb && logMb <= AppLog::kMaxMb);
    const l10n::LocalePreference locale = settings.getLocalePreference();
    FUZZ_CHECK(locale == l10n::LocalePreference::system || locale == l10n::LocalePreference::zh ||
               locale == l10n::LocalePreference::en);
    // Only well-formed subnets reach the library's scan.
    for (const QString &subnet : settings.getScanSubnets())
        FUZZ_CHECK(Settings::validateScanSubnet(subnet).isEmpty());
    (void)settings.getGpioOpenDrainEnabled();
    (void)settings.getLogEnabled();

    // Written back and read again: the same map. A save writes the map
    // indented, and a start reads no file over Settings::kMaxFileBytes, so a
    // compact file that loads can be too large to write back: that save is
    // refused, and leaves the folder (the file included) as it was.
    const ordered_json before = settings.map();
    const bool fits = savedText(before).size() <= std::size_t(Settings::kMaxFileBytes);
    const QString folder = QFileInfo(settings.configPath()).absolutePath();
    const Files filesBefore = fits ? Files() : filesIn(folder);
    const bool saved = settings.saveSettings();
    FUZZ_CHECK(saved == fits);
    if (!saved) {
        FUZZ_CHECK(filesIn(folder) == filesBefore);
        FUZZ_CHECK(settings.map() == before);
        return;
    }
    settings.resetForTesting();
    settings.loadSettings();
    FUZZ_CHECK(settings.map() == before);
}

void checkKeys(const QByteArray &file) {
    using firmware_keys::KeyState;
    const firmware::KeysForUpdate loaded = firmware::loadPackageKeys();
    for (const QString &problem : loaded.problems) FUZZ_CHECK(possibleProblems().contains(problem));
    FUZZ_CHECK(loaded.keys.has_value() == loaded.problems.isEmpty());
    if (loaded.keys) {
        for (int v = 0; v < 256; ++v) {
            const auto b = static_cast<std::uint8_t>(v);
            FUZZ_CHECK(loaded.keys->xorTransform.invert(loaded.keys->xorTransform.apply(b)) == b);
        }
    }
    const firmware_keys::SecretValue key = firmware_keys::getFirmwareAesKey();
    const firmware_keys::SecretValue nonce = firmware_keys::getFirmwareCtrNonce();
    const firmware_keys::SecretValue transform = firmware_keys::getFirmwareXorTransform();
    FUZZ_CHECK(key.state != KeyState::Set || key.bytes.size() == 16);
    FUZZ_CHECK(nonce.state != KeyState::Set || nonce.bytes.size() == 12);
    FUZZ_CHECK(transform.state != KeyState::Set ||
               firmware::XorTransform::parse(QString::fromUtf8(transform.bytes)));

    // Each value typed into the keys dialog: stored when well formed, and then
    // read back as the same value.
    for (const QByteArray &line : file.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) continue;
        const QString value = QString::fromLatin1(line.mid(eq + 1));
        const QByteArray name = line.left(eq).trimmed();
        if (name == "aes_key" || name == "ctr_nonce") {
            const bool isKey = name == "aes_key";
            const QString error = isKey ? firmware_keys::setFirmwareAesKey(value)
                                        : firmware_keys::setFirmwareCtrNonce(value);
            const firmware_keys::SecretValue stored =
                isKey ? firmware_keys::getFirmwareAesKey() : firmware_keys::getFirmwareCtrNonce();
            if (!error.isEmpty()) continue;
            if (value.trimmed().isEmpty()) {
                FUZZ_CHECK(stored.state == KeyState::Missing);
                continue;
            }
            QByteArray digits = value.toLatin1();
            digits.replace(' ', "").replace('\t', "").replace(':', "");
            FUZZ_CHECK(stored.state == KeyState::Set &&
                       stored.bytes == QByteArray::fromHex(digits));
        } else if (name == "xor_transform") {
            const QString error = firmware_keys::setFirmwareXorTransform(value);
            const firmware_keys::SecretValue stored = firmware_keys::getFirmwareXorTransform();
            if (!error.isEmpty()) continue;
            if (value.simplified().isEmpty()) {
                FUZZ_CHECK(stored.state == KeyState::Missing);
                continue;
            }
            FUZZ_CHECK(stored.state == KeyState::Set &&
                       stored.bytes == value.simplified().toLatin1());
        }
    }
}

// What the target does once, before the first input.
void setUp() {
    Settings::instance().setDocumentsDirForTesting(docsDir());
    firmware_keys::setFirmwareKeysDirForTesting(keysDir());
}

}  // namespace

static int testOne(fuzz::Input &in) {
    const QByteArray settingsFile = in.untilNul();
    const QByteArray keysFile = in.rest();
    // Each input starts from its own files: the copies a save keeps of a
    // file that did not load are never replaced, so they would pile up.
    QDir(QFileInfo(Settings::instance().configPath()).absolutePath()).removeRecursively();
    place(Settings::instance().configPath(), settingsFile);
    place(firmware_keys::firmwareKeysFilePath(), keysFile);
    checkSettings(settingsFile);
    checkKeys(keysFile);
    return 0;
}

FUZZ_TOOL_TARGET(testOne, setUp)
