/*
 * Builds the device, settings and help menus and carries out their items. Labels, shortcut texts
 * and icon names are kept as dynamic properties on the actions; retranslate() turns the first two
 * into visible text, and loadPendingIcons() resolves the icons when a menu opens. Check marks and
 * the limit label come from Settings through refresh(), so handlers change the setting first and
 * refresh afterwards. Dialogs are opened without blocking and tracked by guarded pointers, which
 * become null when the dialogs delete themselves.
 */
#include "widgets/menu_bar/menu_bar.h"
#include "utils/icons.h"

#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "services/library_version.h"
#include "utils/app_log.h"
#include "utils/constants.h"
#include "utils/native_log.h"
#include "widgets/menu_bar/app_quit.h"
#include "widgets/menu_bar/log_limit_dialog.h"
#include "widgets/menu_bar/scan_subnet_dialog.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QtDebug>

// Reserved example addresses until the maker's own pages are configured.
const char *const CustomMenuBar::kWebsiteUrl = "https://www.velkorin.example/";
const char *const CustomMenuBar::kStoreUrl = "https://store.velkorin.example/";
const char *const CustomMenuBar::kAccessoriesStoreUrl = "https://parts.velkorin.example/";

namespace {

// While this is empty, pages go to the desktop's own opener.
CustomMenuBar::UrlOpener g_urlOpener;

// The untranslated label of an item, kept on the item for re-translation.
constexpr const char *kSource = "sourceText";
// Display text for the shortcut column; retranslate() appends it to the label after a tab.
constexpr const char *kShortcutText = "shortcutText";
// Marks entries that sit under a caption; retranslate() puts two spaces before their label.
constexpr const char *kIndent = "indent";
// An item's icon until its menu first opens: the theme name and the standard
// icon in its place. Looking icons up searches the desktop theme and decodes
// pictures, and no menu item shows before its menu opens, so the window
// comes up without that work.
constexpr const char *kIconName = "iconName";
constexpr const char *kIconFallback = "iconFallback";

// Resolves the icons still waiting in one menu. Items without a stored name are skipped, which
// covers separators, captions and icons that were loaded earlier.
void loadPendingIcons(QMenu *menu) {
    for (QAction *a : menu->actions()) {
        const QVariant name = a->property(kIconName);
        if (!name.isValid()) continue;
        a->setIcon(icons::themed(name.toByteArray().constData(),
                                 QStyle::StandardPixmap(a->property(kIconFallback).toInt())));
        // Setting an invalid value removes the property, so the next opening of the menu does not
        // look the icon up again.
        a->setProperty(kIconName, QVariant());
    }
}

}  // namespace

