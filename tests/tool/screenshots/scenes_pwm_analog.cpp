// The PWM, ADC, DAC and power-on PWM panels against a simulated network
// board: the PWM panel with an output running and an edit waiting for
// Update; the ADC panel sampling all eight channels live; the DAC panel with
// its preview; and the power-on PWM panel after a write and a read-back.
//
// The board is vksim on a loopback subnet of this process, started once for
// the run; each scene scans for it on the interface thread first, so its
// workers open it without a scan of their own.
#include "scene_board.h"
#include "scenes.h"
#include "support/board_setup.h"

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

QString boardSubnet() { return vkt_test::ownSubnet(94); }

bool boardReady() {
    return sceneBoardReady(kSn, QStringLiteral("VK2410"), boardSubnet(),
                           "the PWM and analog scenes");
}

void typeText(QLineEdit *field, const QString &text) {
    field->setText(text);
    emit field->textEdited(text);
}

QWidget *pwmScene() {
    if (!boardReady()) return nullptr;
    auto *p = new PwmPanel(kSn);
    p->resize(1000, 640);
    new SceneSteps(p, {
                          {[p] { p->startButton()->click(); },
                           [p] { return p->state() == PwmPanel::State::Running; }},
                          {[p] { typeText(p->frequencyField(), QStringLiteral("2000")); }, nullptr},
                      });
    return p;
}

QWidget *adcScene() {
    if (!boardReady()) return nullptr;
    auto *p = new AdcPanel(kSn);
    p->resize(1180, 760);
    new SceneSteps(p, {
                          {[p] {
                               for (int c = 0; c < AdcPanel::kChannels; ++c) p->chip(c)->click();
                               p->startButton()->click();
                           },
                           [p] {
                               for (int c = 0; c < AdcPanel::kChannels; ++c)
                                   if (p->samples(c).size() < AdcSampleRing::kCapacity)
                                       return false;
                               return true;
                           }},
                      });
    return p;
}

QWidget *dacScene() {
    auto *p = new DacPanel(kSn, QStringLiteral("VK2410"));
    p->resize(1180, 760);
    return p;
}

QWidget *poweronPwmScene() {
    if (!boardReady()) return nullptr;
    auto *p = new PoweronPwmPanel(kSn);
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
const SceneRegistrar adc{
    {QStringLiteral("adc_panel_eight_channels"), adcScene, SceneSteps::finished}};
const SceneRegistrar dac{{QStringLiteral("dac_panel_preview"), dacScene, nullptr}};
const SceneRegistrar poweron{
    {QStringLiteral("poweron_pwm_panel"), poweronPwmScene, SceneSteps::finished}};

}  // namespace
