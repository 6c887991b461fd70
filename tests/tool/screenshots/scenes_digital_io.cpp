// The digital I/O panels: GPIO (16 pins idle; 32 pins running with a mixed
// "all" row; 80 pins on its last page), DIO (16 channels running with inputs
// high and mixed outputs; the 4-channel board preset from its power-on levels;
// 2 channels idle), power-on GPIO (80 pins with edits, 16 pins on older
// firmware), power-on DIO (16 and 2 outputs), and the IO voltage (as read, and
// for a board that cannot be reached).
//
// The boards are vksim on a loopback subnet of this process, started once for
// the run; each scene scans for them on the interface thread first, so the
// workers open them without a scan of their own.
#include "scene_board.h"
#include "scenes.h"
#include "support/board_setup.h"

#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "ffi/poweron.h"
#include "providers/settings_provider.h"
#include "widgets/common/pin_types.h"
#include "widgets/dio/dio_ui.h"
#include "widgets/gpio/gpio_ui.h"
#include "widgets/port_level/port_level_ui.h"
#include "widgets/poweron_io/poweron_dio_ui.h"
#include "widgets/poweron_io/poweron_gpio_ui.h"

#include <QLibrary>

#include <cstdio>

using namespace digital_io;

namespace {

// VK2410 (32 pins), VK2480 (80 pins), VK2716 (16 in / 16 out), VK2704 (4 / 4).
constexpr int kSn = 20250601;
// These offsets follow the order of the models in boardsReady: the first model is served as
// 20250601 and the fourth as 20250604. Reordering one list without the other pairs panels with the
// wrong board.
constexpr int kGpio32 = kSn;
constexpr int kGpio80 = kSn + 1;
constexpr int kDio16 = kSn + 2;
constexpr int kDio4 = kSn + 3;
// Lies outside the served range 20250601 to 20250604, so a scan of this subnet does not list it
// among these boards.
constexpr int kNoBoard = 20259998;

QString boardSubnet() { return vkt_test::ownSubnet(84); }

// Inputs that read high (pull-up) on the DIO board, and power-on levels
// for the 4-channel board's preset.
void prepareBoards() {
    // sceneBoardsReady calls this function only after its library check and a scan that found all
    // four boards, so symbols can be resolved and boards opened by number.
    QLibrary *lib = ffi::loadedLibrary();
    auto initPin = reinterpret_cast<int (*)(int32_t, int, int, int)>(lib->resolve("IO_InitPin"));
    try {
        ffi::deviceOpen(kDio16);
        for (int pin : {0, 1, 2, 5, 9, 12, 13}) initPin(kDio16, pin, 0, 1);
        ffi::deviceClose(kDio16);
        ffi::deviceOpen(kDio4);
        QList<ffi::SetIoStruct> pins;
        // The levels become high, low, high, high for pins 0 to 3. The dio4 scene shows them, and
        // the single low one makes the preset distinguishable from a uniform state.
        for (int pin = 0; pin < 4; ++pin)
            pins << ffi::SetIoStruct{pin, ffi::IoMode::output, ffi::IoPull::noPull,
                                     pin == 1 ? ffi::IoState::low : ffi::IoState::high};
        ffi::poweronSetIO(kDio4, pins);
        ffi::deviceClose(kDio4);
    } catch (const std::exception &e) {
        // A failure is only printed. sceneBoardsReady still marks the boards as prepared, so the
        // scenes go on with whatever was set up and this is not tried again.
        std::fprintf(stderr, "preparing the digital I/O boards: %s\n", e.what());
    }
}

bool boardsReady() {
    return sceneBoardsReady(kSn,
                            {QStringLiteral("VK2410"), QStringLiteral("VK2480"),
                             QStringLiteral("VK2716"), QStringLiteral("VK2704")},
                            boardSubnet(), "the digital I/O scenes", prepareBoards);
}

// Returns the concrete panel type, so callers can size a new panel and go on calling its own
// methods.
template <class Panel>
Panel *sized(Panel *panel, int w = 1000, int h = 640) {
    panel->resize(w, h);
    return panel;
}

// A panel that is started once it exists and ready when it has shown levels.
GpioPanel *runningGpio(int sn, int pins, const std::function<void(GpioPanel *)> &edit) {
    // Without boards no panel is built, and the null result becomes the scene's widget.
    if (!boardsReady()) return nullptr;
    auto *panel = sized(new GpioPanel(sn, pins));
    edit(panel);
    // The count is kept as a dynamic property because the readiness check receives just a QWidget.
    // It is reset and connected before the run button is pressed, so the first arrival is counted
    // as well.
    panel->setProperty("levels", 0);
    QObject::connect(panel, &GpioPanel::levelsArrived, panel, [panel] {
        panel->setProperty("levels", panel->property("levels").toInt() + 1);
    });
    panel->pressRunButton();
    return panel;
}

// Three arrivals are required, so the capture does not show the panel straight after its start. A
// widget without the property counts as 0 and is not ready.
bool levelsShown(QWidget *w) { return w->property("levels").toInt() >= 3; }

// Needs no simulated board: the panel is never started here, and the null check means ready once
// shown.
const SceneRegistrar gpio16{{QStringLiteral("digital_io_gpio16_idle"),
                             [] { return sized(new GpioPanel(kNoBoard, 16)); }, nullptr}};

const SceneRegistrar gpio32{{QStringLiteral("digital_io_gpio32_running"),
                             [] {
                                 return runningGpio(kGpio32, 32, [](GpioPanel *p) {
                                     // The mode change comes first, so pins 8, 10, 11 and 14 are
                                     // outputs by the time they are set high. Setting only some of
                                     // them gives the mixed row.
                                     p->changeBlockMode(8, PinMode::output);
                                     for (int pin : {8, 10, 11, 14}) p->changePinState(pin, true);
                                     p->changePinPullMode(3, PullMode::down);
                                     p->changePinPullMode(6, PullMode::none);
                                 });
                             },
                             levelsShown}};

const SceneRegistrar gpio80{{QStringLiteral("digital_io_gpio80_last_page"),
                             [] {
                                 return runningGpio(kGpio80, 80, [](GpioPanel *p) {
                                     // Pages count from 0. The 80 pins fill five pages of 16, so
                                     // page 4 holds pins 64 to 79, and the edits below stay in
                                     // that range to be visible.
                                     p->setPage(4);
                                     for (int pin : {64, 65, 66, 67})
                                         p->changePinMode(pin, PinMode::output);
                                     // Follows the mode changes, so pins 64 to 67 are already
                                     // outputs when the block's state is set.
                                     p->changeBlockState(64, true);
                                     for (int pin = 72; pin < 80; ++pin)
                                         p->changePinMode(pin, PinMode::output);
                                 });
                             },
                             levelsShown}};

const SceneRegistrar dio16{{QStringLiteral("digital_io_dio16_running"),
                            [] {
                                // The cast gives both return statements the same type, which the
                                // lambda's deduced return type requires.
                                if (!boardsReady()) return static_cast<DioPanel *>(nullptr);
                                auto *p = sized(new DioPanel(kDio16, 16));
                                // Switches off only part of the outputs before the run starts, so
                                // the picture shows both states.
                                for (int ch : {1, 4, 6}) p->changeOutput(ch, false);
                                p->changeOutputs(8, 8, false);
                                p->setProperty("inputs", 0);
                                // Connected before the start so that the first arrival is seen. A
                                // flag is enough here, since one set of inputs makes the scene
                                // ready.
                                QObject::connect(p, &DioPanel::inputsArrived, p,
                                                 [p] { p->setProperty("inputs", 1); });
                                p->pressRunButton();
                                return p;
                            },
                            [](QWidget *w) { return w->property("inputs").toInt() > 0; }}};

const SceneRegistrar dio4{
    {QStringLiteral("digital_io_dio4_preset"),
     [] {
         // Besides finding the board, this call has prepareBoards store the power-on levels that
         // the panel takes as its preset, so it must come before the panel is built.
         if (!boardsReady()) return static_cast<DioPanel *>(nullptr);
         return sized(new DioPanel(kDio4, 4), 900, 520);
     },
     [](QWidget *w) { return !static_cast<DioPanel *>(w)->isPresetPending(); }}};

const SceneRegistrar dio2{{QStringLiteral("digital_io_dio2_idle"),
                           [] { return sized(new DioPanel(kNoBoard, 2), 800, 480); }, nullptr}};

const SceneRegistrar poweron80{{QStringLiteral("digital_io_poweron_gpio80"),
                                [] {
                                    // The version argument corresponds to the 4.7.1 that vksim is
                                    // started with: 04, 07, then 0001 in the lower half. This
                                    // scene does not call boardsReady and is captured once shown.
                                    auto *p = sized(new PoweronGpioPanel(kGpio80, 0x04070001, 80));
                                    // With 16 pins to a page, page 1 covers pins 16 to 31, which
                                    // includes each pin edited below.
                                    p->setPage(1);
                                    p->changeBlockMode(16, PinMode::output);
                                    p->changePinState(17, true);
                                    p->changePinState(20, true);
                                    p->changePinPullMode(26, PullMode::down);
                                    p->changePinMode(27, PinMode::output);
                                    return p;
                                },
                                nullptr}};

const SceneRegistrar poweron16legacy{
    {QStringLiteral("digital_io_poweron_gpio16_older_firmware"),
     [] { return sized(new PoweronGpioPanel(kGpio32, 0x0305FFFF, 16)); }, nullptr}};

const SceneRegistrar poweronDio16{{QStringLiteral("digital_io_poweron_dio16"),
                                   [] {
                                       auto *p = sized(new PoweronDioPanel(kDio16, 0x04070001, 16),
                                                       1000, 520);
                                       // Turns off some outputs and leaves others as the panel
                                       // starts them, so both states appear.
                                       p->changeOutput(2, false);
                                       p->changeOutputs(8, 8, false);
                                       return p;
                                   },
                                   nullptr}};

const SceneRegistrar poweronDio2{
    {QStringLiteral("digital_io_poweron_dio2"),
     [] { return sized(new PoweronDioPanel(kDio4, 0x04070001, 2), 800, 400); }, nullptr}};

const SceneRegistrar portLevel{
    {QStringLiteral("digital_io_port_level"),
     [] {
         // The board must be known to the library before the panel exists, as readiness here means
         // that no operation is running any more.
         if (!boardsReady()) return static_cast<PortLevelPanel *>(nullptr);
         return sized(new PortLevelPanel(kGpio32), 800, 420);
     },
     [](QWidget *w) { return static_cast<PortLevelPanel *>(w)->runningOperation().isEmpty(); }}};

const SceneRegistrar portLevelError{
    {QStringLiteral("digital_io_port_level_unreachable"),
     [] {
         // Called although the panel's board is not served: it loads the library and selects the
         // subnet, so what remains to fail is reaching the board itself.
         if (!boardsReady()) return static_cast<PortLevelPanel *>(nullptr);
         return sized(new PortLevelPanel(kNoBoard), 800, 420);
     },
     [](QWidget *w) { return static_cast<PortLevelPanel *>(w)->runningOperation().isEmpty(); }}};

}  // namespace
