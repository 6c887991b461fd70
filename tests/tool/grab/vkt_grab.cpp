// Saves a picture of the X display's top-left region (where the tool's window
// opens on a display without a window manager) for scripts/run.
//
//   vkt_grab OUT.png [WIDTH HEIGHT]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vkt_grab OUT.png [WIDTH HEIGHT]\n");
        return 2;
    }
    const int w = argc > 3 ? std::atoi(argv[2]) : 1024;
    const int h = argc > 3 ? std::atoi(argv[3]) : 600;
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return 1;
    const QPixmap shot = screen->grabWindow(0, 0, 0, w, h);
    return !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
