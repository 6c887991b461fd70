// The user's settings: one ordered map mirrored in "settings.json" in the
// folder "config" of the documents folder. Interface thread only; workers get
// what they need as start arguments.
#pragma once

#include "l10n/l10n.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class Settings {
public:
    using Listener = std::function<void()>;

    static Settings &instance();

    QString configPath() const;
    // Reads the file when it exists; a JSON object replaces the whole map.
    // Failures leave the map as it was (debug print "加载设置失败: ...").
    void loadSettings();
    // Writes the whole map atomically (debug print "保存设置失败: ..." on failure).
    bool saveSettings();

    bool getGpioOpenDrainEnabled() const;
    bool getLogEnabled() const;
    l10n::LocalePreference getLocalePreference() const;
    int getLogMaxMb() const;
    QStringList getScanSubnets() const;

    void setLocalePreference(l10n::LocalePreference preference);
    void setLogMaxMb(long long megabytes);
    void setScanSubnets(const QStringList &subnets);
    void setGpioOpenDrainEnabled(bool on);
    void setLogEnabled(bool on);

    // Listeners are told when a setting that panels show changes. The returned
    // id removes the listener.
    int addSettingsChangeListener(Listener listener);
    void removeSettingsChangeListener(int id);
    void notifySettingsChanged();

    // "" when the text is a valid subnet entry (three or four dotted decimal
    // numbers 0..255 of 1 to 3 digits, a fourth not 255), else the error text.
    static QString validateScanSubnet(const QString &text);
    // The stored log limit as the tool reads it (whole, clamped; 128 otherwise).
    static int logMaxMbFrom(const nlohmann::ordered_json &value);

    // Tests: another documents folder, and a fresh map.
    void setDocumentsDirForTesting(const QString &dir);
    void resetForTesting();
    const nlohmann::ordered_json &map() const { return map_; }

private:
    Settings();
    static nlohmann::ordered_json initialMap();

    nlohmann::ordered_json map_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListenerId_ = 1;
    QString documentsDir_;
};
