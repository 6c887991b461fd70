#include "providers/settings_provider.h"

#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "utils/native_log.h"
#include "utils/whole_file.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtDebug>

#include <cmath>
#include <optional>
#include <unordered_map>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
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
    failedFile_.reset();
    written_.reset();
    stepHook_ = {};
    listeners_.clear();
}

void Settings::setStepHookForTesting(std::function<void(Step)> hook) {
    stepHook_ = std::move(hook);
}

void Settings::step(Step s) const {
    if (stepHook_) stepHook_(s);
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

}  // namespace

QString Settings::keptBadPath() const { return configPath() + QStringLiteral(".bad"); }

void Settings::loadSettings() {
    const QString path = configPath();
    step(Step::BeforeRead);
    // The identity comes with the read, from the very file that was opened:
    // a file put in its place meanwhile is not taken for it.
    std::optional<whole_file::Identity> identity;
    try {
        const whole_file::ReadResult file = whole_file::read(path, kMaxFileBytes);
        identity = file.identity;
        if (file.status == whole_file::ReadResult::Status::Missing) return;
        if (file.status == whole_file::ReadResult::Status::Failed)
            throw std::runtime_error(file.error.toStdString());
        SettingsBuilder builder;
        const bool parsed =
            ordered_json::sax_parse(file.bytes.constBegin(), file.bytes.constEnd(), &builder);
        if (builder.tooDeep)
            throw std::runtime_error("the file nests deeper than " + std::to_string(kMaxNesting) +
                                     " levels");
        if (!parsed) throw std::runtime_error(builder.error);
        if (!builder.root.is_object())
            throw std::runtime_error("the file does not hold a JSON object");
        map_ = std::move(builder.root);
        loadFailure_.clear();
        failedFile_.reset();
        written_.reset();
    } catch (const std::exception &e) {
        loadFailure_ = QString::fromUtf8(e.what());
        failedFile_ = identity;
        written_.reset();
        qDebug().noquote() << QStringLiteral("加载设置失败: ") + loadFailure_;
    }
}

QString Settings::keptCopyPath(int number) const {
    return number <= 1 ? keptBadPath() : keptBadPath() + QLatin1Char('.') + QString::number(number);
}

