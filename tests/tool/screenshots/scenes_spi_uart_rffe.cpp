// The SPI, UART and MIPI RFFE panels, each with data from a simulated board:
// bytes written and read back on SPI, a port open with received bytes on
// UART, register reads on RFFE.
//
// The board comes from vksim, started once for the run on a loopback subnet
// of this process (127.80.N, apart from the other scene files and the tests);
// the scan subnet points there, so the panels' workers find it.
#include "scenes.h"
#include "support/board_setup.h"

#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "widgets/common/option_dropdown.h"
#include "widgets/mipi_rffe/mipi_rffe_ui.h"
#include "widgets/spi/spi_ui.h"
#include "widgets/uart/uart_ui.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <functional>

namespace {

constexpr int kSn = 20250801;

QString boardSubnet() { return vkt_test::ownSubnet(80); }

// vksim serving one board for the whole run. Stopped when the application
// object goes (or with this process).
class Board {
  public:
    // Serving, and known to the library: other scenes scan other subnets in
    // between, which leaves this board out of the library's list.
    static bool ready() {
        static Board *board = nullptr;
        if (board == nullptr) {
            board = new Board;
            qAddPostRoutine([] {
                delete board;
                board = nullptr;
            });
        }
        return board->serving_ && board->scan();
    }

  private:
    Board() {
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VKUSB_SIM_BOARDS"));
        proc_.setProcessEnvironment(env);
        proc_.start(QStringLiteral(VKT_VKSIM),
                    {QStringLiteral("--boards"), QStringLiteral("1"), QStringLiteral("--sn"),
                     QString::number(kSn), QStringLiteral("--model"), QStringLiteral("VK2410"),
                     QStringLiteral("--net"), boardSubnet() + QStringLiteral(".1")});
        QByteArray said;
        if (proc_.waitForStarted()) {
            while (!said.contains("serving") && proc_.state() == QProcess::Running) {
                if (!proc_.waitForReadyRead(20000)) break;
                said += proc_.readAll();
            }
        }
        if (!said.contains("serving")) {
            std::fprintf(stderr, "vksim did not serve the bus panels' board: %s\n",
                         said.constData());
            return;
        }
        serving_ = true;
    }
    bool scan() {
        const QFileInfo lib(QStringLiteral(VKT_REAL_LIBRARY));
        ffi::resetContext();
        if (!ffi::openLibvelkorinFile({lib.fileName()}, {lib.absolutePath()})) return false;
        try {
            ffi::netDeviceSetScanSubnet(boardSubnet());
            ffi::ensureDeviceScanned(kSn);
            return true;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "the bus panels' board was not found: %s\n", e.what());
            return false;
        }
    }
    ~Board() {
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

// Steps a scene takes once: each acts, then waits for its outcome.
struct Step {
    std::function<void()> act;
    std::function<bool()> done;
};

// Runs the steps of `w` in turn across calls of a scene's ready check.
bool runSteps(QWidget *w, const std::vector<Step> &steps) {
    const int at = w->property("vktStep").toInt();
    if (at >= int(steps.size())) return true;
    const bool acted = w->property("vktActed").toBool();
    if (!acted) {
        steps[size_t(at)].act();
        w->setProperty("vktActed", true);
        return false;
    }
    if (steps[size_t(at)].done && !steps[size_t(at)].done()) return false;
    w->setProperty("vktStep", at + 1);
    w->setProperty("vktActed", false);
    return at + 1 >= int(steps.size());
}

template <class Panel>
Panel *sized(Panel *p) {
    p->resize(1100, 760);
    return p;
}

const SceneRegistrar spi{
    {QStringLiteral("panel_spi"),
     [] {
         Board::ready();
         return sized(new SpiPanel(kSn, QStringLiteral("VK2410")));
     },
     [](QWidget *w) {
         auto *p = static_cast<SpiPanel *>(w);
         return runSteps(w, {{[] {}, [p] { return !p->isLoading(); }},
                             {[p] {
                                  p->writeData()->setPlainText(QStringLiteral("DE AD BE EF 01 02"));
                                  p->writeDataNow();
                              },
                              [p] { return !p->isBusy(); }},
                             {[p] {
                                  p->readCount()->setText(QStringLiteral("6"));
                                  p->readDataNow();
                              },
                              [p] { return !p->isBusy(); }},
                             {[p] {
                                  p->writeReadData()->setPlainText(QStringLiteral("5A A5"));
                                  p->writeReadCount()->setText(QStringLiteral("2"));
                                  p->writeReadDataNow();
                              },
                              [p] { return !p->isBusy(); }}});
     }}};

const SceneRegistrar uart{
    {QStringLiteral("panel_uart"),
     [] {
         Board::ready();
         return sized(new UartPanel(kSn, QStringLiteral("VK2410")));
     },
     [](QWidget *w) {
         auto *p = static_cast<UartPanel *>(w);
         return runSteps(
             w, {{[] {}, [p] { return !p->isLoading(); }},
                 {[p] { p->togglePort(); }, [p] { return !p->operationInProgress(); }},
                 {[p] { p->clearDeviceBuffer(); }, [p] { return !p->operationInProgress(); }},
                 {[p] {
                      p->clearView();
                      p->dataField()->setPlainText(QStringLiteral(
                          "48 65 6C 6C 6F 2C 20 55 41 52 54 0D 0A 01 02 03 7E 7F 80 FF"));
                      p->writeData();
                  },
                  [p] { return !p->operationInProgress() && p->heldBytes().size() >= 20; }}});
     }}};

const SceneRegistrar rffe{
    {QStringLiteral("panel_mipi_rffe"),
     [] {
         Board::ready();
         return sized(new MipiRffePanel(kSn));
     },
     [](QWidget *w) {
         auto *p = static_cast<MipiRffePanel *>(w);
         return runSteps(w, {{[p] {
                                  p->readAddress()->setText(QStringLiteral("1D"));
                                  p->readReg();
                              },
                              [p] { return !p->isBusy(); }},
                             {[p] {
                                  p->extWriteAddress()->setText(QStringLiteral("40"));
                                  p->extWriteData()->setText(QStringLiteral("0A 1B 2C 3D"));
                                  p->writeExtReg();
                              },
                              [p] { return !p->isBusy(); }},
                             {[p] {
                                  p->extReadAddress()->setText(QStringLiteral("40"));
                                  p->extReadLength()->setText(QStringLiteral("4"));
                                  p->readExtReg();
                              },
                              [p] { return !p->isBusy(); }},
                             // An invalid value shows its message under the field.
                             {[p] { p->writeAddress()->setText(QStringLiteral("20")); }, nullptr}});
     }}};

}  // namespace
