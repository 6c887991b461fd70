// The PWM, ADC, DAC and power-on PWM panels against a simulated network
// board: the PWM panel with an output running and an edit waiting for
// Update; the ADC panel sampling all eight channels live; the DAC panel with
// its preview; and the power-on PWM panel after a write and a read-back.
//
// The board is vksim on a loopback subnet of this process, started once for
// the run; each scene scans for it on the interface thread first, so its
// workers open it without a scan of their own.
#include "scenes.h"

#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "widgets/adc/adc_sample_ring.h"
#include "widgets/adc/adc_ui.h"
#include "widgets/dac/dac_ui.h"
#include "widgets/poweron_pwm/poweron_pwm_ui.h"
#include "widgets/pwm/pwm_ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

namespace {

constexpr int kSn = 20250401;

QString boardSubnet() { return QStringLiteral("127.94.%1").arg(getpid() % 254 + 1); }

// The board for the whole run, ended with the application (or by the kernel
// should this program die first).
class AnalogBoard {
public:
    static bool ready() {
        static AnalogBoard *board = nullptr;
        if (board == nullptr) {
            board = new AnalogBoard;
            qAddPostRoutine([] {
                delete board;
                board = nullptr;
            });
        }
        if (!board->serving_) return false;
        if (!ffi::loadedLibrary()) {
            const QFileInfo lib(QCoreApplication::applicationDirPath() + QStringLiteral("/lib/libvelkorin.so.3"));
            if (!ffi::openLibvelkorinFile({lib.fileName()}, {lib.absolutePath()})) return false;
        }
        try {
            ffi::netDeviceSetScanSubnet(boardSubnet());
            return ffi::deviceScan().contains(kSn);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "the PWM and analog scenes' board: %s\n", e.what());
            return false;
        }
    }

private:
    AnalogBoard() {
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
        if (!serving_) std::fprintf(stderr, "vksim did not serve the PWM and analog scenes' board: %s\n", said.constData());
    }
    ~AnalogBoard() {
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
class SceneSteps : public QObject {
public:
    struct Step {
        std::function<void()> act;
        std::function<bool()> done;
    };
    SceneSteps(QWidget *owner, QList<Step> steps) : QObject(owner), steps_(std::move(steps)) {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &SceneSteps::advance);
        timer->start(30);
    }
    static bool finished(QWidget *w) {
        for (QObject *c : w->children())
            if (auto *s = dynamic_cast<SceneSteps *>(c)) return s->next_ >= s->steps_.size();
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

void typeText(QLineEdit *field, const QString &text) {
    field->setText(text);
    emit field->textEdited(text);
}

QWidget *pwmScene() {
    if (!AnalogBoard::ready()) return nullptr;
    auto *p = new PwmUi(kSn);
    p->resize(1000, 640);
    new SceneSteps(p, {
                          {[p] { p->startButton()->click(); }, [p] { return p->state() == PwmUi::State::Running; }},
                          {[p] { typeText(p->frequencyField(), QStringLiteral("2000")); }, nullptr},
                      });
    return p;
}

QWidget *adcScene() {
    if (!AnalogBoard::ready()) return nullptr;
    auto *p = new AdcUi(kSn);
    p->resize(1180, 760);
    new SceneSteps(p, {
                          {[p] {
                               for (int c = 0; c < AdcUi::kChannels; ++c) p->chip(c)->click();
                               p->startButton()->click();
                           },
                           [p] {
                               for (int c = 0; c < AdcUi::kChannels; ++c)
                                   if (p->samples(c).size() < AdcSampleRing::kCapacity) return false;
                               return true;
                           }},
                      });
    return p;
}

QWidget *dacScene() {
    auto *p = new DacUi(kSn, QStringLiteral("VK2410"));
    p->resize(1180, 760);
    return p;
}

QWidget *poweronPwmScene() {
    if (!AnalogBoard::ready()) return nullptr;
    auto *p = new PoweronPwmUi(kSn);
    p->resize(1000, 640);
    new SceneSteps(p, {
                          {[p] {
                               p->enableSwitch(0)->click();
                               typeText(p->frequencyField(0), QStringLiteral("20000"));
                               typeText(p->dutyField(0), QStringLiteral("250"));
                               p->writeButton()->click();
                           },
                           [p] { return !p->isBusy(); }},
                          {[p] { p->readButton()->click(); }, [p] { return !p->isBusy(); }},
                      });
    return p;
}

const SceneRegistrar pwm{{QStringLiteral("pwm_panel"), pwmScene, SceneSteps::finished}};
const SceneRegistrar adc{{QStringLiteral("adc_panel_eight_channels"), adcScene, SceneSteps::finished}};
const SceneRegistrar dac{{QStringLiteral("dac_panel_preview"), dacScene, nullptr}};
const SceneRegistrar poweron{{QStringLiteral("poweron_pwm_panel"), poweronPwmScene, SceneSteps::finished}};

}  // namespace
