// The settings file: defaults, wrong types, order and unknown keys, clamping,
// subnet checks, and atomic saves.
#include "providers/settings_provider.h"
#include "support/log_capture.h"
#include "utils/app_log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    static QByteArray readFile(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Another file put at `path` as a save puts it there: renamed over it.
    static void writeOther(const QString &path, const QByteArray &text) {
        {
            QFile n(path + ".new");
            QVERIFY(n.open(QIODevice::WriteOnly | QIODevice::Truncate));
            n.write(text);
        }
        QCOMPARE(::rename(QFile::encodeName(path + ".new").constData(),
                          QFile::encodeName(path).constData()),
                 0);
    }
    static inline const QByteArray firstInstances = "{\n  \"locale\": \"zh\"\n}\n";
    // The first instance's save of its defaults: the file that failed gets a
    // second name, and a new file is renamed over the settings file.
    void firstInstanceSaves(const QString &path) {
        QCOMPARE(::link(QFile::encodeName(path).constData(),
                        QFile::encodeName(s().keptBadPath()).constData()),
                 0);
        writeOther(path, firstInstances);
    }
    // The notes of kept files in the log, each cut to its first line and
    // the name it gives the kept copy.
    QString failedNote(const QString &kept) {
        return QString("设置文件 %1 无法读取：|原文件已另存为 %2，")
            .arg(QDir::toNativeSeparators(s().configPath()), QDir::toNativeSeparators(kept));
    }
    QString changedNote(const QString &kept) {
        return QString(
                   "设置文件 %1 在启动后被更改过（启动时它无法读取，工具一直使用默认设置）。|"
                   "更改后的文件已另存为 %2，")
            .arg(QDir::toNativeSeparators(s().configPath()), QDir::toNativeSeparators(kept));
    }
    QStringList notes(const LogCapture &log) {
        static const QRegularExpression failed(
            "^(设置文件 .* 无法读取：).*\n(原文件已另存为 .*，)");
        static const QRegularExpression changed(
            "^(设置文件 .*（启动时它无法读取，工具一直使用默认设置）。)\n(更改后的文件已另存为 "
            ".*，)");
        QStringList out;
        for (const QString &l : log.lines())
            for (const QRegularExpression *re : {&failed, &changed})
                if (const auto m = re->match(l); m.hasMatch())
                    out << m.captured(1) + "|" + m.captured(2);
        return out;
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
    // that file in its place, a file it has neither read nor written, and
    // keeps it too, saying that it changed. Here this process is the second
    // instance, and the first one's save is done by hand as the tool does it.
    void secondInstanceKeepsTheFirstOnesFileToo() {
        const QByteArray original = R"({"locale": "en", "mine": 1,})";
        writeSettings(original);
        s().loadSettings();
        const QString path = s().configPath();
        firstInstanceSaves(path);

        LogCapture log;
        QVERIFY(s().saveSettings());
        QVERIFY2(notes(log) == QStringList{changedNote(s().keptCopyPath(2))},
                 qPrintable(log.lines().join('\n')));
        QCOMPARE(readFile(s().keptBadPath()), original);
        QCOMPARE(readFile(s().keptCopyPath(2)), firstInstances);
        QCOMPARE(ordered_json::parse(fileText().toStdString())["locale"].get<std::string>(),
                 std::string("system"));
    }

    // While the tool runs on defaults after a failed load, whatever is at
    // the path when it saves is kept first, unless it is the file the tool
    // itself wrote, unchanged; the note says which file was kept and why.
    // Fixing the file by hand (in place or by putting another in its place)
    // once lost the fix to the tool's defaults, with no copy and no word.
    void onDefaultsNoFileTheToolHasNotReadIsWrittenOver_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("why");  // "failed", "changed" or "" (nothing kept)
        QTest::newRow("left as it was") << "none"
                                        << "failed";
        QTest::newRow("fixed in place") << "edit"
                                        << "changed";
        QTest::newRow("moved away, a fixed one put there") << "replace"
                                                           << "changed";
        QTest::newRow("removed") << "remove"
                                 << "";
    }
    void onDefaultsNoFileTheToolHasNotReadIsWrittenOver() {
        QFETCH(QString, meanwhile);
        QFETCH(QString, why);
        const QString path = s().configPath();
        const QByteArray broken = R"({"locale": "en",,})";
        const QByteArray fixed = R"({"locale": "en", "log_max_mb": 64})";
        writeSettings(broken);
        s().loadSettings();
        if (meanwhile == "edit") {
            writeSettings(fixed);  // the same file, rewritten
        } else if (meanwhile == "replace") {
            QVERIFY(QFile::rename(path, path + ".mine"));
            writeOther(path, fixed);
        } else if (meanwhile == "remove") {
            QVERIFY(QFile::remove(path));
        }

        LogCapture log;
        s().setGpioOpenDrainEnabled(true);
        QStringList expected;
        if (why == "failed") expected << failedNote(s().keptBadPath());
        if (why == "changed") expected << changedNote(s().keptBadPath());
        QVERIFY2(notes(log) == expected, qPrintable(log.lines().join('\n')));
        if (why == "failed") QCOMPARE(readFile(s().keptBadPath()), broken);
        if (why == "changed") QCOMPARE(readFile(s().keptBadPath()), fixed);
        if (why.isEmpty()) QVERIFY(!QFileInfo::exists(s().keptBadPath()));
        if (meanwhile == "replace") QCOMPARE(readFile(path + ".mine"), broken);
        QCOMPARE(ordered_json::parse(fileText().toStdString())["gpio_open_drain_enabled"],
                 ordered_json(true));

        // The tool's own file, as it wrote it, is simply replaced.
        s().setLogEnabled(false);
        QCOMPARE(notes(log), expected);
        QVERIFY(!QFileInfo::exists(s().keptCopyPath(2)));
        // Changed by hand since: kept in turn.
        const QByteArray byHand = R"({"locale": "zh", "edited": "by hand"})";
        writeSettings(byHand);
        s().setLogMaxMb(9);
        expected << changedNote(s().keptCopyPath(why.isEmpty() ? 1 : 2));
        QCOMPARE(notes(log), expected);
        QCOMPARE(readFile(s().keptCopyPath(why.isEmpty() ? 1 : 2)), byHand);
        const ordered_json saved = ordered_json::parse(fileText().toStdString());
        QCOMPARE(saved["log_max_mb"], ordered_json(9));
        QCOMPARE(saved["log_enabled"], ordered_json(false));
    }

    // A file that loaded is the tool's to replace: a later change by hand
    // is saved over, as it always was, with nothing kept.
    void aFileThatLoadedIsReplacedAsBefore() {
        writeSettings(R"({"locale": "en"})");
        s().loadSettings();
        writeSettings(R"({"locale": "zh", "edited": "by hand"})");
        LogCapture log;
        s().setLogMaxMb(9);
        QVERIFY(notes(log).isEmpty());
        QVERIFY(!QFileInfo::exists(s().keptBadPath()));
        const ordered_json saved = ordered_json::parse(fileText().toStdString());
        QCOMPARE(saved["locale"], ordered_json("en"));
        QVERIFY(!saved.contains("edited"));
    }

    // The identity of the file that failed is the one read: a bad file put
    // in place of another just before the read is the one that failed, and
    // it is kept as such (it was once saved over without a copy).
    void theFailedFileIsTheOneRead() {
        const QString path = s().configPath();
        writeSettings(R"({"first": 1,})");
        const QByteArray second = R"([2])";
        s().setStepHookForTesting([&](Settings::Step step) {
            if (step != Settings::Step::BeforeRead) return;
            QVERIFY(QFile::rename(path, path + ".first"));
            writeOther(path, second);
        });
        LogCapture log;
        s().loadSettings();
        s().setStepHookForTesting({});
        QVERIFY(log.contains("the file does not hold a JSON object"));
        QVERIFY(s().saveSettings());
        QVERIFY2(notes(log) == QStringList{failedNote(s().keptBadPath())},
                 qPrintable(log.lines().join('\n')));
        for (const QString &l : log.lines())
            if (l.contains("原文件已另存为"))
                QVERIFY2(l.contains("无法读取：the file does not hold a JSON object"),
                         qPrintable(l));
        QCOMPARE(readFile(s().keptBadPath()), second);
        QCOMPARE(readFile(path + ".first"), QByteArray(R"({"first": 1,})"));
    }

    // Another instance's file renamed in just before the keeping is kept,
    // and the note names it for what it is: a changed file, never with the
    // parse error of the file that failed (which the other instance kept).
    void aFileRenamedInBeforeTheKeepingIsNamedForWhatItIs() {
        const QString path = s().configPath();
        const QByteArray broken = R"({"locale": "en" "x": 1})";
        writeSettings(broken);
        s().loadSettings();
        bool done = false;
        s().setStepHookForTesting([&](Settings::Step step) {
            if (step != Settings::Step::BeforeKeep || done) return;
            done = true;
            firstInstanceSaves(path);
        });
        LogCapture log;
        QVERIFY(s().saveSettings());
        QVERIFY2(notes(log) == QStringList{changedNote(s().keptCopyPath(2))},
                 qPrintable(log.lines().join('\n')));
        QVERIFY(!log.contains("parse error"));
        QCOMPARE(readFile(s().keptBadPath()), broken);
        QCOMPARE(readFile(s().keptCopyPath(2)), firstInstances);
    }

    // Between keeping what is at the path and writing the new file, no
    // other instance can save: the settings folder is locked for the two
    // steps, so no ordering of two instances renames a file in between.
    void savesOnDefaultsHoldTheFolderBetweenKeepingAndWriting() {
        writeSettings("{ not json");
        s().loadSettings();
        int tried = 0;
        s().setStepHookForTesting([&](Settings::Step step) {
            if (step != Settings::Step::BeforeWrite) return;
            ++tried;
            const int fd = ::open(QFile::encodeName(dir_->path() + "/config").constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            const int locked = ::flock(fd, LOCK_EX | LOCK_NB);
            const int error = errno;
            ::close(fd);
            QCOMPARE(locked, -1);
            QCOMPARE(error, EWOULDBLOCK);
        });
        QVERIFY(s().saveSettings());
        QCOMPARE(tried, 1);
        s().setStepHookForTesting({});
        // Let go after the save.
        const int fd = ::open(QFile::encodeName(dir_->path() + "/config").constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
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
