// Every file the tool saves, on a filesystem that is full: the old file stays
// byte for byte, no temporary file is left, and the failure is reported where
// that save reports failures. Then, with room again, the same save goes
// through.
#include "providers/settings_provider.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "utils/app_log.h"
#include "utils/whole_file.h"
#include "widgets/dac/dac_waveform_file.h"
#include "widgets/eeprom/eeprom_image_file.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <functional>

namespace {

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// 1,200 bytes of a settings file that loads.
QByteArray settingsText() {
    QByteArray text = R"({"locale": "en", "log_max_mb": 64, "note": ")";
    text += QByteArray(1200 - text.size() - 3, 'x');
    text += "\"}\n";
    return text;
}

}  // namespace

class TestFullDisk : public QObject {
    Q_OBJECT
    Settings &s() { return Settings::instance(); }

  private slots:
    void cleanup() {
        firmware_keys::setFirmwareKeysDirForTesting(QString());
        s().resetForTesting();
    }

    // One row a save path: what is there before, the save, and how the
    // failure shows. `save` returns what the path reports ("" for saved).
    void oldFileStaysAndTheFailureIsReported_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("settings") << "settings";
        QTest::newRow("settings that did not load") << "bad settings";
        QTest::newRow("firmware keys") << "keys";
        QTest::newRow("DAC waveform") << "dac";
        QTest::newRow("EEPROM image, 8 KiB binary") << "eeprom bin";
        QTest::newRow("EEPROM image, hex") << "eeprom hex";
    }
    void oldFileStaysAndTheFailureIsReported() {
        QFETCH(QString, kind);
        FullDisk disk;
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        QString target;
        QByteArray old;
        std::function<QString()> save;
        if (kind.endsWith("settings")) {
            s().setDocumentsDirForTesting(disk.path());
            AppLog::setDirectoryForTesting(disk.path() + "/logs");
            target = s().configPath();
            old = kind == "settings" ? settingsText() : QByteArray(R"({"locale": "en",})");
            writeFile(target, old);
            s().loadSettings();
            save = [this] {
                // Settings report a failed save as their debug line only.
                LogCapture log;
                s().setGpioOpenDrainEnabled(true);
                for (const QString &l : log.lines())
                    if (l.startsWith("保存设置失败: ")) return l;
                return QString();
            };
        } else if (kind == "keys") {
            firmware_keys::setFirmwareKeysDirForTesting(disk.path() + "/keys");
            target = firmware_keys::firmwareKeysFilePath();
            QCOMPARE(firmware_keys::setFirmwareAesKey("00112233445566778899aabbccddeeff"),
                     QString());
            old = readAll(target);
            save = [] { return firmware_keys::setFirmwareCtrNonce("0102030405060708090a0b0c"); };
        } else if (kind == "dac") {
            target = disk.path() + "/waveform.txt";
            old = "1, 2, 3";
            writeFile(target, old);
            QList<int> codes;
            for (int i = 0; i < 2000; ++i) codes << i;
            save = [target, codes] { return dac_file::saveWaveformFile(target, codes); };
        } else {
            const bool hex = kind == "eeprom hex";
            target = disk.path() + (hex ? "/image.hex" : "/image.bin");
            old = QByteArray(1200, '\x11');
            writeFile(target, old);
            const QByteArray image(8 * 1024, '\x42');
            const auto format = hex ? eeprom_file::Kind::Hex : eeprom_file::Kind::Binary;
            save = [target, image, format] { return eeprom_file::save(target, format, image); };
        }
        QVERIFY(disk.fill());
        const QStringList before = QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files);
        const QString why = save();
        QVERIFY2(!why.isEmpty(), "the save reported success on a full disk");
        QVERIFY2(why.contains("No space left on device"), qPrintable(why));
        QCOMPARE(readAll(target), old);
        // No half-written temporary file, and nothing moved aside.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files), before);
        if (kind == "keys") {
            QCOMPARE(firmware_keys::getFirmwareCtrNonce().state, firmware_keys::KeyState::Missing);
            QCOMPARE(firmware_keys::getFirmwareAesKey().state, firmware_keys::KeyState::Set);
        }

        // With room again the same save goes through; a settings file that
        // did not load is kept beside, whole.
        disk.release();
        const QString again = save();
        QVERIFY2(again.isEmpty(), qPrintable(again));
        QVERIFY(readAll(target) != old);
        if (kind == "bad settings") {
            QCOMPARE(readAll(target + ".bad"), old);
            QVERIFY(nlohmann::ordered_json::parse(
                        readAll(target).toStdString())["gpio_open_drain_enabled"]
                        .get<bool>());
        }
        if (kind == "keys")
            QCOMPARE(firmware_keys::getFirmwareCtrNonce().state, firmware_keys::KeyState::Set);
    }

    // The shared writer on its own: a write that the disk takes only in part
    // never replaces the file, whatever its size against Qt's buffer.
    void partialWritesNeverReplace_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("inside Qt's write buffer") << 1000;
        QTest::newRow("larger than the buffer") << 40 * 1024;
        QTest::newRow("larger than the disk") << 200 * 1024;
    }
    void partialWritesNeverReplace() {
        QFETCH(int, size);
        FullDisk disk;
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        const QString target = disk.path() + "/file";
        writeFile(target, "old");
        QVERIFY(disk.fill());
        QVERIFY(!whole_file::write(target, QByteArray(size, 'n')).isEmpty());
        QCOMPARE(readAll(target), QByteArray("old"));
        QCOMPARE(QDir(disk.path()).entryList(QDir::Files).size(), 2);  // the file and the filler
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "test_full_disk.moc"
