/*
 * Keeps the caption, Qt's own texts and the default locale in step with the active language. A
 * locale change reaches onLocaleChanged(), which passes the stored window to
 * applyLanguageToWindow(). That method is static, so the installed translator sits in a file-level
 * pointer shared by its calls.
 */
#include "velkorin_app.h"

#include "l10n/l10n.h"
#include "utils/constants.h"
#include "utils/window_title.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

namespace {
QTranslator *g_qtTranslator = nullptr;  // Qt's own dialog texts in Chinese
}

VelkorinApp::VelkorinApp(QMainWindow *window, QWidget *parent) : QWidget(parent), window_(window) {
    setObjectName(QStringLiteral("velkorinApp"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    connect(&l10n::AppLocalization::notifier(), &l10n::AppLocalization::localeChanged, this,
            &VelkorinApp::onLocaleChanged);
    // Once the first frame is up, the caption again (the shell may have set its own).
    QTimer::singleShot(0, this,
                       [this] { applyNativeWindowTitle(window_, AppConstants::windowTitle()); });
}

void VelkorinApp::setHome(QWidget *home) { layout()->addWidget(home); }

void VelkorinApp::applyLanguageToWindow(QMainWindow *window) {
    const bool zh = l10n::AppLocalization::active() == l10n::AppLocale::zh;
    // The pointer is set only while a translator is installed: a second call in Chinese installs
    // nothing twice, and after a failed load the next call tries again.
    if (zh && g_qtTranslator == nullptr) {
        auto *t = new QTranslator(qApp);
        if (t->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                    QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QApplication::installTranslator(t);
            g_qtTranslator = t;
        } else {
            delete t;
        }
    } else if (!zh && g_qtTranslator != nullptr) {
        QApplication::removeTranslator(g_qtTranslator);
        delete g_qtTranslator;
        g_qtTranslator = nullptr;
    }
    // Reaches only QLocale objects default-constructed from here on; existing ones keep their
    // locale.
    QLocale::setDefault(l10n::AppLocalization::materialLocale());
    applyNativeWindowTitle(window, AppConstants::windowTitle());
}

void VelkorinApp::onLocaleChanged() { applyLanguageToWindow(window_); }
