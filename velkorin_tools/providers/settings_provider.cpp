#include "providers/settings_provider.h"

#include "utils/app_log.h"
#include "utils/native_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

#include <cmath>

using nlohmann::ordered_json;

Settings &Settings::instance() {
    static Settings s;
    return s;
}

Settings::Settings() : map_(initialMap()) {}

ordered_json Settings::initialMap() {
    ordered_json m = ordered_json::object();
    m["gpio_open_drain_enabled"] = false;
    m["log_enabled"] = true;
    m["locale"] = "system";
    return m;
}

void Settings::setDocumentsDirForTesting(const QString &dir) { documentsDir_ = dir; }

void Settings::resetForTesting() {
    map_ = initialMap();
    listeners_.clear();
}

QString Settings::configPath() const {
    QString docs = documentsDir_;
    if (docs.isEmpty()) docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(docs).filePath(QStringLiteral("config/settings.json"));
}

void Settings::loadSettings() {
    const QString path = configPath();
    if (!QFileInfo::exists(path)) return;
    try {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
        const QByteArray bytes = f.readAll();
        // Values nested too deep are dropped while parsing (the parser itself
        // keeps no recursion) and refuse the whole file afterwards.
        bool tooDeep = false;
        const auto limitNesting = [&tooDeep](int depth, ordered_json::parse_event_t,
                                             ordered_json &) {
            if (depth < kMaxNesting) return true;
            tooDeep = true;
            return false;
        };
        ordered_json parsed =
            ordered_json::parse(bytes.constBegin(), bytes.constEnd(), limitNesting);
        if (tooDeep)
            throw std::runtime_error("the file nests deeper than " + std::to_string(kMaxNesting) +
                                     " levels");
        if (!parsed.is_object()) throw std::runtime_error("the file does not hold a JSON object");
        map_ = std::move(parsed);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("加载设置失败: ") + QString::fromUtf8(e.what());
    }
}

bool Settings::saveSettings() {
    const QString path = configPath();
    try {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw std::runtime_error("cannot create " +
                                     QFileInfo(path).absolutePath().toStdString());
        // Written whole to a temporary file and renamed: the file always holds
        // one whole map, whatever happens during the write.
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error(f.errorString().toStdString());
        const std::string text = map_.dump(2);
        f.write(text.data(), static_cast<qint64>(text.size()));
        f.write("\n", 1);
        if (!f.commit()) throw std::runtime_error(f.errorString().toStdString());
        return true;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("保存设置失败: ") + QString::fromUtf8(e.what());
        return false;
    }
}

static bool truthValue(const ordered_json &m, const char *key, bool fallback) {
    auto it = m.find(key);
    if (it == m.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

bool Settings::getGpioOpenDrainEnabled() const {
    return truthValue(map_, "gpio_open_drain_enabled", false);
}

bool Settings::getLogEnabled() const { return truthValue(map_, "log_enabled", true); }

l10n::LocalePreference Settings::getLocalePreference() const {
    auto it = map_.find("locale");
    if (it != map_.end() && it->is_string()) {
        const std::string v = it->get<std::string>();
        if (v == "zh") return l10n::LocalePreference::zh;
        if (v == "en") return l10n::LocalePreference::en;
    }
    return l10n::LocalePreference::system;
}

int Settings::logMaxMbFrom(const ordered_json &v) {
    if (v.is_number_integer() || v.is_number_unsigned()) {
        // Compared as the JSON library holds them: a huge number never
        // overflows on its way to an int.
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            return u > AppLog::kMaxMb ? AppLog::kMaxMb
                                      : std::max<int>(static_cast<int>(u), AppLog::kMinMb);
        }
        const auto i = v.get<std::int64_t>();
        return static_cast<int>(std::clamp<std::int64_t>(i, AppLog::kMinMb, AppLog::kMaxMb));
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isnan(d)) return AppLog::kDefaultMb;
        return static_cast<int>(
            std::clamp(std::trunc(d), double(AppLog::kMinMb), double(AppLog::kMaxMb)));
    }
    return AppLog::kDefaultMb;
}

int Settings::getLogMaxMb() const {
    auto it = map_.find("log_max_mb");
    return it == map_.end() ? AppLog::kDefaultMb : logMaxMbFrom(*it);
}

