// tr, the per-context language and the interface thread's notifier.
#include "l10n/l10n.h"

#include <QSignalSpy>
#include <QtTest>

#include <thread>

using l10n::AppLocale;
using l10n::AppLocalization;
using l10n::LocalePreference;

class TestL10n : public QObject {
    Q_OBJECT

  private slots:
    // Tests bind English to the main thread, and that binding outlasts the test function. Each
    // test and data row therefore starts from Chinese again.
    void init() { AppLocalization::bindWorkerLocale("zh"); }

    void translatesOnlyWhileEnglish() {
        QCOMPARE(l10n::tr("欢迎使用 {0}", {"X"}), QString("欢迎使用 X"));
        AppLocalization::bindWorkerLocale("en");
        QCOMPARE(l10n::tr("欢迎使用 {0}", {"X"}), QString("Welcome to X"));
        // Not a key: unchanged, in Chinese.
        QCOMPARE(l10n::tr("没有这个词条"), QString("没有这个词条"));
        // This text is the same in both languages, so the result alone cannot tell a translated
        // text from an unknown one.
        QCOMPARE(l10n::tr("中文"), QString("中文"));
        QCOMPARE(AppLocalization::code(), QString("en"));
    }

    void placeholders_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("extra args ignored") << "a{0}b" << QVariantList{1, 2} << "a1b";
        QTest::newRow("missing args stay") << "{0}-{1}" << QVariantList{"x"} << "x-{1}";
        QTest::newRow("every occurrence") << "{0}{0}" << QVariantList{"z"} << "zz";
        // Arguments are inserted one after another into the text so far: {0} becomes "{1}", which
        // the second argument then turns into "y". An argument that itself contains a placeholder
        // is thus expanded by a later one.
        QTest::newRow("index order on the growing text")
            << "{0}" << QVariantList{"{1}", "y"} << "y";
        // Numbers are written plainly, without group separators, and keep their sign.
        QTest::newRow("numbers") << "SN:{0}" << QVariantList{-2000000001} << "SN:-2000000001";
        QTest::newRow("no args") << "{0}" << QVariantList{} << "{0}";
    }
    void placeholders() {
        QFETCH(QString, text);
        QFETCH(QVariantList, args);
        QFETCH(QString, expected);
        QCOMPARE(l10n::tr(text, args), expected);
    }

    void workerBinding_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("english");
        QTest::newRow("en") << "en" << true;
        QTest::newRow("zh") << "zh" << false;
        // The code is compared exactly, case included; anything but "en" falls back to Chinese.
        QTest::newRow("other case") << "EN" << false;
        QTest::newRow("number") << "1" << false;
        QTest::newRow("empty") << "" << false;
    }
    void workerBinding() {
        QFETCH(QString, code);
        QFETCH(bool, english);
        AppLocalization::bindWorkerLocale(code);
        QCOMPARE(AppLocalization::active() == AppLocale::en, english);
    }

    void languageIsPerThread() {
        AppLocalization::bindWorkerLocale("en");
        // Starts as English, so that the Chinese expected below can only come from the thread's
        // own assignment.
        AppLocale other = AppLocale::en;
        std::thread t([&] { other = AppLocalization::active(); });
        // The join has to come before other is read; it ends the thread and makes its write
        // visible here.
        t.join();
        QCOMPARE(other, AppLocale::zh);  // a worker given no language stays Chinese
        QCOMPARE(AppLocalization::active(), AppLocale::en);
    }

    void systemLocale_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("zh_CN") << "zh_CN" << true;
        QTest::newRow("zh_TW") << "zh_TW" << true;
        // Both "-" and "_" are accepted as separators, and the script and region after "zh" make
        // no difference. Names of other languages, and "C", give English.
        QTest::newRow("zh-Hant-HK") << "zh-Hant-HK" << true;
        QTest::newRow("ja_JP") << "ja_JP" << false;
        QTest::newRow("de") << "de" << false;
        QTest::newRow("C") << "C" << false;
    }
    void systemLocale() {
        QFETCH(QString, name);
        QFETCH(bool, chinese);
        QCOMPARE(AppLocalization::resolveLocaleName(name) == AppLocale::zh, chinese);
    }

    void notifierTellsOnlyChanges() {
        QSignalSpy spy(&AppLocalization::notifier(), &AppLocalization::localeChanged);
        AppLocalization::applyPreference(LocalePreference::en);
        // Asks for the language already in use, so no signal is sent and the count stays at 1.
        // Going back to Chinese is a change and raises it to 2.
        AppLocalization::applyPreference(LocalePreference::en);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(AppLocalization::active(), AppLocale::en);
        AppLocalization::applyPreference(LocalePreference::zh);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(AppLocalization::notifier().value(), AppLocale::zh);
    }
};

// No widget is created here, so the test runs without a GUI application and needs no display.
QTEST_GUILESS_MAIN(TestL10n)
#include "test_l10n.moc"
