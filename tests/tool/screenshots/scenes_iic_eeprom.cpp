// The I2C and EEPROM panels against a simulated network board, with data
// shown: the I2C panel after a scan, a write and two reads of the small
// EEPROM; the EEPROM panel after a text image was written to the chip and
// read back; and the I2C panel's view for a model without I2C options.
//
// The board is vksim on a loopback subnet of this process, started once for
// the run; each scene scans for it on the interface thread first, so its
// workers open it without a scan of their own.
#include "scenes.h"

#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "widgets/bus/status_line.h"
#include "widgets/eeprom/eeprom_data_model.h"
#include "widgets/eeprom/eeprom_ui.h"
#include "widgets/iic/iic_ui.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

namespace {

constexpr int kSn = 20250301;

QString boardSubnet() { return QStringLiteral("127.82.%1").arg(getpid() % 254 + 1); }

// The board for the whole run, ended with the application (or by the kernel
// should this program die first).
class BusBoard {
public:
    static bool ready() {
        static BusBoard *board = nullptr;
        if (board == nullptr) {
            board = new BusBoard;
            qAddPostRoutine([] {
                delete board;
                board = nullptr;
            });
        }
        if (!board->serving_) return false;
        // The library learns the board here; workers then open it by number.
        if (!ffi::loadedLibrary()) {
            const QFileInfo lib(QCoreApplication::applicationDirPath() + QStringLiteral("/lib/libvelkorin.so.3"));
            if (!ffi::openLibvelkorinFile({lib.fileName()}, {lib.absolutePath()})) return false;
        }
        try {
            ffi::netDeviceSetScanSubnet(boardSubnet());
            return ffi::deviceScan().contains(kSn);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "the I2C scenes' board: %s\n", e.what());
            return false;
        }
    }

private:
    BusBoard() {
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VKUSB_SIM_BOARDS"));
        proc_.setProcessEnvironment(env);
        proc_.start(QStringLiteral(VKT_VKSIM), {QStringLiteral("--sn"), QString::number(kSn), QStringLiteral("--model"),
                                                QStringLiteral("VK2410"), QStringLiteral("--fw"), QStringLiteral("4.7.1"),
                                                QStringLiteral("--net"), boardSubnet() + QStringLiteral(".1")});
        QByteArray said;
        if (proc_.waitForStarted()) {
            while (!said.contains("serving") && proc_.state() == QProcess::Running) {
                if (!proc_.waitForReadyRead(20000)) break;
                said += proc_.readAll();
            }
        }
        serving_ = said.contains("serving");
        if (!serving_) std::fprintf(stderr, "vksim did not serve the I2C scenes' board: %s\n", said.constData());
    }
    ~BusBoard() {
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

// Steps run in order from a timer: each acts once, then waits until done.
class Steps : public QObject {
public:
    struct Step {
        std::function<void()> act;
        std::function<bool()> done;
    };
    Steps(QWidget *owner, QList<Step> steps) : QObject(owner), steps_(std::move(steps)) {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &Steps::advance);
        timer->start(30);
    }
    static bool finished(QWidget *w) {
        for (QObject *c : w->children())
            if (auto *s = dynamic_cast<Steps *>(c)) return s->next_ >= s->steps_.size();
        return false;
    }

private:
    void advance() {
        while (next_ < steps_.size()) {
            Step &s = steps_[next_];
            if (!acted_) {
                s.act();
                acted_ = true;
            }
            if (s.done && !s.done()) return;
            ++next_;
            acted_ = false;
        }
    }
    QList<Step> steps_;
    int next_ = 0;
    bool acted_ = false;
};

QWidget *iicScene() {
    if (!BusBoard::ready()) return nullptr;
    auto *p = new IicUi(kSn, QStringLiteral("VK2410"));
    p->resize(1180, 760);
    const auto idle = [p] { return !p->isLoading() && !p->isBusy(); };
    new Steps(p, {
                     {[] {}, [p] { return !p->isLoading(); }},
                     {[p] { p->scanSlaveAddresses(); }, idle},
                     {[p] {
                          p->foundAddressList()->setCurrentIndex(1);
                          emit p->foundAddressList()->activated(1);
                          p->writeData()->setPlainText(QStringLiteral("10 48 65 6C 6C 6F"));
                          p->writeDataNow();
                      },
                      idle},
                     {[p] {
                          p->writeReadData()->setPlainText(QStringLiteral("10"));
                          p->writeReadCount()->setText(QStringLiteral("5"));
                          p->writeReadDataNow();
                      },
                      idle},
                     {[p] {
                          p->readCount()->setText(QStringLiteral("16"));
                          p->readDataNow();
                      },
                      idle},
                 });
    return p;
}

QWidget *eepromScene() {
    if (!BusBoard::ready()) return nullptr;
    auto *p = new EepromUi(kSn, QStringLiteral("VK2410"));
    p->resize(1280, 800);
    const auto idle = [p] { return !p->isLoading() && !p->isBusy(); };
    new Steps(p, {
                     {[] {}, [p] { return !p->isLoading(); }},
                     {[p] { p->choose(QStringLiteral("EEPROM型号"), QStringLiteral("24C02")); }, nullptr},
                     {[p] { p->scanSlaveAddresses(); }, idle},
                     {[p] {
                          p->scannedList()->setCurrentIndex(1);
                          emit p->scannedList()->activated(1);
                          QByteArray image("Velkorin EEPROM page: hex and text side by side. ");
                          while (image.size() < 256) image.append(static_cast<char>(image.size()));
                          image.truncate(256);
                          p->dataModel()->setImage(image);
                          p->writeData();
                      },
                      idle},
                     {[p] {
                          p->choose(QStringLiteral("EEPROM型号"), QStringLiteral("24C02"));  // an empty image
                          p->readData();
                      },
                      idle},
                 });
    return p;
}

QWidget *iicFailureScene() {
    auto *p = new IicUi(kSn, QStringLiteral("VK2702"));
    p->resize(900, 600);
    return p;
}

const SceneRegistrar iic(Scene{QStringLiteral("iic_panel"), iicScene,
                               [](QWidget *w) { return Steps::finished(w); }});
const SceneRegistrar eeprom(Scene{QStringLiteral("eeprom_panel"), eepromScene,
                                  [](QWidget *w) { return Steps::finished(w); }});
const SceneRegistrar iicFailure(Scene{QStringLiteral("iic_load_failure"), iicFailureScene, [](QWidget *w) {
                                          return !static_cast<IicUi *>(w)->isLoading();
                                      }});

}  // namespace