QStringList Settings::getScanSubnets() const {
    QStringList out;
    auto it = map_.find("scan_subnets");
    if (it == map_.end() || !it->is_array()) return out;
    for (const auto &e : *it) {
        QString text;
        if (e.is_string())
            text = QString::fromStdString(e.get<std::string>());
        else if (e.is_number() || e.is_boolean())
            text = QString::fromStdString(e.dump());
        else
            continue;
        text = text.trimmed();
        if (text.isEmpty()) continue;
        // The library parses these; only well-formed entries reach it.
        if (!validateScanSubnet(text).isEmpty()) {
            qDebug().noquote() << QStringLiteral("忽略无效网段: ") + text;
            continue;
        }
        out << text;
    }
    return out;
}

void Settings::setLocalePreference(l10n::LocalePreference p) {
    map_["locale"] = l10n::localePreferenceName(p).toStdString();
    l10n::AppLocalization::applyPreference(p);
    saveSettings();
}

void Settings::setLogMaxMb(long long mb) {
    const int v = static_cast<int>(std::clamp<long long>(mb, AppLog::kMinMb, AppLog::kMaxMb));
    map_["log_max_mb"] = v;
    AppLog::setMaxMegabytes(v);
    NativeLog::applyNativeLogLimit();
    saveSettings();
}

void Settings::setScanSubnets(const QStringList &subnets) {
    ordered_json list = ordered_json::array();
    for (const QString &s : subnets) list.push_back(s.toStdString());
    map_["scan_subnets"] = std::move(list);
    saveSettings();
}

void Settings::setGpioOpenDrainEnabled(bool on) {
    map_["gpio_open_drain_enabled"] = on;
    saveSettings();
    notifySettingsChanged();
}

void Settings::setLogEnabled(bool on) {
    map_["log_enabled"] = on;
    saveSettings();
}

int Settings::addSettingsChangeListener(Listener listener) {
    const int id = nextListenerId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void Settings::removeSettingsChangeListener(int id) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
        if (it->first == id) {
            listeners_.erase(it);
            return;
        }
}

void Settings::notifySettingsChanged() {
    // A copy: a listener that adds or removes listeners does not disturb the walk.
    const auto snapshot = listeners_;
    for (const auto &l : snapshot) l.second();
}

QString Settings::validateScanSubnet(const QString &input) {
    const QString error = l10n::tr("网段格式应为 192.168.2 或 192.168.2.50");
    const QStringList parts = input.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 3 && parts.size() != 4) return error;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &p = parts[i];
        if (p.isEmpty() || p.size() > 3) return error;
        for (QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return error;
        const int v = p.toInt();
        if (v > 255) return error;
        if (parts.size() == 4 && i == 3 && v == 255) return error;
    }
    return QString();
}

// ---------------------------------------------------------------------------
// Firmware package keys
// ---------------------------------------------------------------------------

#include <QMap>

#include <cctype>
#include <optional>

namespace firmware_keys {

namespace {

const char kAesKeyName[] = "aes_key";
const char kNonceName[] = "ctr_nonce";
const char kXorName[] = "xor_transform";

QString g_keysTestDir;  // interface thread only

QString keysDir() {
    if (!g_keysTestDir.isEmpty()) return g_keysTestDir;
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share/velkorin_tools");
    return base + QStringLiteral("/keys");
}

// Overwrites a buffer that held key material before it is released.
void wipe(QByteArray &bytes) {
    volatile char *p = bytes.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) p[i] = 0;
    bytes.clear();
}

// The stored lines by name. A missing file is an empty store; a file that
// cannot be read is reported by its error alone.
QMap<QByteArray, QByteArray> readStore() {
    QMap<QByteArray, QByteArray> values;
    QFile f(firmwareKeysFilePath());
    if (!f.exists()) return values;
    if (!f.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << QStringLiteral("读取固件包密钥失败: ") + f.errorString();
        return values;
    }
    QByteArray content = f.read(64 * 1024);
    for (const QByteArray &line : content.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) continue;
        values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    wipe(content);
    return values;
}

QString writeStore(QMap<QByteArray, QByteArray> values) {
    const QString dir = keysDir();
    if (!QDir().mkpath(dir)) return l10n::tr("无法保存固件包密钥：{0}", {dir});
#ifndef Q_OS_WIN
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#endif
    QByteArray text;
    for (const char *name : {kAesKeyName, kNonceName, kXorName}) {
        const QByteArray v = values.value(name);
        if (!v.isEmpty()) text += QByteArray(name) + '=' + v + '\n';
    }
    QSaveFile f(firmwareKeysFilePath());
    const bool ok = f.open(QIODevice::WriteOnly) &&
                    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                    f.write(text) == text.size() && f.commit();
    wipe(text);
    for (auto it = values.begin(); it != values.end(); ++it) wipe(it.value());
    if (!ok) return l10n::tr("无法保存固件包密钥：{0}", {f.errorString()});
    return QString();
}

// Hexadecimal digits (blanks between them ignored) as bytes; nothing for any
// other text or another length.
std::optional<QByteArray> hexBytes(const QByteArray &text, qsizetype length) {
    QByteArray digits;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            wipe(digits);
            return std::nullopt;
        }
        digits += c;
    }
    if (digits.size() != length * 2) {
        wipe(digits);
        return std::nullopt;
    }
    QByteArray bytes = QByteArray::fromHex(digits);
    wipe(digits);
    return bytes;
}

