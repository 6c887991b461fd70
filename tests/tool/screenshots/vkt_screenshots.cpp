// Renders every scene in Chinese and English into PNG files for people to look
// at. It asserts that each scene renders (a non-empty, non-uniform picture)
// and that Chinese text is drawn with a CJK font, not as boxes; never pixels.
#include "scenes.h"

#include "l10n/l10n.h"
#include "sim_netns.h"
#include "utils/app_theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <cstdio>

std::vector<Scene> &scenes() {
    static std::vector<Scene> all;
    return all;
}

namespace {

QImage renderText(const QString &text, const QFont &font) {
    QImage img(400, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(img.rect(), Qt::AlignCenter, text);
    return img;
}

// Chinese drawn as boxes looks like a run of the "missing glyph" box, which is
// what characters no font has (private-use code points) look like.
bool cjkRendersAsGlyphs(const QFont &font) {
    const QImage chinese = renderText(QStringLiteral("维岚科技工具套件"), font);
    const QImage missing = renderText(QString(8, QChar(0xE000)), font);
    return chinese != missing && chinese != renderText(QString(), font);
}

bool hasContent(const QImage &img) {
    if (img.isNull() || img.width() < 10 || img.height() < 10) return false;
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3)
            if (img.pixel(x, y) != first) return true;
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // Every scene in the tool's own look, as start-up sets it.
    app_theme::apply();
    // The home screen scans for boards, and a scan broadcasts on every
    // interface: only inside the private test network.
    if (!vksim::in_private_test_network()) {
        std::printf(
            "skipped: the screenshot job scans; run it inside the private test network "
            "(scripts/lib.sh run_in_netns)\n");
        return 0;
    }
    const QString outDir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(outDir);
    int failures = 0;

    if (!cjkRendersAsGlyphs(QApplication::font())) {
        std::fprintf(stderr, "FAIL: Chinese text renders as boxes (no CJK font)\n");
        ++failures;
    }

    for (const char *lang : {"zh", "en"}) {
        l10n::AppLocalization::applyPreference(QString::fromLatin1(lang) == QLatin1String("en")
                                                   ? l10n::LocalePreference::en
                                                   : l10n::LocalePreference::zh);
        for (const Scene &scene : scenes()) {
            QWidget *w = scene.make();
            if (w == nullptr) {
                std::fprintf(stderr, "FAIL: %s (%s): not built\n", qPrintable(scene.name), lang);
                ++failures;
                continue;
            }
            w->show();
            QDeadlineTimer deadline(20000);
            bool ready = false;
            while (!deadline.hasExpired()) {
                QApplication::processEvents(QEventLoop::AllEvents, 50);
                if (!scene.ready || scene.ready(w)) {
                    ready = true;
                    break;
                }
                QThread::msleep(20);
            }
            for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
            const QImage img = w->grab().toImage();
            const QString file =
                QStringLiteral("%1/%2_%3.png").arg(outDir, scene.name, QLatin1String(lang));
            if (!ready) {
                std::fprintf(stderr, "FAIL: %s (%s): not ready in time\n", qPrintable(scene.name),
                             lang);
                ++failures;
            } else if (!hasContent(img) || !img.save(file)) {
                std::fprintf(stderr, "FAIL: %s (%s): nothing rendered\n", qPrintable(scene.name),
                             lang);
                ++failures;
            } else {
                std::printf("%s\n", qPrintable(file));
            }
            delete w;
            QApplication::processEvents();
        }
    }
    std::printf("%d passed, %d failed\n", static_cast<int>(scenes().size() * 2) - failures,
                failures);
    return failures == 0 ? 0 : 1;
}