// Creates the actions with object names and source texts, connects them, and lets retranslate()
// fill in the captions at the end. The object names matter: refresh() finds its items by them.
CustomMenuBar::CustomMenuBar(QWidget *parent) : QMenuBar(parent) {
    setObjectName(QStringLiteral("menuBar"));
    // Keeps the bar inside the window on platforms that would otherwise move it to a global menu
    // bar.
    setNativeMenuBar(false);
    setFixedHeight(30);

    deviceMenu_ = addMenu(QString());
    deviceMenu_->setObjectName(QStringLiteral("deviceMenu"));
    QAction *add =
        addItem(deviceMenu_, "addDeviceAction", "list-add", QStyle::SP_FileDialogNewFolder);
    add->setProperty(kSource, QStringLiteral("手动添加设备"));
    // The shortcut is shown only: no key combination is bound to the item.
    add->setProperty(kShortcutText, QStringLiteral("Ctrl+N"));
    connect(add, &QAction::triggered, this, &CustomMenuBar::addDeviceManually);
    deviceMenu_->addSeparator();
    QAction *exit =
        addItem(deviceMenu_, "exitAction", "application-exit", QStyle::SP_TitleBarCloseButton);
    exit->setProperty(kSource, QStringLiteral("退出"));
    // The top-level window becomes the parent of a possible quit question, so the question belongs
    // to the window and not to the bar.
    connect(exit, &QAction::triggered, this, [this] { AppQuit::request(window()); });

    settingsMenu_ = addMenu(QString());
    settingsMenu_->setObjectName(QStringLiteral("settingsMenu"));
    QAction *gpio = addItem(settingsMenu_, "gpioOpenDrainAction");
    gpio->setProperty(kSource, QStringLiteral("GPIO开漏使能"));
    // Qt flips a checkable action itself before triggered arrives. The handler works from the
    // stored setting, and refresh() then brings the mark in line with it.
    gpio->setCheckable(true);
    connect(gpio, &QAction::triggered, this, &CustomMenuBar::toggleGpioOpenDrain);
    QAction *subnets =
        addItem(settingsMenu_, "scanSubnetsAction", "network-workgroup", QStyle::SP_DriveNetIcon);
    subnets->setProperty(kSource, QStringLiteral("跨网段"));
    connect(subnets, &QAction::triggered, this,
            [this] { afterMenu([this] { openScanSubnetDialog(); }); });
    settingsMenu_->addSeparator();
    addHeader(settingsMenu_, "loggingHeader")->setProperty(kSource, QStringLiteral("日志"));
    QAction *logOn = addItem(settingsMenu_, "logEnabledAction");
    logOn->setProperty(kSource, QStringLiteral("使能日志"));
    logOn->setCheckable(true);
    connect(logOn, &QAction::triggered, this, &CustomMenuBar::toggleLogging);
    // This item has no source text, so retranslate() passes over it; refresh() writes its label
    // because that contains the current limit.
    QAction *limit = addItem(settingsMenu_, "logLimitAction");
    connect(limit, &QAction::triggered, this,
            [this] { afterMenu([this] { openLogLimitDialog(); }); });
    QAction *openLog =
        addItem(settingsMenu_, "openLogAction", "folder-open", QStyle::SP_DirOpenIcon);
    openLog->setProperty(kSource, QStringLiteral("打开日志"));
    connect(openLog, &QAction::triggered, this, [this] { afterMenu([this] { this->openLog(); }); });
    settingsMenu_->addSeparator();
    addHeader(settingsMenu_, "languageHeader")->setProperty(kSource, QStringLiteral("语言"));
    localeGroup_ = new QActionGroup(this);
    // The group keeps one language entry marked at a time.
    localeGroup_->setExclusive(true);
    const struct {
        const char *name;
        const char *label;
        l10n::LocalePreference preference;
    } locales[] = {
        {"localeSystemAction", "跟随系统", l10n::LocalePreference::system},
        {"localeZhAction", "中文", l10n::LocalePreference::zh},
        {"localeEnAction", "English", l10n::LocalePreference::en},
    };
    for (const auto &l : locales) {
        QAction *a = addItem(settingsMenu_, l.name);
        // "English" names itself in every language.
        if (QLatin1String(l.label) != QLatin1String("English"))
            a->setProperty(kSource, QString::fromUtf8(l.label));
        else
            a->setText(QStringLiteral("  English"));
        // The English entry has no source text, so the flag does not change it; its two spaces are
        // already in the text set above.
        a->setProperty(kIndent, true);
        a->setCheckable(true);
        localeGroup_->addAction(a);
        // Copied out of the array, since the handler runs long after this local table is gone.
        const l10n::LocalePreference p = l.preference;
        connect(a, &QAction::triggered, this, [this, p] {
            Settings::instance().setLocalePreference(p);
            refresh();
        });
    }
    // Settings may have changed elsewhere since the last time, so the marks and the limit label
    // are renewed whenever the menu opens.
    connect(settingsMenu_, &QMenu::aboutToShow, this, &CustomMenuBar::refresh);

    helpMenu_ = addMenu(QString());
    helpMenu_->setObjectName(QStringLiteral("helpMenu"));
    const struct {
        const char *name;
        const char *label;
        const char *icon;
        QStyle::StandardPixmap fallback;
        const char *url;
    } pages[] = {
        {"websiteAction", "官网", "internet-web-browser", QStyle::SP_ComputerIcon, kWebsiteUrl},
        {"storeAction", "官方商店", "shopping-bag", QStyle::SP_DirHomeIcon, kStoreUrl},
        {"accessoriesStoreAction", "配件商店", "shopping-cart", QStyle::SP_DriveHDIcon,
         kAccessoriesStoreUrl},
    };
    for (const auto &page : pages) {
        QAction *a = addItem(helpMenu_, page.name, page.icon, page.fallback);
        a->setProperty(kSource, QString::fromUtf8(page.label));
        // The handler captures this string by value and so does not refer back to the local table.
        const QString url = QString::fromLatin1(page.url);
        connect(a, &QAction::triggered, this, [url] { openWebPage(url); });
    }
    helpMenu_->addSeparator();
    QAction *about =
        addItem(helpMenu_, "aboutAction", "help-about", QStyle::SP_MessageBoxInformation);
    about->setProperty(kSource, QStringLiteral("关于"));
    connect(about, &QAction::triggered, this, [this] { afterMenu([this] { showAbout(); }); });

    // The loop variable is captured by value, so each menu loads its own icons when it is about to
    // open.
    for (QMenu *menu : {deviceMenu_, settingsMenu_, helpMenu_})
        connect(menu, &QMenu::aboutToShow, this, [menu] { loadPendingIcons(menu); });

    // Must follow the creation of the items, because it ends in refresh(), which dereferences the
    // actions it looks up by name.
    retranslate();
    connect(&l10n::AppLocalization::notifier(), &l10n::AppLocalization::localeChanged, this,
            &CustomMenuBar::retranslate);
}

