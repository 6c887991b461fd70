// The maintenance panels against simulated network boards: the IO speed test
// with both results, the link settings as read and after a failed read, the
// firmware panel (idle with its version, in the middle of writing, after a
// refused update with its message, and the package-key dialog), the network
// settings of both firmware generations, the MQTT settings as read, and the
// serial-number panel.
//
// The boards are vksim on a loopback subnet of this process, started once for
// the run; each scene scans for them on the interface thread first, so the
// workers open them without a scan of their own.
#include "scene_board.h"
#include "scenes.h"
#include "support/board_setup.h"

#include "ffi/device.h"
#include "ffi/libvelkorin.h"
#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "utils/dialogs.h"
#include "widgets/firmware/firmware_keys_dialog.h"
#include "widgets/firmware/firmware_ui.h"
#include "widgets/io_speed/io_speed_ui.h"
#include "widgets/link_uart/link_uart_ui.h"
#include "widgets/mqtt/mqtt_ui.h"
#include "widgets/network_settings/network_settings_ui.h"
#include "widgets/sn_edit/sn_edit_ui.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Two boards: a VK2410 (firmware 4.7.1) and a VK2490.
constexpr int kSn = 20250401;
constexpr int kAesSn = kSn + 1;
constexpr int kNoBoard = 20259999;

QString boardSubnet() { return vkt_test::ownSubnet(83); }

QString scratch() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vkt_screenshots_maint_XXXXXX"));
    return dir.path();
}

bool boardsReady() {
    return sceneBoardsReady(kSn, {QStringLiteral("VK2410"), QStringLiteral("VK2490")},
                            boardSubnet(), "the maintenance scenes");
}

QString packageFile(const QString &name, qsizetype size) {
    const QString path = scratch() + QLatin1Char('/') + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QByteArray(size, '\x42'));
    return path;
}

// A panel at the size of a tab.
template <class Panel>
Panel *sized(Panel *p, int w = 900, int h = 600) {
    p->resize(w, h);
    return p;
}

// Answers the panel's file dialog with `path` and keeps its messages; the
// hooks go when `owner` does.
void answerDialogs(QObject *owner, const QString &path, std::shared_ptr<QString> lastMessage) {
    dialogs::TestHooks hooks;
    hooks.openFile = [path](const QString &, const QString &) { return path; };
    hooks.message = [lastMessage](dialogs::Kind, const QString &, const QString &text) {
        *lastMessage = text;
    };
    dialogs::setTestHooks(hooks);
    QObject::connect(owner, &QObject::destroyed, [] { dialogs::setTestHooks({}); });
}

const SceneRegistrar ioSpeed{
    {QStringLiteral("maintenance_io_speed"),
     [] {
         if (!boardsReady()) return static_cast<QWidget *>(nullptr);
         auto *p = sized(new IoSpeedPanel(kSn));
         p->findChild<QLineEdit *>(QStringLiteral("ioSpeedCount"))->setText(QStringLiteral("200"));
         p->runTest(io_speed::Mode::Both);
         return static_cast<QWidget *>(p);
     },
     [](QWidget *w) {
         auto *p = static_cast<IoSpeedPanel *>(w);
         return !p->isRunning() && !p->readLine().isEmpty();
     }}};

const SceneRegistrar linkUart{{QStringLiteral("maintenance_link_uart"),
                               [] {
                                   if (!boardsReady()) return static_cast<QWidget *>(nullptr);
                                   return static_cast<QWidget *>(sized(new LinkUartPanel(kSn)));
                               },
                               [](QWidget *w) {
                                   auto *p = static_cast<LinkUartPanel *>(w);
                                   return !p->isRunning() && p->current().has_value();
                               }}};

// A board that is not there: the read's failure in the error colour.
const SceneRegistrar linkUartError{{QStringLiteral("maintenance_link_uart_error"),
                                    [] {
                                        if (!boardsReady()) return static_cast<QWidget *>(nullptr);
                                        return static_cast<QWidget *>(
                                            sized(new LinkUartPanel(kNoBoard)));
                                    },
                                    [](QWidget *w) {
                                        auto *p = static_cast<LinkUartPanel *>(w);
                                        return !p->isRunning() && !p->errorText().isEmpty();
                                    }}};

const SceneRegistrar firmware{{QStringLiteral("maintenance_firmware"),
                               [] {
                                   if (!boardsReady()) return static_cast<QWidget *>(nullptr);
                                   auto *p = sized(new FirmwarePanel(kSn));
                                   answerDialogs(
                                       p, packageFile(QStringLiteral("VK2410_app.bin"), 4096),
                                       std::make_shared<QString>());
                                   p->selectFirmwareFile();
                                   p->readFirmwareVersion();
                                   return static_cast<QWidget *>(p);
                               },
                               [](QWidget *w) {
                                   auto *p = static_cast<FirmwarePanel *>(w);
                                   return !p->isReadingVersion() && !p->versionText().isEmpty();
                               }}};