namespace {

#ifndef Q_OS_WIN
// Saves of instances that run without their file go one at a time: the
// keeping of what is at the path and the writing of the new file are two
// steps, and another instance's file must not be renamed in between. The
// lock is the folder's own (no file of its own), and it goes with the
// process.
class FolderLock {
  public:
    explicit FolderLock(const QString &dir) {
        fd_ = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;  // the write that follows tells what is wrong
        // Another instance holds it for one save; a few seconds are plenty.
        for (int waited = 0;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
            if (errno == EINTR) continue;
            // A filesystem without locks: saved as before, unlocked.
            if (errno != EWOULDBLOCK) return;
            if (++waited > 500) {
                ::close(fd_);
                fd_ = -1;
                throw std::runtime_error(
                    "another instance of the tool is saving its settings; the file is left "
                    "as it was");
            }
            ::usleep(10000);
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

  private:
    int fd_ = -1;
};
#endif

// Takes back a kept copy, but a second name only while the file is still
// at the path as well: otherwise that name is the file's only one now.
void takeBack(const QString &path, const QString &copy, const whole_file::Kept &kept) {
    if (copy.isEmpty()) return;
    if (!kept.moved && whole_file::identityOf(path) != whole_file::identityOf(copy)) return;
    whole_file::takeBackCopy(path, copy, kept);
}

// The window a notice goes with: not a dialog or a menu that may be
// closing (the log-limit dialog closes right after the save its OK made,
// and takes its children with it), but the window under it.
QWidget *noticeParent() {
    QWidget *w = QApplication::activeWindow();
    while (w != nullptr && (qobject_cast<QDialog *>(w) != nullptr || w->windowType() == Qt::Popup))
        w = w->parentWidget() != nullptr ? w->parentWidget()->window() : nullptr;
    return w;
}

}  // namespace

Settings::KeptFile Settings::keepWhatIsAtThePath(const QString &path) {
    // The entry is kept first and then looked at: what the message says is
    // about the kept copy itself, whatever took the path in between.
    for (int attempt = 0; attempt < 3; ++attempt) {
        step(Step::BeforeKeep);
        if (!whole_file::identityOf(path)) return {};  // nothing to keep
        KeptFile k;
        for (int n = 1; n <= kMaxKeptCopies && k.name.isEmpty(); ++n) {
            const QString name = keptCopyPath(n);
            whole_file::Kept kept = whole_file::keepCopy(path, name);
            if (kept.result == whole_file::KeepResult::NameTaken) continue;
            if (kept.result == whole_file::KeepResult::Failed) {
                if (!whole_file::identityOf(path)) return {};  // gone meanwhile
                throw std::runtime_error("cannot keep the settings file as " + name.toStdString() +
                                         ": " + kept.error.toStdString());
            }
            k.kept = kept;
            k.name = name;
        }
        if (k.name.isEmpty())
            throw std::runtime_error(
                "cannot keep the settings file: " + std::to_string(kMaxKeptCopies) +
                " kept copies are there already");
        const std::optional<whole_file::Identity> entry = whole_file::identityOf(k.name);
        if (!written_ || entry != written_) {
            k.why = failedFile_ && whole_file::identityOfTarget(k.name) == failedFile_
                        ? KeptWhy::FailedToLoad
                        : KeptWhy::Changed;
            return k;
        }
        // The tool's own file, as it wrote it: replaced without a copy.
        takeBack(path, k.name, k.kept);
        // Still under the copy's name when another file took the path
        // meanwhile: the tool's own bytes, which it is about to write anew.
        if (whole_file::identityOf(k.name) == written_) QFile::remove(k.name);
        const std::optional<whole_file::Identity> now = whole_file::identityOf(path);
        if (!now || now == written_) return {};
        // Another file took the path meanwhile: kept in the next round.
    }
    throw std::runtime_error("the settings file keeps changing; it is left as it is");
}

bool Settings::saveSettings() {
    const QString path = configPath();
    try {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw std::runtime_error("cannot create " +
                                     QFileInfo(path).absolutePath().toStdString());
        std::string text = map_.dump(2);
        text += '\n';
        // Never a file that the next start would refuse to read.
        if (text.size() > std::size_t(kMaxFileBytes))
            throw std::runtime_error("the settings take " + std::to_string(text.size()) +
                                     " bytes, more than the " + std::to_string(kMaxFileBytes) +
                                     " bytes a start reads; the file is left as it was");
        const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
        if (loadFailure_.isEmpty()) {
            // The file the tool read (or none): replaced.
            const QString error = whole_file::write(path, bytes);
            if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
            return true;
        }
        // The last load failed, so the map is not what the file holds: no
        // file the tool has neither read nor written is written over. What
        // is at the path is kept beside under a name of its own first (no
        // earlier kept copy is replaced), and the keeping is taken back when
        // the new file cannot be written.
        KeptFile kept;
        {
#ifndef Q_OS_WIN
            const FolderLock lock(QFileInfo(path).absolutePath());
#endif
            kept = keepWhatIsAtThePath(path);
            step(Step::BeforeWrite);
            const QString error = whole_file::write(path, bytes);
            if (!error.isEmpty()) {
                takeBack(path, kept.name, kept.kept);
                throw std::runtime_error(error.toStdString());
            }
            // The tool's own file from now on, as long as it stays as
            // written: known by what reads back from it, so that a file
            // another put there at once is not taken for it.
            const whole_file::ReadResult back = whole_file::read(path, kMaxFileBytes);
            written_.reset();
            if (back.status == whole_file::ReadResult::Status::Read && back.bytes == bytes)
                written_ = back.identity;
        }
        if (!kept.name.isEmpty()) tellFileKept(path, kept);
        return true;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("保存设置失败: ") + QString::fromUtf8(e.what());
        return false;
    }
}

void Settings::tellFileKept(const QString &path, const KeptFile &kept) {
    const QString file = QDir::toNativeSeparators(path);
    const QString copy = QDir::toNativeSeparators(kept.name);
    const QString text =
        kept.why == KeptWhy::FailedToLoad
            ? l10n::tr(
                  "设置文件 {0} 无法读取：{1}\n原文件已另存为 {2}，当前设置已写入新的设置文件。",
                  {file, loadFailure_, copy})
            : l10n::tr(
                  "设置文件 {0} 在启动后被更改过（启动时它无法读取，工具一直使用默认设置）。\n"
                  "更改后的文件已另存为 {1}，当前设置已写入新的设置文件。",
                  {file, copy});
    qDebug().noquote() << text;
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr)
        dialogs::showMessage(noticeParent(), dialogs::Kind::Info, text, {}, l10n::tr("设置"));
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

// The stored lines by name. A missing file is an empty store. A file that
// cannot be read whole (too large, not a regular file, unreadable) gives
// nothing: what was read of it would hide the values after the cut, and a
// save would then write them away.
using Store = QMap<QByteArray, QByteArray>;

void wipe(Store &store) {
    for (auto it = store.begin(); it != store.end(); ++it) wipe(it.value());
}

std::optional<Store> readStore(QString *error = nullptr) {
    Store values;
    whole_file::ReadResult file = whole_file::read(firmwareKeysFilePath(), kMaxStoreBytes);
    if (file.status == whole_file::ReadResult::Status::Missing) return values;
    if (file.status == whole_file::ReadResult::Status::Failed) {
        qDebug().noquote() << QStringLiteral("读取固件包密钥失败: ") + file.error;
        if (error) *error = file.error;
        return std::nullopt;
    }
    for (const QByteArray &line : file.bytes.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) continue;
        values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    wipe(file.bytes);
    return values;
}

QString cannotSave(const QString &why) { return l10n::tr("无法保存固件包密钥：{0}", {why}); }

QString writeStore(Store values) {
    struct Wiper {
        Store &store;
        ~Wiper() { wipe(store); }
    } wiper{values};
    const QString dir = keysDir();
    if (!QDir().mkpath(dir)) return cannotSave(dir);
#ifndef Q_OS_WIN
    // Made private through its own descriptor, opened without following a
    // link: a folder reached through a link is refused, and whatever the
    // link points at keeps its mode and gets no key file.
    const QString isALink = l10n::tr("文件夹 {0} 是一个链接，不会被使用", {dir});
    if (QFileInfo(dir).isSymLink()) return cannotSave(isALink);
    const QByteArray dirName = QFile::encodeName(dir);
    const int dirFd = ::open(dirName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fchmod(dirFd, S_IRWXU);  // not the owner: the folder stays as it is
        ::close(dirFd);
    } else if (errno == ELOOP) {
        return cannotSave(isALink);  // became one just now
    } else {
        // A folder of its own that its owner cannot read (mode 0300): made
        // private by name, which it was just seen to be.
        ::chmod(dirName.constData(), S_IRWXU);
    }
#endif
    QByteArray text;
    for (const char *name : {kAesKeyName, kNonceName, kXorName}) {
        const QByteArray v = values.value(name);
        if (!v.isEmpty()) text += QByteArray(name) + '=' + v + '\n';
    }
    // Never a file that the next read would refuse.
    if (text.size() > kMaxStoreBytes) {
        wipe(text);
        return cannotSave(
            QStringLiteral("the keys would take more than %1 bytes").arg(kMaxStoreBytes));
    }
    whole_file::WriteOptions options;
    options.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString error = whole_file::write(firmwareKeysFilePath(), text, options);
    wipe(text);
    if (!error.isEmpty()) return cannotSave(error);
    // Saved only when it reads back as written.
    QString readError;
    std::optional<Store> back = readStore(&readError);
    if (!back) return cannotSave(readError);
    bool same = true;
    for (const char *name : {kAesKeyName, kNonceName, kXorName})
        same = same && back->value(name) == values.value(name);
    wipe(*back);
    if (!same) return cannotSave(QStringLiteral("the file does not read back as written"));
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

// A store that cannot be read counts as a malformed value: it is there, and
// cannot be used.
SecretValue hexValue(const char *name, qsizetype length) {
    std::optional<Store> store = readStore();
    SecretValue v;
    if (!store) {
        v.state = KeyState::Malformed;
        return v;
    }
    QByteArray &text = (*store)[name];
    if (!text.isEmpty()) {
        const auto bytes = hexBytes(text, length);
        v.state = bytes ? KeyState::Set : KeyState::Malformed;
        if (bytes) v.bytes = *bytes;
    }
    wipe(*store);
    return v;
}

// The other values are written back as they were read; a store that cannot
// be read whole is not written over.
QString setValue(const char *name, const QByteArray &value) {
    QString readError;
    std::optional<Store> store = readStore(&readError);
    if (!store) return cannotSave(readError);
    (*store)[name] = value;
    return writeStore(std::move(*store));
}

}  // namespace

QString firmwareKeysFilePath() { return keysDir() + QStringLiteral("/firmware_package_keys"); }

void setFirmwareKeysDirForTesting(const QString &dir) { g_keysTestDir = dir; }

SecretValue getFirmwareAesKey() { return hexValue(kAesKeyName, 16); }
SecretValue getFirmwareCtrNonce() { return hexValue(kNonceName, 12); }

SecretValue getFirmwareXorTransform() {
    std::optional<Store> store = readStore();
    SecretValue v;
    if (!store) {
        v.state = KeyState::Malformed;
        return v;
    }
    const QByteArray text = store->value(kXorName);
    if (!text.isEmpty()) {
        v.state = xorTransformFormOk(text) ? KeyState::Set : KeyState::Malformed;
        if (v.state == KeyState::Set) v.bytes = text.simplified();
    }
    wipe(*store);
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