// The form of the transform: one "xor:HH" and two "swap:a-b" (two different
// bits 0..7) separated by blanks.
bool xorTransformFormOk(const QByteArray &text) {
    const QList<QByteArray> tokens = text.simplified().split(' ');
    if (tokens.size() != 3) return false;
    int xors = 0;
    for (const QByteArray &t : tokens) {
        if (t.size() == 6 && t.startsWith("xor:") &&
            std::isxdigit(static_cast<unsigned char>(t[4])) &&
            std::isxdigit(static_cast<unsigned char>(t[5]))) {
            ++xors;
        } else if (t.size() == 8 && t.startsWith("swap:") && t[5] >= '0' && t[5] <= '7' &&
                   t[6] == '-' && t[7] >= '0' && t[7] <= '7' && t[5] != t[7]) {
        } else {
            return false;
        }
    }
    return xors == 1;
}

SecretValue hexValue(const char *name, qsizetype length) {
    auto store = readStore();
    SecretValue v;
    QByteArray &text = store[name];
    if (!text.isEmpty()) {
        const auto bytes = hexBytes(text, length);
        v.state = bytes ? KeyState::Set : KeyState::Malformed;
        if (bytes) v.bytes = *bytes;
    }
    for (auto it = store.begin(); it != store.end(); ++it) wipe(it.value());
    return v;
}

QString setValue(const char *name, const QByteArray &value) {
    auto store = readStore();
    store[name] = value;
    return writeStore(std::move(store));
}

}  // namespace

QString firmwareKeysFilePath() { return keysDir() + QStringLiteral("/firmware_package_keys"); }

void setFirmwareKeysDirForTesting(const QString &dir) { g_keysTestDir = dir; }

SecretValue getFirmwareAesKey() { return hexValue(kAesKeyName, 16); }
SecretValue getFirmwareCtrNonce() { return hexValue(kNonceName, 12); }

SecretValue getFirmwareXorTransform() {
    auto store = readStore();
    SecretValue v;
    const QByteArray text = store.value(kXorName);
    if (!text.isEmpty()) {
        v.state = xorTransformFormOk(text) ? KeyState::Set : KeyState::Malformed;
        if (v.state == KeyState::Set) v.bytes = text.simplified();
    }
    for (auto it = store.begin(); it != store.end(); ++it) wipe(it.value());
    return v;
}

QString setFirmwareAesKey(const QString &hex) {
    QByteArray text = hex.trimmed().toLatin1();
    if (!text.isEmpty() && !hexBytes(text, 16)) {
        wipe(text);
        return l10n::tr("AES 密钥须为 32 位十六进制数字");
    }
    const QString error = setValue(kAesKeyName, text.toLower());
    wipe(text);
    return error;
}

QString setFirmwareCtrNonce(const QString &hex) {
    QByteArray text = hex.trimmed().toLatin1();
    if (!text.isEmpty() && !hexBytes(text, 12)) {
        wipe(text);
        return l10n::tr("CTR 随机数须为 24 位十六进制数字");
    }
    const QString error = setValue(kNonceName, text.toLower());
    wipe(text);
    return error;
}

QString setFirmwareXorTransform(const QString &text) {
    const QByteArray form = text.simplified().toLatin1();
    if (!form.isEmpty() && !xorTransformFormOk(form))
        return l10n::tr("XOR 变换的格式应为 xor:5A swap:0-7 swap:2-5（一个 xor、两个位交换）");
    return setValue(kXorName, form);
}

}  // namespace firmware_keys
