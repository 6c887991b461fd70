// Application name and window title.
#pragma once

#include <QString>

class AppConstants {
  public:
    // "Velkorin Tools" in English, "维岚科技工具套件" otherwise (chosen directly,
    // not through the table).
    static QString appName();
    // The name alone when the version is unknown, else name + " v" + version.
    static QString windowTitle();

    // The tool's own version text (empty until start-up has read it).
    static QString appVersion();
    static void setAppVersion(const QString &version);
};
