// The settings file: defaults, wrong types, order and unknown keys, clamping,
// subnet checks, and atomic saves.
#include "providers/settings_provider.h"
#include "support/log_capture.h"
#include "utils/app_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using nlohmann::ordered_json;

class TestSettings : public QObject {
    Q_OBJECT
    QTemporaryDir *dir_ = nullptr;

    Settings &s() { return Settings::instance(); }
    void writeSettings(const QByteArray &text) {
        QDir().mkpath(dir_->path() + "/config");
        QFile f(dir_->path() + "/config/settings.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QByteArray fileText() {
        QFile f(s().configPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

  private slots:
    void init() {
        dir_ = new QTemporaryDir;
        s().setDocumentsDirForTesting(dir_->path());
        s().resetForTesting();
        AppLog::setDirectoryForTesting(dir_->path() + "/logs");
    }
    void cleanup() { delete dir_; }

    void defaultsWithoutAFileWriteNothing() {
        s().loadSettings();
        QCOMPARE(s().getGpioOpenDrainEnabled(), false);
        QCOMPARE(s().getLogEnabled(), true);
        QCOMPARE(s().getLocalePreference(), l10n::LocalePreference::system);
        QCOMPARE(s().getLogMaxMb(), 128);
        QCOMPARE(s().getScanSubnets(), QStringList{});
        QVERIFY(!QFile::exists(s().configPath()));
    }

    void partialFileReadsDefaultsForTheRest() {
        writeSettings(R"({"locale": "en"})");
        s().loadSettings();
        QCOMPARE(s().getLocalePreference(), l10n::LocalePreference::en);
        QCOMPARE(s().getLogEnabled(), true);
        QCOMPARE(s().getGpioOpenDrainEnabled(), false);
        QCOMPARE(s().getLogMaxMb(), 128);
    }

    void logLimit_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("mb");
        QTest::newRow("0") << QByteArray("0") << 1;
        QTest::newRow("99999") << QByteArray("99999") << 10240;
        QTest::newRow("12.9") << QByteArray("12.9") << 12;
        QTest::newRow("text") << QByteArray("\"50\"") << 128;
        QTest::newRow("huge unsigned") << QByteArray("18446744073709551615") << 10240;
        QTest::newRow("huge float") << QByteArray("1e300") << 10240;
        QTest::newRow("huge negative") << QByteArray("-1e300") << 1;
        QTest::newRow("min int64") << QByteArray("-9223372036854775808") << 1;
        QTest::newRow("null") << QByteArray("null") << 128;
    }
    void logLimit() {
        QFETCH(QByteArray, value);
        QFETCH(int, mb);
        writeSettings("{\"log_max_mb\": " + value + "}");
        s().loadSettings();
        QCOMPARE(s().getLogMaxMb(), mb);
    }

    void wrongTypesReadAsDefaults() {
        writeSettings(
            R"({"locale": 5, "log_enabled": "no", "gpio_open_drain_enabled": 1, "scan_subnets": "10.0.0"})");
        s().loadSettings();
        QCOMPARE(s().getLocalePreference(), l10n::LocalePreference::system);
        QCOMPARE(s().getLogEnabled(), true);
        QCOMPARE(s().getGpioOpenDrainEnabled(), false);
        QCOMPARE(s().getScanSubnets(), QStringList{});
    }

    void badJsonKeepsTheMapAndTheNextSaveRewritesIt() {
        writeSettings("{ not json");
        LogCapture log;
        s().loadSettings();
        QVERIFY(log.contains("加载设置失败: "));
        QCOMPARE(s().getLogMaxMb(), 128);
        writeSettings("[1, 2]");
        s().loadSettings();
        QCOMPARE(s().getLocalePreference(), l10n::LocalePreference::system);
        s().setLogMaxMb(7);
        const ordered_json saved = ordered_json::parse(fileText().toStdString());
        QVERIFY(saved.is_object());
        QCOMPARE(saved["log_max_mb"].get<int>(), 7);
    }

    // A file that does not load is never written over: the first save keeps
    // it beside as the first free name ("settings.json.bad" is an older
    // copy here, so "settings.json.bad.2": no kept copy is ever replaced)
    // and says so once, naming both files. Only a regular file of at most 1 MiB is read:
    // a FIFO in its place once kept the start-up waiting for good, a link to
    // /dev/zero grew the process without end.
    void unreadableFileIsKeptBeside_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("why");
        const QByteArray good = R"({"locale": "en", "scan_subnets": ["10.0.0"], "mine": 1})";
        QTest::newRow("trailing comma")
            << "file" << QByteArray(good).insert(good.size() - 1, ",") << "parse error";
        QTest::newRow("1e400") << "file" << QByteArray(R"({"locale": "en", "log_max_mb": 1e400})")
                               << "number overflow";
        QTest::newRow("top-level array") << "file"
                                         << "[" + good + "]"
                                         << "the file does not hold a JSON object";
        QByteArray big = good;
        big.append(QByteArray((1024 * 1024) + 1 - big.size(), ' '));
        QTest::newRow("over 1 MiB") << "file" << big << "the file is larger than 1048576 bytes";
        QTest::newRow("link to /dev/zero")
            << "link" << QByteArray("/dev/zero") << "the file is not a regular file";
        QTest::newRow("FIFO") << "fifo" << QByteArray() << "the file is not a regular file";
    }
    void unreadableFileIsKeptBeside() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        const QString path = s().configPath();
        const QString older = path + ".bad";
        const QString kept = path + ".bad.2";
        QCOMPARE(s().keptCopyPath(2), kept);
        QDir().mkpath(dir_->path() + "/config");
        {
            QFile o(older);
            QVERIFY(o.open(QIODevice::WriteOnly));
            o.write("an older one");
        }
        if (kind == "file")
            writeSettings(content);
        else if (kind == "link")
            QVERIFY(QFile::link(QString::fromLatin1(content), path));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

        LogCapture log;
        s().loadSettings();
        QVERIFY2(log.contains("加载设置失败: ") && log.contains(why),
                 qPrintable(log.lines().join('\n')));
        QCOMPARE(s().getLocalePreference(), l10n::LocalePreference::system);

        s().setLogMaxMb(7);
        const QString told = QString("设置文件 %1 无法读取：").arg(QDir::toNativeSeparators(path));
        const QString keptAs = QString("原文件已另存为 %1，").arg(QDir::toNativeSeparators(kept));
        QStringList notes;
        for (const QString &l : log.lines())
            if (l.contains(told)) notes << l;
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes[0].contains(keptAs) && notes[0].contains(why), qPrintable(notes[0]));
        QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        const ordered_json saved = ordered_json::parse(fileText().toStdString());
        QCOMPARE(saved["log_max_mb"].get<int>(), 7);
        const QFileInfo keptInfo(kept);
        if (kind == "file") {
            QFile f(kept);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll() == content);
        } else if (kind == "link") {
            QCOMPARE(keptInfo.symLinkTarget(), QString::fromLatin1(content));
        } else {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(kept).constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
        }

        // Told once: later saves write the file and say nothing more.
        s().setLogMaxMb(8);
        int after = 0;
        for (const QString &l : log.lines()) after += l.contains(told);
        QCOMPARE(after, 1);
        QCOMPARE(ordered_json::parse(fileText().toStdString())["log_max_mb"].get<int>(), 8);
        if (kind == "file") {
            QFile f(kept);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll() == content);
        }
        QFile olderFile(older);
        QVERIFY(olderFile.open(QIODevice::ReadOnly));
        QCOMPARE(olderFile.readAll(), QByteArray("an older one"));
    }

    // A typo after a typo: each file that fails is kept under a name of its
    // own, and the message names the one just kept.
    void everyFailedFileIsKept() {
        QList<QByteArray> kept;
        for (int n = 1; n <= 3; ++n) {
            const QByteArray broken = "{\"locale\": \"en\" typo " + QByteArray::number(n) + "}";
            writeSettings(broken);
            s().resetForTesting();  // a new start
            s().loadSettings();
            LogCapture log;
            QVERIFY(s().saveSettings());
            const QString name = QDir::toNativeSeparators(s().keptCopyPath(n));
            QVERIFY2(log.contains(QString("原文件已另存为 %1，").arg(name)),
                     qPrintable(log.lines().join('\n')));
            kept << broken;
        }
        for (int n = 1; n <= 3; ++n) {
            QFile f(s().keptCopyPath(n));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), kept[n - 1]);
        }
        QVERIFY(ordered_json::parse(fileText().toStdString()).is_object());
    }

    // Two instances started on one file that does not load: the first save
    // keeps it and writes a new file; the second instance's save finds
    // another file in its place, keeps nothing (the original stays kept)
    // and says nothing of keeping. Here this process is the second instance,
    // and the first one's save is done by hand as the tool does it.
    void secondInstanceNeverKeepsTheFirstOnesFile() {
        const QByteArray original = R"({"locale": "en", "mine": 1,})";
        writeSettings(original);
        s().loadSettings();
        const QString path = s().configPath();
        // The first instance: the original gets a second name, a new file
        // is renamed over the settings file.
        QCOMPARE(::link(QFile::encodeName(path).constData(),
                        QFile::encodeName(s().keptBadPath()).constData()),
                 0);
        {
            QFile n(path + ".new");
            QVERIFY(n.open(QIODevice::WriteOnly));
            n.write("{\"locale\": \"zh\"}\n");
        }
        QVERIFY(::rename(QFile::encodeName(path + ".new").constData(),
                         QFile::encodeName(path).constData()) == 0);

        LogCapture log;
        QVERIFY(s().saveSettings());
        QVERIFY(!log.contains("原文件已另存为"));
        QFile kept(s().keptBadPath());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), original);
        QVERIFY(!QFileInfo::exists(s().keptCopyPath(2)));
        QCOMPARE(ordered_json::parse(fileText().toStdString())["locale"].get<std::string>(),
                 std::string("system"));
    }

    // The writer never writes what the next start refuses: a map whose text
    // is over the reader's limit is not saved, and the old file stays.
    void aSaveTheNextStartWouldRefuseLeavesTheFile() {
        // 80,000 keys: under the limit as written compactly, over it indented.
        QByteArray text = R"({"locale": "en")";
        for (int i = 0; i < 80000; ++i) text += ",\"k" + QByteArray::number(i) + "\":0";
        text += "}";
        QVERIFY(text.size() <= Settings::kMaxFileBytes);
        writeSettings(text);
        s().loadSettings();
        QCOMPARE(s().map().size(), std::size_t(80001));
        LogCapture log;
        QVERIFY(!s().saveSettings());
        QVERIFY2(log.contains("保存设置失败: ") && log.contains("1048576"),
                 qPrintable(log.lines().join('\n')));
        QCOMPARE(fileText(), text);
        s().resetForTesting();
        s().loadSettings();
        QCOMPARE(s().getLocalePreference(), l10n::LocalePreference::en);
    }

    // Keys are read in one pass: many keys keep their order, a key given
    // twice keeps its first place and its last value (inside nested objects
    // too).
    void manyKeysAndRepeatedKeys() {
        QByteArray text = R"({"b": 1, "a": {"x": 1, "y": 2, "x": 3}, "b": 2)";
        // 70,000 keys: as many as fit in the file's size limit.
        for (int i = 0; i < 70000; ++i) text += ", \"k" + QByteArray::number(i) + "\": 0";
        text += "}";
        writeSettings(text);
        s().loadSettings();
        const ordered_json &m = s().map();
        QCOMPARE(m.size(), std::size_t(70002));
        std::vector<std::string> keys;
        for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
        QCOMPARE(keys[0], std::string("b"));
        QCOMPARE(keys[1], std::string("a"));
        QCOMPARE(keys[2], std::string("k0"));
        QCOMPARE(keys.back(), std::string("k69999"));
        QCOMPARE(m["b"].get<int>(), 2);
        QCOMPARE(m["a"].dump(), std::string(R"({"x":3,"y":2})"));
        QCOMPARE(m["k4711"].get<int>(), 0);
        s().setLogEnabled(false);
        // Read back as start-up reads it.
        s().resetForTesting();
        s().loadSettings();
        QCOMPARE(s().map().size(), std::size_t(70003));
        QCOMPARE(s().map().back().get<bool>(), false);  // "log_enabled", the new key, last
        QCOMPARE(s().map()["k69999"].get<int>(), 0);
        QVERIFY(!QFile::exists(s().configPath() + ".bad"));
    }

    // A hand-edited or damaged file nested thousands of levels deep once
    // loaded fine and then brought the tool down at its next save (writing
    // the map walks it level by level on the stack). Such a file is refused
    // like bad JSON; a file nested up to the limit still loads and saves.
    void nestingDepth_data() {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("loads");
        QTest::newRow("at the limit") << Settings::kMaxNesting - 1 << true;
        QTest::newRow("one level deeper") << Settings::kMaxNesting << false;
        QTest::newRow("very deep") << 300000 << false;
    }
    void nestingDepth() {
        QFETCH(int, depth);
        QFETCH(bool, loads);
        // {"locale": "en", "deep": [[...]]} with the innermost array `depth` levels down.
        const qsizetype arrays = depth;
        writeSettings(R"({"locale": "en", "deep": )" + QByteArray(arrays, '[') +
                      QByteArray(arrays, ']') + "}");
        LogCapture log;
        s().loadSettings();
        QCOMPARE(log.contains("加载设置失败: "), !loads);
        QCOMPARE(s().getLocalePreference(),
                 loads ? l10n::LocalePreference::en : l10n::LocalePreference::system);
        QCOMPARE(s().map().contains("deep"), loads);
        s().setLogEnabled(false);  // a save of the whole map
        const ordered_json saved = ordered_json::parse(fileText().toStdString());
        QCOMPARE(saved["log_enabled"].get<bool>(), false);
        QCOMPARE(saved.contains("deep"), loads);
    }

    void orderAndUnknownKeysSurviveASave() {
        writeSettings(R"({"zeta": {"nested": [1, 2]}, "locale": "zh", "alpha": "kept"})");
        s().loadSettings();
        s().setScanSubnets({"192.168.2"});
        const ordered_json saved = ordered_json::parse(fileText().toStdString());
        std::vector<std::string> keys;
        for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
        QCOMPARE(keys, (std::vector<std::string>{"zeta", "locale", "alpha", "scan_subnets"}));
        QCOMPARE(saved["zeta"]["nested"][1].get<int>(), 2);
        QVERIFY(fileText().contains("\n  \"locale\": \"zh\""));  // two-space indentation
        // Nothing but the finished file is left behind.
        QCOMPARE(QDir(dir_->path() + "/config").entryList(QDir::Files),
                 QStringList{"settings.json"});
    }

    void subnetsAreTrimmedAndChecked() {
        writeSettings(
            R"({"scan_subnets": [" 192.168.2 ", "", "10.0.0.5", 7, "1.2.3.4.5", "192.168.0x1", "192.168.2.255",
                          "1.2.3", "1.2.3", "a.b.c", "10.1.2", "10.1.3", "10.1.4", "10.1.5", "10.1.6", "10.1.7"]})");
        s().loadSettings();
        // More than eight stay in use; the invalid ones are dropped.
        QCOMPARE(s().getScanSubnets(),
                 (QStringList{"192.168.2", "10.0.0.5", "1.2.3", "1.2.3", "10.1.2", "10.1.3",
                              "10.1.4", "10.1.5", "10.1.6", "10.1.7"}));
    }

    void validateSubnet_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("three parts") << "192.168.2" << true;
        QTest::newRow("host") << "192.168.2.50" << true;
        QTest::newRow("zeros") << "10.0.0.0" << true;
        QTest::newRow("padded") << "  10.0.0  " << true;
        QTest::newRow("two parts") << "192.168" << false;
        QTest::newRow("broadcast host") << "192.168.2.255" << false;
        QTest::newRow("256") << "192.168.2.256" << false;
        QTest::newRow("letters") << "a.b.c" << false;
        QTest::newRow("five parts") << "1.2.3.4.5" << false;
        QTest::newRow("hex") << "0x1.2.3" << false;
        QTest::newRow("sign") << "+1.2.3" << false;
        QTest::newRow("four digits") << "0192.168.2" << false;
        QTest::newRow("inner blank") << "192. 168.2" << false;
        QTest::newRow("empty part") << "192..2" << false;
        QTest::newRow("separator injection") << "1.2.3,4.5.6" << false;
    }
    void validateSubnet() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(Settings::validateScanSubnet(text).isEmpty(), valid);
    }

    void listenersAreToldInOrderAndRemovable() {
        QStringList calls;
        const int a = s().addSettingsChangeListener([&] { calls << "a"; });
        s().addSettingsChangeListener([&] { calls << "b"; });
        s().setGpioOpenDrainEnabled(true);
        s().removeSettingsChangeListener(a);
        s().setGpioOpenDrainEnabled(false);
        QCOMPARE(calls, (QStringList{"a", "b", "b"}));
        QCOMPARE(s().getGpioOpenDrainEnabled(), false);
    }

    void logLimitReachesTheLog() {
        s().setLogMaxMb(99999);
        QCOMPARE(s().getLogMaxMb(), 10240);
        QCOMPARE(AppLog::maxBytes(), qint64(10240) * 1048576);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
