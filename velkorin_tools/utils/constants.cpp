/*
 * Builds the name and title anew on each call, so a changed language shows at the next call; the
 * version behind them is shared under a mutex.
 */
#include "utils/constants.h"

#include "l10n/l10n.h"

#include <QMutex>

namespace {
QMutex g_mutex;
QString g_version;  // guarded by g_mutex
}  // namespace

QString AppConstants::appName() {
    return l10n::AppLocalization::active() == l10n::AppLocale::en
               ? QStringLiteral("Velkorin Tools")
               : QStringLiteral("维岚科技工具套件");
}

QString AppConstants::windowTitle() {
    // One copy serves both test and title, whatever another thread sets meanwhile.
    const QString v = appVersion();
    return v.isEmpty() ? appName() : appName() + QStringLiteral(" v") + v;
}

QString AppConstants::appVersion() {
    QMutexLocker lock(&g_mutex);
    return g_version;
}

void AppConstants::setAppVersion(const QString &version) {
    QMutexLocker lock(&g_mutex);
    g_version = version;
}