// Adds an action without text. The icon is noted as a name and a fallback, not loaded; without a
// name the fallback is ignored.
QAction *CustomMenuBar::addItem(QMenu *menu, const char *objectName, const char *iconName,
                                QStyle::StandardPixmap fallback) {
    QAction *a = menu->addAction(QString());
    a->setObjectName(QString::fromLatin1(objectName));
    if (iconName != nullptr) {
        a->setProperty(kIconName, QByteArray(iconName));
        a->setProperty(kIconFallback, static_cast<int>(fallback));
    }
    return a;
}

QAction *CustomMenuBar::addHeader(QMenu *menu, const char *objectName) {
    // A caption: shown greyed, never chosen, skipped by the arrow keys.
    QAction *a = addItem(menu, objectName);
    a->setEnabled(false);
    // Starts from the menu's font and makes it smaller, so 10 points become 8.5.
    QFont f = menu->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    a->setFont(f);
    return a;
}

// The search is recursive and therefore reaches actions owned by the menus. An unknown name gives
// null, so renaming an action also means changing refresh().
QAction *CustomMenuBar::item(const QString &objectName) const {
    return findChild<QAction *>(objectName);
}

// This accessor and the next two return null once the dialog has been closed and deleted.
LogLimitDialog *CustomMenuBar::logLimitDialog() const { return logLimitDialog_.data(); }
ScanSubnetDialog *CustomMenuBar::scanSubnetDialog() const { return scanSubnetDialog_.data(); }
QMessageBox *CustomMenuBar::infoBox() const { return infoBox_.data(); }

// Sets the menu titles directly and rebuilds item labels from their stored source texts. Starting
// from the source each time keeps spaces and shortcut texts from piling up over repeated language
// changes.
void CustomMenuBar::retranslate() {
    deviceMenu_->setTitle(l10n::tr("设备"));
    deviceMenu_->menuAction()->setToolTip(deviceMenu_->title());
    settingsMenu_->setTitle(l10n::tr("设置"));
    settingsMenu_->menuAction()->setToolTip(settingsMenu_->title());
    helpMenu_->setTitle(l10n::tr("帮助"));
    helpMenu_->menuAction()->setToolTip(helpMenu_->title());
    for (QAction *a : findChildren<QAction *>()) {
        const QString source = a->property(kSource).toString();
        // Skips separators, the menus' own actions and the items whose text is set elsewhere,
        // which would otherwise be blanked.
        if (source.isEmpty()) continue;
        QString text = l10n::tr(source);
        if (a->property(kIndent).toBool()) text = QStringLiteral("  ") + text;
        // The add item, for example, ends up as its translated label, a tab and "Ctrl+N".
        const QString shortcut = a->property(kShortcutText).toString();
        // Text after a tab shows in the shortcut column without binding a key.
        if (!shortcut.isEmpty()) text += QLatin1Char('\t') + shortcut;
        a->setText(text);
    }
    refresh();
}

// Copies the stored settings into the menu. It writes nothing back: setChecked() does not emit
// triggered, so the handlers do not run again.
void CustomMenuBar::refresh() {
    const Settings &s = Settings::instance();
    item(QStringLiteral("gpioOpenDrainAction"))->setChecked(s.getGpioOpenDrainEnabled());
    item(QStringLiteral("logEnabledAction"))->setChecked(s.getLogEnabled());
    item(QStringLiteral("logLimitAction"))
        ->setText(l10n::tr("日志上限 ({0} MB)", {s.getLogMaxMb()}));
    const l10n::LocalePreference p = s.getLocalePreference();
    item(QStringLiteral("localeSystemAction"))->setChecked(p == l10n::LocalePreference::system);
    item(QStringLiteral("localeZhAction"))->setChecked(p == l10n::LocalePreference::zh);
    item(QStringLiteral("localeEnAction"))->setChecked(p == l10n::LocalePreference::en);
}

void CustomMenuBar::showEvent(QShowEvent *event) {
    QMenuBar::showEvent(event);
    // The first time, the file is read once more, so that the check marks
    // match it; a file that fails now leaves the map as it was (and is the
    // one kept aside at the next save).
    if (!settingsReloaded_) {
        // Set before loading, so that another show event does not read the file a second time.
        settingsReloaded_ = true;
        Settings::instance().loadSettings();
    }
    refresh();
}

// Queues the call for a later turn of the event loop, after the menu has finished handling the
// click. The bar is the timer's context, so a call still pending when the bar is destroyed is
// dropped, and a hidden bar skips it.
void CustomMenuBar::afterMenu(std::function<void()> fn) {
    QTimer::singleShot(0, this, [this, fn = std::move(fn)] {
        if (isVisible()) fn();
    });
}

// --- the items ----------------------------------------------------------------

