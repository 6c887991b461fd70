// The user's settings: one ordered map mirrored in "settings.json" in the
// folder "config" of the documents folder. Interface thread only; workers get
// what they need as start arguments.
#pragma once

#include "l10n/l10n.h"
#include "utils/whole_file.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class Settings {
  public:
    using Listener = std::function<void()>;

    static Settings &instance();

    QString configPath() const;
    // Reads the file when it exists; a JSON object replaces the whole map.
    // Failures leave the map as it was (debug print "加载设置失败: ...").
    // A file nested deeper than kMaxNesting is refused as well: the map is
    // written back whole on every change, and writing a value walks it level
    // by level on the stack.
    // Only a regular file of at most kMaxFileBytes is read. Start-up reads
    // it, and the menu bar once more when it is first shown.
    void loadSettings();
    static constexpr int kMaxNesting = 64;
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    // Writes the whole map, or leaves the file as it was (debug print
    // "保存设置失败: ..." on failure, a full disk included). A map whose text
    // would be larger than kMaxFileBytes is not written: the next start
    // would refuse the file.
    // While the tool runs without the file it last tried to load (that load
    // failed), a save never replaces a file the tool has neither read nor
    // written: whatever is at the path (the file that failed, one fixed by
    // hand, another instance's) is first kept beside it, as
    // "settings.json.bad" or, when that name is taken, the first free of
    // "settings.json.bad.2", ".3", ...: no kept copy is ever replaced. The
    // user is told once for each file kept, with the name it was kept as and
    // why (it failed to load, or it changed since). The file the tool wrote
    // itself is simply replaced while it stays as written. Once a load has
    // succeeded, saves replace the file as they always did.
    bool saveSettings();
    QString keptBadPath() const;
    QString keptCopyPath(int number) const;  // 1: keptBadPath()
    static constexpr int kMaxKeptCopies = 1000;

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
    // Tests: runs between the steps of a load and of a save, where another
    // instance or the user could change the file.
    enum class Step {
        BeforeRead,  // a load is about to open the file
        BeforeKeep,  // a save is about to keep what is at the path
        BeforeWrite  // a save has kept it and is about to write the new file
    };
    void setStepHookForTesting(std::function<void(Step)> hook);
    const nlohmann::ordered_json &map() const { return map_; }

  private:
    Settings();
    static nlohmann::ordered_json initialMap();
    // Why a file was kept: it is the very file that failed to load, or
    // another one (changed or put there since).
    enum class KeptWhy { FailedToLoad, Changed };
    struct KeptFile {
        whole_file::Kept kept;
        QString name;  // "" when nothing was kept
        KeptWhy why = KeptWhy::Changed;
    };
    KeptFile keepWhatIsAtThePath(const QString &path);
    void tellFileKept(const QString &path, const KeptFile &kept);
    void step(Step s) const;

    nlohmann::ordered_json map_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListenerId_ = 1;
    QString documentsDir_;
    QString loadFailure_;  // why the last load failed; "" when it succeeded
    std::optional<whole_file::Identity> failedFile_;  // the file that did not load
    std::optional<whole_file::Identity> written_;     // the file the tool wrote since
    std::function<void(Step)> stepHook_;
};

// ---------------------------------------------------------------------------
// Firmware package keys
// ---------------------------------------------------------------------------
// The AES-128 key, the CTR nonce and the XOR-package byte transform with which
// the firmware packages of the AES-target boards are made. The tool has no
// built-in value for any of them: they belong with the boot loaders and the
// tools that make the packages.
//
// They are kept apart from settings.json, in the file "firmware_package_keys"
// of the private application-data folder, readable by its owner only (the
// folder 0700, the file 0600, written atomically). One "name=value" line
// each, which a person may also write by hand:
//
//     aes_key=<32 hexadecimal digits>
//     ctr_nonce=<24 hexadecimal digits>
//     xor_transform=xor:5A swap:0-7 swap:2-5
//
// The values are never written to a log, shown on screen or put into an
// error text: every problem names the setting, never its value. Interface
// thread only; an update gets a copy of what it needs when it starts.
namespace firmware_keys {

enum class KeyState { Missing, Malformed, Set };

struct SecretValue {
    KeyState state = KeyState::Missing;
    QByteArray bytes;  // the value when Set (raw bytes; the transform's text)
};

SecretValue getFirmwareAesKey();        // 16 bytes
SecretValue getFirmwareCtrNonce();      // 12 bytes
SecretValue getFirmwareXorTransform();  // the transform's text, UTF-8

// Each checks the form of the value as typed (hexadecimal digits for the key
// and the nonce, blanks ignored; the transform's text), stores it and
// returns "", or returns the translated problem and stores nothing. An empty
// text removes the stored value.
QString setFirmwareAesKey(const QString &hex);
QString setFirmwareCtrNonce(const QString &hex);
QString setFirmwareXorTransform(const QString &text);

QString firmwareKeysFilePath();
// The file is read whole or not at all; a larger one is refused (its values
// read as malformed, and no save writes over it).
constexpr qint64 kMaxStoreBytes = 64 * 1024;
// Tests: another folder for the file ("" gives the private folder again).
void setFirmwareKeysDirForTesting(const QString &dir);

}  // namespace firmware_keys
