/*
 * Translates Chinese source texts and tracks which language is active. Lookups go through a hash
 * built from the entry array, and tr picks the language from a per-thread variable.
 * applyPreference sets that variable and then the shared notifier, while bindWorkerLocale sets the
 * variable alone, so a worker's choice emits no signal.
 */
#include "l10n/l10n.h"

#include "l10n/translation_table.h"

#include <QHash>

namespace l10n {

namespace {

// Each thread starts in Chinese and inherits nothing from its creator, so a worker that skips
// bindWorkerLocale gets Chinese texts.
thread_local AppLocale t_active = AppLocale::zh;

const QHash<QString, QString> &table() {
    // Built on first use; the language guarantees a single initialisation even when threads race,
    // and the map is only read afterwards.
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        const TranslationEntry *e = translationEntries();
        for (std::size_t i = 0; i < translationEntryCount(); ++i)
            m.insert(QString::fromUtf8(e[i].zh), QString::fromUtf8(e[i].en));
        return m;
    }();
    return map;
}

}  // namespace

QString englishFor(const QString &text) { return table().value(text); }

QString tr(const QString &text, const QVariantList &args) {
    QString result = text;
    if (t_active == AppLocale::en) {
        const QString en = englishFor(text);
        // A text without an entry stays Chinese, and its placeholders are still filled.
        if (!en.isEmpty()) result = en;
    }
    // In index order on the growing text: a "{1}" that argument 0 brought in
    // is filled by argument 1.
    for (qsizetype i = 0; i < args.size(); ++i)
        result.replace(QLatin1Char('{') + QString::number(i) + QLatin1Char('}'),
                       args.at(i).toString());
    return result;
}

AppLocalization &AppLocalization::notifier() {
    static AppLocalization *instance = new AppLocalization;  // lives for the process
    return *instance;
}

void AppLocalization::setValue(AppLocale v) {
    // Setting the same language again emits nothing.
    if (v == value_) return;
    value_ = v;
    emit localeChanged(v);
}

AppLocale AppLocalization::active() { return t_active; }

QString AppLocalization::code() {
    return t_active == AppLocale::en ? QStringLiteral("en") : QStringLiteral("zh");
}

QLocale AppLocalization::materialLocale() {
    return t_active == AppLocale::en ? QLocale(QLocale::English, QLocale::UnitedStates)
                                     : QLocale(QLocale::Chinese, QLocale::China);
}

AppLocale AppLocalization::resolveLocaleName(const QString &name) {
    // QLocale maps deprecated language codes to their current ones.
    const QLocale loc(name);
    // Any language but Chinese gives English: "zh_TW" resolves to zh, "fr_FR" to en.
    return loc.language() == QLocale::Chinese ? AppLocale::zh : AppLocale::en;
}

AppLocale AppLocalization::resolveSystemLocale() {
    const QStringList langs = QLocale::system().uiLanguages();
    // Only the first preferred language counts, so French before Chinese gives English.
    return resolveLocaleName(langs.isEmpty() ? QLocale::system().name() : langs.first());
}

void AppLocalization::applyPreference(LocalePreference p) {
    AppLocale l = AppLocale::zh;
    switch (p) {
        case LocalePreference::en:
            l = AppLocale::en;
            break;
        case LocalePreference::zh:
            l = AppLocale::zh;
            break;
        case LocalePreference::system:
            l = resolveSystemLocale();
            break;
    }
    // Set before the notifier, so that slots running directly on localeChanged already get the new
    // language from tr.
    t_active = l;
    notifier().setValue(l);
}

void AppLocalization::bindWorkerLocale(const QString &c) {
    t_active = c == QLatin1String("en") ? AppLocale::en : AppLocale::zh;
}

QString localePreferenceName(LocalePreference p) {
    switch (p) {
        case LocalePreference::zh:
            return QStringLiteral("zh");
        case LocalePreference::en:
            return QStringLiteral("en");
        case LocalePreference::system:
            break;
    }
    return QStringLiteral("system");
}

}  // namespace l10n
