// The I2C and EEPROM panels against a simulated network board, with data
// shown: the I2C panel after a scan, a write and two reads of the small
// EEPROM; the EEPROM panel after a text image was written to the chip and
// read back; and the I2C panel's view for a model without I2C options.
//
// The board is vksim on a loopback subnet of this process, started once for
// the run; each scene scans for it on the interface thread first, so its
// workers open it without a scan of their own.
#include "scene_board.h"
#include "scenes.h"
#include "support/board_setup.h"

#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "widgets/common/status_line.h"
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

QString boardSubnet() { return vkt_test::ownSubnet(82); }

bool boardReady() {
    return sceneBoardReady(kSn, QStringLiteral("VK2410"), boardSubnet(), "the I2C scenes");
}

QWidget *iicScene() {
    if (!boardReady()) return nullptr;
    auto *p = new IicPanel(kSn, QStringLiteral("VK2410"));
    p->resize(1180, 760);
    const auto idle = [p] { return !p->isLoading() && !p->isBusy(); };
    new SceneSteps(p, {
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
    if (!boardReady()) return nullptr;
    auto *p = new EepromPanel(kSn, QStringLiteral("VK2410"));
    p->resize(1280, 800);
    const auto idle = [p] { return !p->isLoading() && !p->isBusy(); };
    new SceneSteps(
        p, {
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
                    p->choose(QStringLiteral("EEPROM型号"),
                              QStringLiteral("24C02"));  // an empty image
                    p->readData();
                },
                idle},
           });
    return p;
}

QWidget *iicFailureScene() {
    auto *p = new IicPanel(kSn, QStringLiteral("VK2702"));
    p->resize(900, 600);
    return p;
}

const SceneRegistrar iic(Scene{QStringLiteral("iic_panel"), iicScene,
                               [](QWidget *w) { return SceneSteps::finished(w); }});
const SceneRegistrar eeprom(Scene{QStringLiteral("eeprom_panel"), eepromScene,
                                  [](QWidget *w) { return SceneSteps::finished(w); }});
const SceneRegistrar iicFailure(Scene{
    QStringLiteral("iic_load_failure"), iicFailureScene,
    [](QWidget *w) { return !static_cast<IicPanel *>(w)->isLoading(); }});

}  // namespace
