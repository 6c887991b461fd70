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
        ordered_json parsed = ordered_json::parse(bytes.constBegin(), bytes.constEnd());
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
            throw std::runtime_error("cannot create " + QFileInfo(path).absolutePath().toStdString());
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
            return u > AppLog::kMaxMb ? AppLog::kMaxMb : std::max<int>(static_cast<int>(u), AppLog::kMinMb);
        }
        const auto i = v.get<std::int64_t>();
        return static_cast<int>(std::clamp<std::int64_t>(i, AppLog::kMinMb, AppLog::kMaxMb));
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isnan(d)) return AppLog::kDefaultMb;
        return static_cast<int>(std::clamp(std::trunc(d), double(AppLog::kMinMb), double(AppLog::kMaxMb)));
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
        if (e.is_string()) text = QString::fromStdString(e.get<std::string>());
        else if (e.is_number() || e.is_boolean()) text = QString::fromStdString(e.dump());
        else continue;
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