void CustomMenuBar::addDeviceManually() { qDebug().noquote() << QStringLiteral("手动添加设备"); }

void CustomMenuBar::toggleGpioOpenDrain() {
    Settings &s = Settings::instance();
    // Stored and saved, then every open GPIO panel is told.
    s.setGpioOpenDrainEnabled(!s.getGpioOpenDrainEnabled());
    // Replaces the mark that Qt flipped on the click with the stored value.
    refresh();
}

// Flips the stored setting and then starts or stops logging to match. The log is started before
// the native library is attached to it, and switching off goes through the same steps in reverse.
void CustomMenuBar::toggleLogging() {
    Settings &s = Settings::instance();
    const bool on = !s.getLogEnabled();
    s.setLogEnabled(on);
    refresh();
    if (on) {
        const QString version = app::libraryVersion();
        try {
            AppLog::start(version);
            NativeLog::attachNativeLogging();
        } catch (const std::exception &e) {
            // The log folder or its marker cannot be written: no log, and the
            // user is told why.
            const QString why = QString::fromUtf8(e.what());
            qDebug().noquote() << QStringLiteral("开启日志失败: ") + why;
            // The message is made selectable so that the reason can be copied.
            showInfo(l10n::tr("使能日志"), l10n::tr("开启日志失败: {0}", {why}), true);
        }
    } else {
        // The library lets go of the file before the end line is written.
        NativeLog::detachNativeLogging();
        AppLog::stop();
    }
}

// Keeps to one dialog: a second request brings the open one to the front. The guarded pointer
// returns to null when the dialog closes and deletes itself, so the next request builds a new one.
void CustomMenuBar::openScanSubnetDialog() {
    if (scanSubnetDialog_) {
        scanSubnetDialog_->raise();
        scanSubnetDialog_->activateWindow();
        return;
    }
    auto *d = new ScanSubnetDialog(window());
    d->setAttribute(Qt::WA_DeleteOnClose);
    scanSubnetDialog_ = d;
    d->open();
}

void CustomMenuBar::openLogLimitDialog() {
    if (logLimitDialog_) {
        logLimitDialog_->raise();
        logLimitDialog_->activateWindow();
        return;
    }
    auto *d = new LogLimitDialog(window());
    d->setAttribute(Qt::WA_DeleteOnClose);
    // The limit is part of the menu label, so a saved value has to be shown there at once.
    connect(d, &LogLimitDialog::saved, this, &CustomMenuBar::refresh);
    logLimitDialog_ = d;
    d->open();
}

void CustomMenuBar::openLog() {
    // The returned path is used further only on systems other than Windows, where it is copied and
    // displayed.
    const QString path = AppLog::openInExplorer();
#ifndef Q_OS_WIN
    // No file manager is started here (one would be looked up through PATH):
    // the path is shown and put on the clipboard instead.
    QApplication::clipboard()->setText(path);
    showInfo(l10n::tr("打开日志"), l10n::tr("日志文件位于：\n{0}\n\n路径已复制到剪贴板。", {path}),
             true);
#endif
}

void CustomMenuBar::showAbout() {
    QString libraryVersion = app::libraryVersion();
    // An empty version string is shown as a question mark, so the line does not end in nothing.
    if (libraryVersion.isEmpty()) libraryVersion = QStringLiteral("?");
    const QString text = AppConstants::windowTitle() + QLatin1Char('\n') +
                         l10n::tr("动态库版本号: {0}", {libraryVersion}) + QLatin1Char('\n') +
                         l10n::tr("一个跨平台开发工具集合。支持Windows、Linux、Android、MacOS");
    showInfo(l10n::tr("关于"), text, false);
}

// Shows a message without blocking the caller. Plain text format keeps markup characters in paths
// or error messages from being interpreted.
void CustomMenuBar::showInfo(const QString &title, const QString &text, bool selectable) {
    // A new message replaces one that is still open, so infoBox_ refers to the latest.
    if (infoBox_) infoBox_->close();
    auto *box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("infoBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    if (selectable)
        box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton *ok = box->addButton(l10n::tr("确定"), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    box->setDefaultButton(ok);
    // Escape and closing the window count as pressing the single button.
    box->setEscapeButton(ok);
    infoBox_ = box;
    box->open();
}

// --- web pages ----------------------------------------------------------------

bool CustomMenuBar::openWebPage(const QString &address) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only web pages: a file, a program or any other scheme is never handed
    // to the system.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return false;
    // Returns what the opener reports, so false can also mean that the system did not open the
    // page.
    return g_urlOpener ? g_urlOpener(url) : QDesktopServices::openUrl(url);
}

// Passing an empty function restores the desktop's opener.
void CustomMenuBar::setUrlOpenerForTesting(UrlOpener opener) { g_urlOpener = std::move(opener); }
