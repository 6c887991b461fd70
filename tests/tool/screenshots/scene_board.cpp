/*
 * Runs vksim child processes that stand in for network boards, and drives scenes through timed
 * steps. sceneBoardsReady starts or reuses the process for a subnet and first serial number, loads
 * the library if needed, then scans and reports whether each expected board was found. Processes
 * sit in a static hash until the application is torn down. SceneSteps is independent of this: a
 * timer calls advance, and finished reads its position.
 */
#include "scene_board.h"

#include "ffi/device.h"
#include "ffi/libvelkorin.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>

namespace {

// A vksim process, ended with the application (or by the kernel should this
// program die first).
class ServedBoard {
  public:
    ServedBoard(int firstSn, const QStringList &models, const QString &subnet, const char *who) {
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child between fork and exec. The death signal setting survives the exec, so
        // vksim receives SIGTERM even if this program ends without running destructors.
        proc_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VKUSB_SIM_BOARDS"));
        proc_.setProcessEnvironment(env);
        proc_.start(QStringLiteral(VKT_VKSIM),
                    {QStringLiteral("--boards"), QString::number(models.size()),
                     QStringLiteral("--sn"), QString::number(firstSn), QStringLiteral("--models"),
                     models.join(QLatin1Char(',')), QStringLiteral("--fw"), QStringLiteral("4.7.1"),
                     QStringLiteral("--net"), subnet + QStringLiteral(".1")});
        QByteArray said;
        if (proc_.waitForStarted()) {
            // Output is collected because the word may arrive split over several reads. The loop
            // ends on "serving", on process exit, or after 20 seconds without output; that limit
            // restarts with each read.
            while (!said.contains("serving") && proc_.state() == QProcess::Running) {
                if (!proc_.waitForReadyRead(20000)) break;
                said += proc_.readAll();
            }
        }
        serving_ = said.contains("serving");
        if (!serving_)
            std::fprintf(stderr, "vksim did not serve %s' board: %s\n", who, said.constData());
    }
    ~ServedBoard() {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    bool serving() const { return serving_; }
    bool prepared = false;

  private:
    QProcess proc_;
    bool serving_ = false;
};

}  // namespace

bool sceneBoardReady(int sn, const QString &model, const QString &subnet, const char *who) {
    return sceneBoardsReady(sn, {model}, subnet, who);
}

bool sceneBoardsReady(int firstSn, const QStringList &models, const QString &subnet,
                      const char *who, const std::function<void()> &prepare) {
    // One vksim per subnet and first board: scenes of different panels may
    // use the same serial numbers on subnets of their own.
    static QHash<QString, ServedBoard *> boards;
    // Indexing inserts a null pointer for a new key, which marks the first call. The models are
    // not part of the key, so a later call with other models gets the existing process. One that
    // failed to serve also stays here and is not started again.
    ServedBoard *&board = boards[subnet + QLatin1Char('/') + QString::number(firstSn)];
    if (board == nullptr) {
        board = new ServedBoard(firstSn, models, subnet, who);
        // Registered once per process started. The first routine to run deletes them all and
        // clears the hash, so later ones find nothing to delete.
        qAddPostRoutine([] {
            qDeleteAll(boards);
            boards.clear();
        });
    }
    if (!board->serving()) return false;
    if (!ffi::loadedLibrary()) {
        const QFileInfo lib(QCoreApplication::applicationDirPath() +
                            QStringLiteral("/lib/libvelkorin.so.3"));
        if (!ffi::openLibvelkorinFile({lib.fileName()}, {lib.absolutePath()})) return false;
    }
    try {
        // The library learns the boards here; workers then open them by
        // number. Scanned again for every scene: other scenes scan their own
        // subnets, and a scan forgets the boards it does not find.
        ffi::netDeviceSetScanSubnet(subnet);
        const QList<int> found = ffi::deviceScan();
        for (int sn = firstSn; sn < firstSn + models.size(); ++sn)
            if (!found.contains(sn)) return false;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s' board: %s\n", who, e.what());
        return false;
    }
    // Waits for a complete scan because the callback may open boards by number. The flag is set
    // even when no callback was given, so one passed by a later call for the same boards is not
    // run.
    if (!board->prepared && prepare) prepare();
    board->prepared = true;
    return true;
}

SceneSteps::SceneSteps(QWidget *owner, QList<Step> steps)
    : QObject(owner), steps_(std::move(steps)) {
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &SceneSteps::advance);
    timer->start(30);
}

bool SceneSteps::finished(QWidget *w) {
    // SceneSteps has no Q_OBJECT macro, so qobject_cast cannot be used. A widget without steps
    // yields false, not finished.
    for (QObject *c : w->children())
        if (auto *s = dynamic_cast<SceneSteps *>(c)) return s->next_ >= s->steps_.size();
    return false;
}

void SceneSteps::advance() {
    while (next_ < steps_.size()) {
        Step &s = steps_[next_];
        if (!acted_) {
            s.act();
            acted_ = true;
        }
        // Checked right after the action too, so an action that starts work must make its
        // condition false before returning. A null condition passes at once and the next step runs
        // in the same tick.
        if (s.done && !s.done()) return;
        ++next_;
        acted_ = false;
    }
}
