// The firmware update tab of one board: the version the board reports, the
// package file, and the update with its progress and latest log line.
//
// The version read and the update run in workers; the update's worker goes on
// when the tab is closed (a half-written image would leave a board that may
// not start) and its replies are then dropped. The version read is disabled
// while an update runs, so it never opens and closes the board under it.
#pragma once

#include "widgets/common/panel_base.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

class FirmwarePanel : public PanelBase {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 600;
    static constexpr int kProgressAreaHeight = 120;

    explicit FirmwarePanel(int sn, QWidget *parent = nullptr);

    int sn() const { return sn_; }
    bool isReadingVersion() const { return readingVersion_; }
    bool isUpdating() const { return updating_; }
    bool progressShown() const { return showProgress_; }
    int progressPercent() const { return progressPercent_; }
    QString lastMessage() const { return lastMessage_; }
    QString versionText() const;
    QString filePathText() const;
    std::optional<QString> selectedFilePath() const { return selectedFilePath_; }

    // The button handlers (also for tests and keyboard users).
    void readFirmwareVersion();
    void selectFirmwareFile();
    void writeFirmware();
    void editPackageKeys();

    // Handles one reply of the update worker (interface thread).
    void handleUpdateReply(const QVariantMap &reply);

  signals:
    void versionReadFinished(bool ok);
    void updateFinished(bool ok);

  private:
    void takeFile(const QString &path);
    void finishUpdate();
    void retranslate() override;
    void refresh();

    int sn_;
    bool readingVersion_ = false;
    bool updating_ = false;
    bool showProgress_ = false;
    int progressPercent_ = 0;
    QString lastMessage_;
    QString versionText_;
    std::optional<QString> selectedFilePath_;

    QLabel *versionLabel_ = nullptr;
    QLineEdit *versionField_ = nullptr;
    QProgressBar *versionBusy_ = nullptr;
    QPushButton *readButton_ = nullptr;
    QPushButton *keysButton_ = nullptr;
    QLabel *fileLabel_ = nullptr;
    QLineEdit *fileField_ = nullptr;
    QWidget *progressArea_ = nullptr;
    QLabel *progressHeading_ = nullptr;
    QProgressBar *progressBar_ = nullptr;
    QLabel *percentLabel_ = nullptr;
    QLabel *messageLabel_ = nullptr;
    QPushButton *chooseButton_ = nullptr;
    QPushButton *writeButton_ = nullptr;
    QProgressBar *writeBusy_ = nullptr;
};