// In the middle of writing. The worker reads its package from a named pipe,
// which holds it at its first step for as long as the scene is shown; the
// panel meanwhile shows the write as the worker reports it. The pipe is fed
// when the scene goes, and the worker ends against a board that is not there.
class FirmwareUpdatingScene : public QWidget {
  public:
    FirmwareUpdatingScene() {
        resize(900, 600);
        auto *v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        const bool english = l10n::AppLocalization::code() == QStringLiteral("en");
        panel = new FirmwarePanel(kNoBoard + (english ? 1 : 0), this);
        v->addWidget(panel);
        const QString path = packageFile(
            english ? QStringLiteral("VK2410_app_en.bin") : QStringLiteral("VK2410_app.bin"), 16);
        answerDialogs(this, path, std::make_shared<QString>());
        panel->selectFirmwareFile();
        QFile::remove(path);
        pipe = path.toLocal8Bit();
        if (mkfifo(pipe.constData(), 0600) != 0) return;
        panel->writeFirmware();
    }
    ~FirmwareUpdatingScene() override {
        // A writer lets the worker's read end; it finds no board then.
        const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            const char package[16] = {};
            (void)!::write(fd, package, sizeof package);
            ::close(fd);
        }
        QFile::remove(QString::fromLocal8Bit(pipe));
    }
    bool settle() {
        if (!panel->isUpdating()) return false;
        if (!reported) {
            panel->handleUpdateReply({{QStringLiteral("progress"), 47}});
            panel->handleUpdateReply(
                {{QStringLiteral("message"), QStringLiteral("write app: 61440 / 131072bytes")}});
            reported = true;
        }
        // Once the progress area has grown.
        return panel->findChild<QWidget *>(QStringLiteral("firmwareProgressArea"))
                   ->maximumHeight() == FirmwarePanel::kProgressAreaHeight;
    }
    FirmwarePanel *panel = nullptr;
    QByteArray pipe;
    bool reported = false;
};

const SceneRegistrar firmwareUpdating{
    {QStringLiteral("maintenance_firmware_updating"),
     [] {
         if (!boardsReady()) return static_cast<QWidget *>(nullptr);
         return static_cast<QWidget *>(new FirmwareUpdatingScene);
     },
     [](QWidget *w) { return static_cast<FirmwareUpdatingScene *>(w)->settle(); }}};

// A refused update: the model in the file name is not the board's. The panel
// keeps its progress and last line; the message is shown beside it.
class FirmwareErrorScene : public QWidget {
  public:
    FirmwareErrorScene() {
        resize(900, 700);
        auto *v = new QVBoxLayout(this);
        panel = new FirmwarePanel(kSn, this);
        v->addWidget(panel);
        answerDialogs(this, packageFile(QStringLiteral("VK2760_app_enc.bin"), 4096), message);
        panel->selectFirmwareFile();
        panel->writeFirmware();
    }
    bool settle() {
        if (panel->isUpdating() || message->isEmpty()) return false;
        if (box == nullptr) {
            box = new QMessageBox(QMessageBox::Critical, l10n::tr("错误"), *message,
                                  QMessageBox::NoButton, this);
            box->setWindowFlags(Qt::Widget);
            box->setTextFormat(Qt::PlainText);
            box->addButton(l10n::tr("确定"), QMessageBox::AcceptRole);
            auto *v = static_cast<QVBoxLayout *>(layout());
            v->addWidget(box, 0, Qt::AlignHCenter);
            v->addStretch(1);
            box->show();
        }
        return true;
    }
    FirmwarePanel *panel = nullptr;
    QMessageBox *box = nullptr;
    std::shared_ptr<QString> message = std::make_shared<QString>();
};

const SceneRegistrar firmwareError{
    {QStringLiteral("maintenance_firmware_error"),
     [] {
         if (!boardsReady()) return static_cast<QWidget *>(nullptr);
         return static_cast<QWidget *>(new FirmwareErrorScene);
     },
     [](QWidget *w) { return static_cast<FirmwareErrorScene *>(w)->settle(); }}};

const SceneRegistrar firmwareKeys{
    {QStringLiteral("maintenance_firmware_keys"),
     [] {
         firmware_keys::setFirmwareKeysDirForTesting(scratch() + QStringLiteral("/keys"));
         firmware_keys::setFirmwareAesKey(QStringLiteral("000102030405060708090a0b0c0d0e0f"));
         auto *d = new FirmwareKeysDialog;
         d->transformField()->setText(QStringLiteral("xor:5A swap:0-7 swap:2-5"));
         return static_cast<QWidget *>(d);
     },
     nullptr}};

const SceneRegistrar network{{QStringLiteral("maintenance_network"),
                              [] {
                                  if (!boardsReady()) return static_cast<QWidget *>(nullptr);
                                  auto *p = sized(new NetworkSettingsPanel(kSn, 0x04070001));
                                  p->readNetConfig();
                                  return static_cast<QWidget *>(p);
                              },
                              [](QWidget *w) {
                                  auto *p = static_cast<NetworkSettingsPanel *>(w);
                                  return !p->isLoading() && p->fields().port == 502;
                              }}};

const SceneRegistrar networkLegacy{
    {QStringLiteral("maintenance_network_legacy"),
     [] { return static_cast<QWidget *>(sized(new NetworkSettingsPanel(kSn, 0x04050009))); },
     nullptr}};

const SceneRegistrar mqtt{{QStringLiteral("maintenance_mqtt"),
                           [] {
                               if (!boardsReady()) return static_cast<QWidget *>(nullptr);
                               auto *p = sized(new MqttSettingsPanel(kSn), 900, 700);
                               p->readMqttConfig();
                               return static_cast<QWidget *>(p);
                           },
                           [](QWidget *w) {
                               auto *p = static_cast<MqttSettingsPanel *>(w);
                               return !p->isLoading() && !p->fields().serverPort.isEmpty();
                           }}};

const SceneRegistrar snEdit{
    {QStringLiteral("maintenance_sn_edit"),
     [] { return static_cast<QWidget *>(sized(new SnEditPanel(kSn), 700, 300)); }, nullptr}};

}  // namespace
