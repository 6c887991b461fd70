// What the tests against boards set up alike: the library in lib/ beside the
// test program, where a worker's loader looks for it (as it sits beside the
// tool), loaded into the calling thread's context as a worker loads it,
// serial numbers of the test process's own, a bounded wait on the interface
// thread, a simulated board process and the tab work area as an opener sees
// it.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

#include "widgets/common/tab_manager.h"

namespace vkt_test {

// Links `library` as lib/libvelkorin.so.3 beside this program. True when the
// link is there and points at it (another test program may have made it
// meanwhile).
bool placeLibraryBesideProgram(const QString &library);

// Loads the library file at `path` into this thread's context, after
// dropping whatever the context held.
bool loadLibrary(const QString &path);

// Loads the library on this thread as a worker does (found beside the program,
// in the worker's language), so the thread can talk to boards directly.
void beginContext();

// Serial numbers of this process's own, so test programs side by side do not
// meet: `base` plus a step of ten per process.
int ownSn(int base);

// A loopback subnet of this process's own, "127.<second>.N": N is claimed
// for the life of the process among every test program in the same network,
// so two programs never serve boards on the same address (a number taken
// from the process id alone met another program's now and then).
QString ownSubnet(int second = 77);

// Waits on the interface thread, its events handled, until `done` holds or
// `msecs` passed; whether it holds.
bool waitUntil(const std::function<bool()> &done, int msecs);

// A simulated board process (vksim); stopped when this goes.
class SimProcess {
  public:
    // With `mergeErrors` false, said() holds what vksim writes on its output
    // only.
    explicit SimProcess(bool mergeErrors = true) : merge_(mergeErrors) {}
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts vksim with `args` and waits until it serves; false otherwise
    // (what it said is in said()).
    bool start(const QStringList &args);
    void stop();
    // What it said so far.
    const QByteArray &said();

  protected:
    QProcess proc_;
    QByteArray said_;

  private:
    QByteArray readMore();
    bool merge_;
};

// The tab work area as an opener sees it: every tab it was asked for, and
// the contents deleted when it goes (and, with deleteOnClose, when a tab
// closes).
class RecordingTabs : public TabManager {
  public:
    struct Tab {
        QString title;
        QVariantList args;
        QPointer<QWidget> content;
        QIcon icon;
    };

    RecordingTabs() { TabManager::setCurrent(this); }
    ~RecordingTabs() override;

    void createTab(const QString &id, const QString &title, const QVariantList &args,
                   QWidget *content, const QIcon &icon) override;
    void switchToTab(const QString &id, int) override { switched << id; }
    void closeTab(const QString &id, int) override;
    bool isTabExist(const QString &id) const override { return tabs.count(id) != 0; }
    std::optional<QString> getTabTitle(const QString &id) const override;
    QStringList getAllTabIds() const override;
    QWidget *tabContent(const QString &id) const override;

    std::map<QString, Tab> tabs;
    QStringList switched;
    int creates = 0;
    int iconless = 0;  // tabs asked for without an icon
    bool deleteOnClose = false;
};

#ifdef VKT_REAL_LIBRARY
// The same, for the library this build made.
inline bool placeLibraryBesideProgram() {
    return placeLibraryBesideProgram(QStringLiteral(VKT_REAL_LIBRARY));
}
inline bool loadRealLibrary() { return loadLibrary(QStringLiteral(VKT_REAL_LIBRARY)); }
#endif

}  // namespace vkt_test
