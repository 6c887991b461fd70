// What a screen reader says for the fields of every panel and dialog: no two
// fields of one screen may sound the same, in either language. A reader on
// Linux names a field by the label related to it when there is one, so two
// fields whose labels show the same text ("数据" in two cards) must have
// labels whose accessible names tell them apart.
//
// The panels are opened with no board behind them: their fields are all
// there before any board answers. Panels whose workers start at once try
// to find that board, and scans broadcast on every interface: the program
// runs inside the private test network.
#include "l10n/l10n.h"
#include "providers/settings_provider.h"
#include "services/device_info.h"
#include "support/board_setup.h"
#include "support/spoken_fields.h"
#include "utils/app_log.h"
#include "utils/dialogs.h"
#include "widgets/adc/adc_ui.h"
#include "widgets/busy_device/busy_device_tab.h"
#include "widgets/common/bus_panel_frame.h"
#include "widgets/common/iic_result_view.h"
#include "widgets/dac/dac_ui.h"
#include "widgets/device_info/device_info_tab.h"
#include "widgets/device_info/hardware_version_dialog.h"
#include "widgets/dio/dio_ui.h"
#include "widgets/eeprom/eeprom_save_format_dialog.h"
#include "widgets/eeprom/eeprom_ui.h"
#include "widgets/firmware/firmware_keys_dialog.h"
#include "widgets/firmware/firmware_ui.h"
#include "widgets/gpio/gpio_ui.h"
#include "widgets/iic/iic_ui.h"
#include "widgets/io_speed/io_speed_ui.h"
#include "widgets/link_uart/link_uart_ui.h"
#include "widgets/menu_bar/log_limit_dialog.h"
#include "widgets/menu_bar/scan_subnet_dialog.h"
#include "widgets/mipi_rffe/mipi_rffe_ui.h"
#include "widgets/mqtt/mqtt_ui.h"
#include "widgets/network_settings/network_settings_ui.h"
#include "widgets/port_level/port_level_ui.h"
#include "widgets/poweron_io/poweron_dio_ui.h"
#include "widgets/poweron_io/poweron_gpio_ui.h"
#include "widgets/poweron_pwm/poweron_pwm_ui.h"
#include "widgets/pwm/pwm_ui.h"
#include "widgets/sn_edit/sn_edit_ui.h"
#include "widgets/spi/spi_ui.h"
#include "widgets/test_panel/test_panel.h"
#include "widgets/uart/uart_ui.h"

#include "../sim/sim_netns.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

constexpr int kSn = 30734001;  // no board answers to it
constexpr std::int64_t kFirmware = 0x04070001;

DeviceInfo board(const QString &model) {
    DeviceInfo d;
    d.sn = kSn;
    d.deviceType = kDeviceTypeNetwork;
    d.model = model;
    d.firmwareVersion = QStringLiteral("4.7.1");
    d.firmwareVersionNumber = kFirmware;
    return d;
}

// Whether a screen has built what it shows after its start.
bool settled(QWidget *w) {
    if (auto *bus = qobject_cast<BusPanelFrame *>(w)) return !bus->isLoading();
    if (auto *dac = qobject_cast<DacPanel *>(w)) return dac->isLoaded();
    if (auto *cards = qobject_cast<TestPanel *>(w)) return !cards->isLoading();
    return true;
}

// One screen: how it is opened, whether it follows a change of language
// while open (the panels do; the dialogs are made anew each time they open),
// and whether it has fields at all (the information tabs show values only).
struct Screen {
    const char *name;
    std::function<QWidget *()> make;
    bool followsLanguage = true;
    bool hasFields = true;
};

const std::vector<Screen> &screens() {
    static const std::vector<Screen> all{
        {"adc", [] { return new AdcPanel(kSn); }},
        {"busy device", [] { return new BusyDevicePanel(board(QStringLiteral("VK2410"))); }, true,
         false},
        {"dac", [] { return new DacPanel(kSn, QStringLiteral("VK2410")); }},
        {"device info", [] { return new DeviceInfoPanel(kSn); }, true, false},
        {"dio", [] { return new DioPanel(kSn, 16); }},
        {"eeprom", [] { return new EepromPanel(kSn, QStringLiteral("VK2410")); }},
        {"firmware", [] { return new FirmwarePanel(kSn); }},
        {"gpio", [] { return new GpioPanel(kSn, 32); }},
        {"iic", [] { return new IicPanel(kSn, QStringLiteral("VK2410")); }},
        {"io speed", [] { return new IoSpeedPanel(kSn); }},
        {"link uart", [] { return new LinkUartPanel(kSn); }},
        {"mipi rffe", [] { return new MipiRffePanel(kSn); }},
        {"mqtt", [] { return new MqttSettingsPanel(kSn); }},
        {"network settings", [] { return new NetworkSettingsPanel(kSn, 0x04060000); }},
        {"network settings, older firmware",
         [] { return new NetworkSettingsPanel(kSn, 0x04050009); }},
        {"port level", [] { return new PortLevelPanel(kSn); }},
        {"power-on dio", [] { return new PoweronDioPanel(kSn, kFirmware, 16); }},
        {"power-on gpio", [] { return new PoweronGpioPanel(kSn, kFirmware, 32); }},
        {"power-on pwm", [] { return new PoweronPwmPanel(kSn); }},
        {"pwm", [] { return new PwmPanel(kSn); }},
        {"sn edit", [] { return new SnEditPanel(kSn); }},
        {"spi", [] { return new SpiPanel(kSn, QStringLiteral("VK2410")); }},
        {"test panel", [] { return new TestPanel(board(QStringLiteral("VK2410"))); }},
        {"uart", [] { return new UartPanel(kSn, QStringLiteral("VK2410")); }},
        {"eeprom save format", [] { return new EepromSaveFormatDialog; }, false},
        {"firmware keys", [] { return new FirmwareKeysDialog; }, false},
        {"hardware version", [] { return new HardwareVersionDialog; }, false},
        {"log limit", [] { return new LogLimitDialog; }, false},
        {"scan subnets", [] { return new ScanSubnetDialog; }, false},
    };
    return all;
}

