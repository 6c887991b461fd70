// The home screen with simulated boards listed in the sidebar, and the tabs a
// person opens from it: a test panel, the device information tab, the
// busy-device tab, a tab bar too full for its pane with its all-tabs menu
// open, and a split view with tabs in both panes.
//
// Network boards come from vksim, started once for the run on a loopback
// subnet of this process; each scene's settings file names that subnet as a
// scan subnet, so the sidebar's first scan finds them. USB boards are there
// when the job runs under tests/sim/usb/with_usb_boards.sh (as ctest runs it):
// their list is then the stand-in's VKUSB_SIM_BOARDS, and a busy one among
// them opens the busy-device tab.
//
// Every scene waits until the boards are listed before it opens anything, and
// until what it opened has finished reading, so each picture shows a settled
// screen.
#include "scenes.h"
#include "support/board_setup.h"

#include "ffi/libvelkorin.h"
#include "l10n/l10n.h"
#include "main.h"
#include "providers/settings_provider.h"
#include "screens/home_screen.h"
#include "utils/app_log.h"
#include "utils/worker.h"
#include "widgets/busy_device/busy_device_opener.h"
#include "widgets/busy_device/busy_device_tab.h"
#include "widgets/device_info/device_info_opener.h"
#include "widgets/device_info/device_info_tab.h"
#include "widgets/sidebar/device_list_item.h"
#include "widgets/sidebar/device_sidebar.h"
#include "widgets/tab_manager/pane_widget.h"
#include "widgets/tab_manager/tab_bar_widget.h"
#include "widgets/tab_manager/tab_work_area.h"
#include "widgets/test_panel/function_card_button.h"
#include "widgets/test_panel/test_panel.h"
#include "widgets/test_panel/test_panel_opener.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

namespace {

// The network boards: three models, consecutive serial numbers.
constexpr int kNetBoards = 3;
constexpr int kNetFirstSn = 20250201;
const char kNetModels[] = "VK2410,VK2480,VK2760";

// A loopback subnet of this process ("127.79.N"): test programs running
// beside the job use 127.77.N, so the two never meet.
QString boardSubnet() { return vkt_test::ownSubnet(79); }

// How many USB boards the stand-in puts on the bus (0 without it).
int usbBoardCount() {
    const QString list = qEnvironmentVariable("VKUSB_SIM_BOARDS");
    return list.isEmpty() ? 0 : int(list.split(QLatin1Char(',')).size());
}

QString scratch() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vkt_screenshots_shell_XXXXXX"));
    return dir.path();
}

// vksim serving the network boards for the whole run. It is stopped when the
// application object goes, and, should this program die first, the kernel
// ends it (it is this process's child with a parent-death signal).
class NetworkBoards {
  public:
    static bool ensureServing() {
        static NetworkBoards *boards = nullptr;
        if (boards == nullptr) {
            boards = new NetworkBoards;
            qAddPostRoutine([] {
                delete boards;
                boards = nullptr;
            });
        }
        return boards->serving_;
    }

  private:
    NetworkBoards() {
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // The USB board list is this program's bus, not the simulator's.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VKUSB_SIM_BOARDS"));
        proc_.setProcessEnvironment(env);
        proc_.start(
            QStringLiteral(VKT_VKSIM),
            {QStringLiteral("--boards"), QString::number(kNetBoards), QStringLiteral("--sn"),
             QString::number(kNetFirstSn), QStringLiteral("--models"),
             QString::fromLatin1(kNetModels), QStringLiteral("--fw"), QStringLiteral("4.7.1"),
             QStringLiteral("--net"), boardSubnet() + QStringLiteral(".1")});
        QByteArray said;
        if (proc_.waitForStarted()) {
            while (!said.contains("serving") && proc_.state() == QProcess::Running) {
                if (!proc_.waitForReadyRead(20000)) break;
                said += proc_.readAll();
            }
        }
        serving_ = said.contains("serving");
        if (!serving_)
            std::fprintf(stderr, "vksim did not serve the network boards: %s%s\n", said.constData(),
                         qPrintable(proc_.errorString()));
    }
    ~NetworkBoards() {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }

    QProcess proc_;
    bool serving_ = false;
};

// What a scene does once the boards are listed: steps in order, each acting
// once and then waiting for its outcome.
struct Step {
    std::function<void()> act;
    std::function<bool()> done;  // null: done once acted
};

// A scene in the making: its window, what it reads of the tool, and its steps,
// driven from the job's ready check.
class SceneScript : public QObject {
  public:
    explicit SceneScript(QMainWindow *window) : QObject(window), window_(window) {
        if (DeviceSidebar *s = sidebar())
            connect(s, &DeviceSidebar::scanFinished, this, [this] { scanEnded_ = true; });
    }

    static SceneScript *of(QWidget *window) {
        for (QObject *child : window->children())
            if (auto *s = dynamic_cast<SceneScript *>(child)) return s;
        return nullptr;
    }

    void setSteps(QList<Step> steps) { steps_ = std::move(steps); }

    QMainWindow *window() const { return window_; }
    HomeScreen *home() const { return window_->findChild<HomeScreen *>(); }
    DeviceSidebar *sidebar() const {
        HomeScreen *h = home();
        return h ? qobject_cast<DeviceSidebar *>(h->sidebar()) : nullptr;
    }
    vkt::TabWorkArea *area() const {
        HomeScreen *h = home();
        return h ? h->workArea() : nullptr;
    }
    QList<DeviceListItem *> items() const {
        DeviceSidebar *s = sidebar();
        return s ? s->findChildren<DeviceListItem *>() : QList<DeviceListItem *>{};
    }
    // The listed free board of a model (nullptr when none).
    DeviceListItem *freeBoard(const QString &model) const {
        for (DeviceListItem *item : items())
            if (!item->device().isBusy && item->device().shortModel() == model) return item;
        return nullptr;
    }
    template <class T>
    T *tabPanel(const QString &tabId) const {
        vkt::TabWorkArea *a = area();
        return a ? qobject_cast<T *>(a->tabContent(tabId)) : nullptr;
    }

    // Every board served is listed (the sidebar's first scan has ended).
    bool boardsListed() const {
        DeviceSidebar *s = sidebar();
        if (s == nullptr || s->isScanning()) return false;
        const int expected = kNetBoards + usbBoardCount();
        if (s->devices().size() >= expected && items().size() >= expected) return true;
        if (scanEnded_ && !saidShort_) {
            // The scan ended short: said once, the job then names the scene.
            std::fprintf(stderr, "boards listed: %d of %d; note: %s\n", int(s->devices().size()),
                         expected, qPrintable(s->message()));
            saidShort_ = true;
        }
        return false;
    }

    bool advance() {
        if (!boardsListed()) return false;
        while (next_ < steps_.size()) {
            const Step &step = steps_.at(next_);
            if (!acted_) {
                acted_ = true;
                if (step.act) step.act();
            }
            if (step.done && !step.done()) return false;
            ++next_;
            acted_ = false;
        }
        return true;
    }

  private:
    QMainWindow *window_;
    QList<Step> steps_;
    qsizetype next_ = 0;
    bool acted_ = false;
    bool scanEnded_ = false;
    mutable bool saidShort_ = false;
};

using Steps = std::function<QList<Step>(SceneScript *)>;

