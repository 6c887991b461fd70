#include "providers/settings_provider.h"

#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "utils/native_log.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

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
    loadFailure_.clear();
    listeners_.clear();
}

QString Settings::configPath() const {
    QString docs = documentsDir_;
    if (docs.isEmpty()) docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(docs).filePath(QStringLiteral("config/settings.json"));
}

namespace {

// Builds the map in one pass over the file: each object keeps an index of
// its keys beside it, so a file of many keys takes time in proportion to its
// size (the ordered map alone looks every key up one by one). A key given
// twice keeps its first place and its last value, as the ordered map does.
// Values nested kMaxNesting levels deep stop the parse.
class SettingsBuilder : public nlohmann::json_sax<ordered_json> {
  public:
    ordered_json root;
    bool tooDeep = false;
    std::string error;

    bool null() override { return place(ordered_json(nullptr)); }
    bool boolean(bool v) override { return place(ordered_json(v)); }
    bool number_integer(number_integer_t v) override { return place(ordered_json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return place(ordered_json(v)); }
    bool number_float(number_float_t v, const string_t &) override {
        return place(ordered_json(v));
    }
    bool string(string_t &v) override { return place(ordered_json(std::move(v))); }
    bool binary(binary_t &v) override { return place(ordered_json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(ordered_json::object()); }
    bool key(string_t &k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(ordered_json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &e) override {
        error = e.what();
        return false;
    }

  private:
    struct Open {
        ordered_json *value;
        std::unordered_map<std::string, std::size_t> keys;  // objects: key -> place
    };

    bool place(ordered_json &&v) {
        if (stack_.empty()) {
            root = std::move(v);
            last_ = &root;
            return true;
        }
        Open &parent = stack_.back();
        if (parent.value->is_array()) {
            auto &items = parent.value->get_ref<ordered_json::array_t &>();
            items.push_back(std::move(v));
            last_ = &items.back();
            return true;
        }
        // The ordered map is a vector of pairs underneath: appended to
        // directly, since the index has already told whether the key is new.
        using Members = std::vector<std::pair<const std::string, ordered_json>>;
        auto &members = static_cast<Members &>(parent.value->get_ref<ordered_json::object_t &>());
        const auto [it, added] = parent.keys.try_emplace(key_, members.size());
        if (added) {
            members.emplace_back(key_, std::move(v));
            last_ = &members.back().second;
        } else {
            members[it->second].second = std::move(v);
            last_ = &members[it->second].second;
        }
        return true;
    }
    bool open(ordered_json &&container) {
        if (stack_.size() >= static_cast<std::size_t>(Settings::kMaxNesting)) {
            tooDeep = true;
            return false;
        }
        place(std::move(container));
        // The container's place stays put: its parent grows only once it is closed.
        stack_.push_back(Open{last_, {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Open> stack_;
    std::string key_;
    ordered_json *last_ = nullptr;
};

std::runtime_error tooLarge() {
    return std::runtime_error("the file is larger than " + std::to_string(Settings::kMaxFileBytes) +
                              " bytes");
}

// The bytes of the settings file; nothing when there is no file. Only a
// regular file is read (a FIFO in its place would block the start-up, a link
// to a device would never end), and only up to the size limit.
std::optional<QByteArray> readSettingsFile(const QString &path) {
    const std::runtime_error notRegular("the file is not a regular file");
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    if (!info.isFile()) throw notRegular;
    if (info.size() > Settings::kMaxFileBytes) throw tooLarge();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
    QByteArray bytes = f.read(Settings::kMaxFileBytes + 1);
    if (bytes.size() > Settings::kMaxFileBytes) throw tooLarge();
    return bytes;
#else
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking: a FIFO opens at once, and fstat tells it apart.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error(std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::runtime_error(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw notRegular;
    if (st.st_size > Settings::kMaxFileBytes) throw tooLarge();
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::strerror(errno));
        if (n == 0) break;
        bytes.append(buf, n);
        // It may have grown since it was measured.
        if (bytes.size() > Settings::kMaxFileBytes) throw tooLarge();
    }
    return bytes;
#endif
}

}  // namespace

QString Settings::keptBadPath() const { return configPath() + QStringLiteral(".bad"); }

void Settings::loadSettings() {
    const QString path = configPath();
    try {
        const std::optional<QByteArray> bytes = readSettingsFile(path);
        if (!bytes) return;
        SettingsBuilder builder;
        const bool parsed =
            ordered_json::sax_parse(bytes->constBegin(), bytes->constEnd(), &builder);
        if (builder.tooDeep)
            throw std::runtime_error("the file nests deeper than " + std::to_string(kMaxNesting) +
                                     " levels");
        if (!parsed) throw std::runtime_error(builder.error);
        if (!builder.root.is_object())
            throw std::runtime_error("the file does not hold a JSON object");
        map_ = std::move(builder.root);
        loadFailure_.clear();
    } catch (const std::exception &e) {
        loadFailure_ = QString::fromUtf8(e.what());
        qDebug().noquote() << QStringLiteral("加载设置失败: ") + loadFailure_;
    }
}

void Settings::keepFileThatFailedToLoad(const QString &path) {
    if (loadFailure_.isEmpty()) return;
    const QString kept = keptBadPath();
    const auto present = [](const QString &p) {
        const QFileInfo info(p);
        return info.exists() || info.isSymLink();
    };
    if (present(path)) {
        // Moved aside whole (a link as the link): nothing of it is read or lost.
        if (present(kept) && !QFile::remove(kept))
            throw std::runtime_error("cannot replace " + kept.toStdString());
        if (!QFile::rename(path, kept))
            throw std::runtime_error("cannot keep the settings file as " + kept.toStdString());
        const QString text = l10n::tr(
            "设置文件 {0} 无法读取：{1}\n原文件已另存为 {2}，当前设置已写入新的设置文件。",
            {QDir::toNativeSeparators(path), loadFailure_, QDir::toNativeSeparators(kept)});
        qDebug().noquote() << text;
        if (qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr)
            dialogs::showMessage(QApplication::activeWindow(), dialogs::Kind::Info, text, {},
                                 l10n::tr("设置"));
    }
    loadFailure_.clear();
}

bool Settings::saveSettings() {
    const QString path = configPath();
    try {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw std::runtime_error("cannot create " +
                                     QFileInfo(path).absolutePath().toStdString());
        // A file that did not load is not written over: it is kept beside.
        keepFileThatFailedToLoad(path);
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
