// Screens rendered by the screenshot job, each in Chinese and English.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

struct Scene {
    QString name;
    // Builds the top-level widget to capture (the job shows and deletes it).
    std::function<QWidget *()> make;
    // Whether the widget is ready to be captured (e.g. boards listed); the job
    // waits for it, bounded. Null: ready once shown.
    std::function<bool(QWidget *)> ready;
};

// Every scene, in order. Scenes are registered by the files of this folder.
std::vector<Scene> &scenes();

struct SceneRegistrar {
    explicit SceneRegistrar(Scene s) { scenes().push_back(std::move(s)); }
};
