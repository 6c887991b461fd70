// The tool speaks Chinese or English. Every visible text is written as its
// Chinese source and passed through l10n::tr, which looks it up in the
// built-in table when English is active and fills in "{0}", "{1}", ...
//
// The active language belongs to the calling context: the interface thread
// sets it from the user's preference, a worker binds it from the language its
// panel passed. `tr` lives in this namespace because inside a QObject,
// QObject::tr would hide a free function of that name.
#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariant>

namespace l10n {

enum class AppLocale { zh, en };
enum class LocalePreference { system = 0, zh = 1, en = 2 };

QString tr(const QString &text, const QVariantList &args = {});
inline QString tr(const char *text, const QVariantList &args = {}) {
    return tr(QString::fromUtf8(text), args);
}

// The English text of a source text, or an empty text when the table has none.
QString englishFor(const QString &text);

class AppLocalization : public QObject {
    Q_OBJECT
  public:
    // The interface thread's notifier (created on first use).
    static AppLocalization &notifier();

    static AppLocale active();
    static QString code();            // "en" or "zh"
    static QLocale materialLocale();  // the toolkit locale of `code`
    static AppLocale resolveSystemLocale();
    static AppLocale resolveLocaleName(const QString &bcp47Name);
    // Sets this context's language and the notifier (interface thread only).
    static void applyPreference(LocalePreference preference);
    // Sets this context's language: "en" gives English, anything else Chinese.
    static void bindWorkerLocale(const QString &code);

    AppLocale value() const { return value_; }
    void setValue(AppLocale v);

  signals:
    void localeChanged(l10n::AppLocale locale);

  private:
    AppLocale value_ = AppLocale::zh;
};

QString localePreferenceName(LocalePreference p);  // "system", "zh", "en"

}  // namespace l10n
