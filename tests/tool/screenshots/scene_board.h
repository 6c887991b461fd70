// What panel scenes share: simulated network boards served by vksim for the
// whole run, and a scene's steps run in order from a timer.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Serves board `sn` (model `model`, firmware 4.7.1) on `subnet` + ".1" from
// the first call on, until the program ends; true once the library, loaded
// in this thread from lib/ beside the program, has found it by a scan of
// `subnet`. `who` names the scenes in messages.
bool sceneBoardReady(int sn, const QString &model, const QString &subnet, const char *who);

// The same for boards of `models` in turn, serial numbers from `firstSn` on;
// true once the scan finds them all. `prepare` runs once, after the first
// scan that found them.
bool sceneBoardsReady(int firstSn, const QStringList &models, const QString &subnet,
                      const char *who, const std::function<void()> &prepare = {});

// Steps run in order from a timer: each acts once, then waits until done.
class SceneSteps : public QObject {
  public:
    struct Step {
        std::function<void()> act;
        std::function<bool()> done;
    };
    SceneSteps(QWidget *owner, QList<Step> steps);
    // Whether the steps attached to `w` have all run.
    static bool finished(QWidget *w);

  private:
    void advance();
    QList<Step> steps_;
    int next_ = 0;
    bool acted_ = false;
};
