// The strip of menus across the top of the home screen: Device, Settings and
// Help. Every check mark and number it shows is read from the settings when a
// menu opens, so it never shows a stale value.
#pragma once

#include <QMenuBar>
#include <QPointer>
#include <QStyle>
#include <QUrl>

#include <functional>

class LogLimitDialog;
class QActionGroup;
class QMessageBox;
class ScanSubnetDialog;

class CustomMenuBar : public QMenuBar {
    Q_OBJECT
  public:
    using UrlOpener = std::function<bool(const QUrl &)>;

    // Addresses of the maker's pages.
    static const char *const kWebsiteUrl;
    static const char *const kStoreUrl;
    static const char *const kAccessoriesStoreUrl;

    explicit CustomMenuBar(QWidget *parent = nullptr);

    // An item by its object name ("logEnabledAction", "localeEnAction", ...).
    QAction *item(const QString &objectName) const;
    QMenu *deviceMenu() const { return deviceMenu_; }
    QMenu *settingsMenu() const { return settingsMenu_; }
    QMenu *helpMenu() const { return helpMenu_; }

    // The dialogs and message boxes while they are open.
    LogLimitDialog *logLimitDialog() const;
    ScanSubnetDialog *scanSubnetDialog() const;
    QMessageBox *infoBox() const;

    // Check marks and numbers from the settings as they are now.
    void refresh();

    // Opens a web address in the default browser. Only http and https
    // addresses with a host are opened; anything else is refused (false).
    static bool openWebPage(const QString &address);
    // Tests: what opens an address instead of the browser (empty: the browser).
    static void setUrlOpenerForTesting(UrlOpener opener);

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    // An item; with `iconName`, its icon (that theme icon, else `fallback`) is
    // set when its menu first opens.
    QAction *addItem(QMenu *menu, const char *objectName, const char *iconName = nullptr,
                     QStyle::StandardPixmap fallback = QStyle::SP_CustomBase);
    QAction *addHeader(QMenu *menu, const char *objectName);
    void retranslate();

    void addDeviceManually();
    void toggleGpioOpenDrain();
    void toggleLogging();
    void openScanSubnetDialog();
    void openLogLimitDialog();
    void openLog();
    void showAbout();
    void showInfo(const QString &title, const QString &text, bool selectable);
    // Runs `fn` once the menu has closed, while the menu bar is still on screen.
    void afterMenu(std::function<void()> fn);

    QMenu *deviceMenu_ = nullptr;
    QMenu *settingsMenu_ = nullptr;
    QMenu *helpMenu_ = nullptr;
    QActionGroup *localeGroup_ = nullptr;
    QPointer<LogLimitDialog> logLimitDialog_;
    QPointer<ScanSubnetDialog> scanSubnetDialog_;
    QPointer<QMessageBox> infoBox_;
    bool settingsReloaded_ = false;  // the file is read again when first shown
};