void setLanguage(bool english) {
    l10n::AppLocalization::applyPreference(english ? l10n::LocalePreference::en
                                                   : l10n::LocalePreference::zh);
}

// Empty when no two fields of `w` sound the same; else the language and the
// fields that do.
QString sameFields(QWidget *w, bool english) {
    const QString same = vkt_test::sameSpokenFields(w);
    return same.isEmpty() ? same : QLatin1String(english ? "en: " : "zh: ") + same;
}

QStringList spoken(QWidget *w) {
    QStringList out;
    for (const vkt_test::SpokenField &f : vkt_test::spokenFields(w)) out << f.spoken;
    return out;
}

// Screen `s` opened in the current language, shown and settled, its result
// areas holding a result (they show their box and "清空" only then).
std::unique_ptr<QWidget> open(const Screen &s) {
    std::unique_ptr<QWidget> w(s.make());
    w->resize(1100, 760);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()) ||
        !QTest::qWaitFor([&] { return settled(w.get()); }, 30000))
        return nullptr;
    for (IicResultView *result : w->findChildren<IicResultView *>())
        result->setText(QStringLiteral("01 02"));
    return w;
}

}  // namespace

class TestSpokenFields : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool inTestNetwork_ = false;

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        AppLog::setDirectoryForTesting(dir_.path() + QStringLiteral("/logs"));
        Settings::instance().setDocumentsDirForTesting(dir_.path() + QStringLiteral("/docs"));
        Settings::instance().resetForTesting();
        QVERIFY(vkt_test::placeLibraryBesideProgram());
        inTestNetwork_ = vksim::in_private_test_network();
        dialogs::TestHooks quiet;
        quiet.message = [](dialogs::Kind, const QString &, const QString &) {};
        dialogs::setTestHooks(quiet);
    }
    void cleanup() { l10n::AppLocalization::applyPreference(l10n::LocalePreference::zh); }

    // Each screen opened in either language and, where it follows a change
    // of language, switched to the other one as the menu does: then it says
    // what it says when opened in that language.
    void everyFieldSoundsItsOwn_data() {
        QTest::addColumn<int>("screen");
        QTest::addColumn<bool>("english");
        for (int i = 0; i < int(screens().size()); ++i)
            for (const bool english : {false, true})
                QTest::addRow("%s, %s", screens()[size_t(i)].name, english ? "en" : "zh")
                    << i << english;
    }
    void everyFieldSoundsItsOwn() {
        if (!inTestNetwork_)
            QSKIP(
                "the panels' workers scan for their board: run inside the private test network "
                "(scripts/lib.sh run_in_netns)");
        QFETCH(int, screen);
        QFETCH(bool, english);
        const Screen &s = screens()[size_t(screen)];
        setLanguage(english);
        const std::unique_ptr<QWidget> w = open(s);
        QVERIFY(w);
        QCOMPARE(vkt_test::spokenFields(w.get()).isEmpty(), !s.hasFields);
        QString same = sameFields(w.get(), english);
        QVERIFY2(same.isEmpty(), qPrintable(same));
        for (const vkt_test::SpokenField &f : vkt_test::spokenFields(w.get()))
            QVERIFY2(!f.onlyItsValue,
                     qPrintable(f.what + QStringLiteral(" is called by its item")));
        if (!s.followsLanguage) return;
        setLanguage(!english);
        same = sameFields(w.get(), !english);
        QVERIFY2(same.isEmpty(), qPrintable(same));
        const std::unique_ptr<QWidget> fresh = open(s);
        QVERIFY(fresh);
        QCOMPARE(spoken(w.get()), spoken(fresh.get()));
    }

    // A field is called by what it holds, not by the unit shown after it.
    void theLogLimitIsCalledByItsName() {
        for (const bool english : {false, true}) {
            setLanguage(english);
            LogLimitDialog dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            const QStringList said = spoken(&dialog);
            QVERIFY2(
                said.contains(english ? QStringLiteral("Log limit") : QStringLiteral("日志上限")),
                qPrintable(said.join(QStringLiteral(" | "))));
            QVERIFY2(!said.contains(QStringLiteral("MB")),
                     qPrintable(said.join(QStringLiteral(" | "))));
        }
    }
};

QTEST_MAIN(TestSpokenFields)
#include "test_spoken_fields.moc"