// The home window of the tool as it starts, with a settings file of its own
// that names the boards' subnet; `steps` make the scene.
QWidget *homeWindow(const Steps &steps) {
    if (!NetworkBoards::ensureServing()) return nullptr;
    // Workers of an earlier scene (its scan above all) end first: a scan
    // rebuilds the library's board list, which this scene's tabs rely on.
    worker::WorkerRegistry::instance().shutdown(60000);

    const QString docs = scratch() + QStringLiteral("/docs_") + l10n::AppLocalization::code();
    QDir().mkpath(docs + QStringLiteral("/config"));
    QFile settings(docs + QStringLiteral("/config/settings.json"));
    if (settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
        settings.write("{\n  \"locale\": \"" + l10n::AppLocalization::code().toUtf8() +
                       "\",\n  \"scan_subnets\": [\"" + boardSubnet().toUtf8() + "\"]\n}\n");
    settings.close();
    Settings::instance().setDocumentsDirForTesting(docs);
    Settings::instance().resetForTesting();
    ffi::resetContext();
    AppLog::setDirectoryForTesting(scratch() + QStringLiteral("/logs"));

    auto *window = new QMainWindow;
    window->resize(1024, 600);
    app::StartupOptions options;
    options.libraryCandidates = {QStringLiteral("libvelkorin.so.3")};
    options.libraryBaseDirs = {QFileInfo(QStringLiteral(VKT_REAL_LIBRARY)).absolutePath()};
    app::runStartup(window, options);
    if (window->findChild<HomeScreen *>() == nullptr) {
        std::fprintf(stderr, "the library did not load: no home screen\n");
        delete window;
        return nullptr;
    }
    auto *script = new SceneScript(window);
    script->setSteps(steps(script));
    return window;
}

bool scriptReady(QWidget *w) {
    SceneScript *s = SceneScript::of(w);
    return s != nullptr && s->advance();
}

// --- What the scenes do, as a person would ----------------------------------------

// A click on a listed free board of the model: its test panel, cards shown.
Step openTestPanel(SceneScript *s, const QString &model) {
    return Step{[s, model] {
                    if (DeviceListItem *item = s->freeBoard(model))
                        item->click();
                    else
                        std::fprintf(stderr, "no free %s board is listed\n", qPrintable(model));
                },
                [s, model] {
                    DeviceListItem *item = s->freeBoard(model);
                    auto *panel =
                        item ? s->tabPanel<TestPanel>(testPanelTabId(item->device().sn)) : nullptr;
                    return panel != nullptr && panel->view() == TestPanel::View::Cards;
                }};
}

// The device information card of the board's open test panel; done when the
// tab's reads are.
bool clickInfoCard(SceneScript *s, int sn) {
    auto *panel = s->tabPanel<TestPanel>(testPanelTabId(sn));
    FunctionCardButton *card = panel ? panel->card(QStringLiteral("device_info")) : nullptr;
    if (card == nullptr) return false;
    card->click();
    return true;
}
bool infoRead(SceneScript *s, int sn) {
    auto *panel = s->tabPanel<DeviceInfoPanel>(deviceInfoTabId(sn));
    return panel != nullptr && !panel->isLoading();
}

Step openDeviceInfo(SceneScript *s, const QString &model) {
    return Step{[s, model] {
                    DeviceListItem *item = s->freeBoard(model);
                    if (item == nullptr || !clickInfoCard(s, item->device().sn))
                        std::fprintf(stderr, "no device information card for %s\n",
                                     qPrintable(model));
                },
                [s, model] {
                    DeviceListItem *item = s->freeBoard(model);
                    return item != nullptr && infoRead(s, item->device().sn);
                }};
}

// Every free board's test panel and information tab, in list order: more
// tabs than the bar holds.
Step openEveryBoard(SceneScript *s) {
    return Step{[s] {
                    for (DeviceListItem *item : s->items()) {
                        if (item->device().isBusy) continue;
                        item->click();
                        if (!clickInfoCard(s, item->device().sn))
                            std::fprintf(stderr, "no device information card for board %d\n",
                                         item->device().sn);
                    }
                },
                [s] {
                    for (DeviceListItem *item : s->items())
                        if (!item->device().isBusy && !infoRead(s, item->device().sn)) return false;
                    return true;
                }};
}

// A click on the busy board of the list (USB, when the job runs with the
// stand-in) opens its tab. Without a busy board listed, the first network
// board is opened as the scan describes one whose TCP port another client
// holds (no simulated network board can be made busy from outside).
Step openBusyDevice(SceneScript *s) {
    auto sn = std::make_shared<int>(0);
    return Step{[s, sn] {
                    for (DeviceListItem *item : s->items()) {
                        if (item->device().isBusy) {
                            *sn = item->device().sn;
                            item->click();
                            return;
                        }
                    }
                    for (DeviceInfo busy : s->sidebar()->devices()) {
                        if (busy.deviceType != kDeviceTypeNetwork) continue;
                        busy.isBusy = true;
                        busy.busyOwner = QStringLiteral("10.213.7.9");
                        busy.ipAddress = boardSubnet() + QStringLiteral(".1");
                        *sn = busy.sn;
                        s->home()->openDevice(busy);
                        return;
                    }
                },
                [s, sn] { return s->tabPanel<BusyDevicePanel>(busyDeviceTabId(*sn)) != nullptr; }};
}

// The all-tabs menu of the first pane, opened under its button with its right
// edge at the button's, so that all of it lies inside the window. A pop-up
// menu is a window of its own, which a picture of the main window leaves out:
// the menu as drawn is laid over the window where it opened.
Step openAllTabsMenu(SceneScript *s) {
    auto menu = std::make_shared<QPointer<QMenu>>();
    auto at = std::make_shared<QPoint>();
    return Step{nullptr, [s, menu, at] {
                    vkt::TabWorkArea *area = s->area();
                    if (area == nullptr || area->panes().isEmpty()) return false;
                    vkt::TabBarWidget *bar = area->panes().first()->tabBar();
                    if (bar == nullptr || !bar->hasOverflow() || !bar->allTabsButton()->isVisible())
                        return false;
                    QToolButton *button = bar->allTabsButton();
                    if (!*menu) {
                        QMenu *m = bar->allTabsMenu();
                        *at =
                            button->mapTo(s->window(), QPoint(button->width(), button->height())) -
                            QPoint(m->sizeHint().width(), 0);
                        button->setDown(true);
                        m->popup(s->window()->mapToGlobal(*at));
                        *menu = m;
                        return false;
                    }
                    if (!(*menu)->isVisible()) return false;
                    auto *shown = new QLabel(s->window());
                    shown->setObjectName(QStringLiteral("allTabsMenuAsShown"));
                    shown->setPixmap((*menu)->grab());
                    shown->setGeometry(QRect(*at, shown->sizeHint()));
                    shown->show();
                    shown->raise();
                    (*menu)->hide();  // its picture stays; the button stays down
                    return true;
                }};
}

// The model's information tab moves into a new pane at the right, through its
// tab menu; the left pane then shows the model's test panel.
Step splitInfoRight(SceneScript *s, const QString &model) {
    return Step{[s, model] {
                    DeviceListItem *item = s->freeBoard(model);
                    if (item == nullptr) return;
                    QMenu *menu =
                        s->area()->createTabContextMenu(deviceInfoTabId(item->device().sn));
                    for (QAction *a : menu->actions())
                        if (a->data().toString() == QLatin1String("split_right")) a->trigger();
                    delete menu;
                    s->area()->switchToTab(testPanelTabId(item->device().sn));
                },
                [s] { return s->area()->panes().size() == 2; }};
}

// --- The scenes ---------------------------------------------------------------------

Scene homeScene(const char *name, Steps steps) {
    return Scene{QString::fromLatin1(name), [steps] { return homeWindow(steps); }, scriptReady};
}

const QString kVK2410 = QStringLiteral("VK2410");
const QString kVK2480 = QStringLiteral("VK2480");

const SceneRegistrar homeDevices{
    homeScene("home_devices", [](SceneScript *) { return QList<Step>{}; })};

const SceneRegistrar testPanel{homeScene(
    "test_panel_vk2410", [](SceneScript *s) { return QList<Step>{openTestPanel(s, kVK2410)}; })};

const SceneRegistrar tabsOverflow{homeScene("tabs_overflow_menu", [](SceneScript *s) {
    return QList<Step>{openEveryBoard(s), openAllTabsMenu(s)};
})};

const SceneRegistrar splitView{homeScene("split_view", [](SceneScript *s) {
    return QList<Step>{openTestPanel(s, kVK2480), openTestPanel(s, kVK2410),
                       openDeviceInfo(s, kVK2410), splitInfoRight(s, kVK2410)};
})};

const SceneRegistrar busyDevice{
    homeScene("busy_device_tab", [](SceneScript *s) { return QList<Step>{openBusyDevice(s)}; })};

const SceneRegistrar deviceInfo{homeScene("device_info_tab", [](SceneScript *s) {
    return QList<Step>{openTestPanel(s, kVK2410), openDeviceInfo(s, kVK2410)};
})};

}  // namespace
