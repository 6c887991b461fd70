// The base of every panel: it follows the interface language and, when the
// panel asks for it, the settings.
//
// A panel overrides retranslate() to set its texts again; the base calls it
// on every change of the language notifier (the panel's constructor still
// calls it once itself, when its controls exist). A panel that shows a setting
// calls watchSettings() in its constructor and overrides settingsChanged();
// the base removes the listener when the panel goes, so no change reaches a
// deleted panel.
//
// Interface thread only.
#pragma once

#include <QWidget>

class PanelBase : public QWidget {
    Q_OBJECT
  public:
    explicit PanelBase(QWidget *parent = nullptr);
    ~PanelBase() override;

  protected:
    // After a language change: the panel's texts in the new language.
    virtual void retranslate() {}
    // After a setting the panels show has changed (only after watchSettings()).
    virtual void settingsChanged() {}
    // Starts calling settingsChanged(); once is enough.
    void watchSettings();
    // What a language change runs: retranslate(). A base that shows texts of
    // its own sets them first, then calls retranslate().
    virtual void languageChanged() { retranslate(); }

  private:
    int settingsListener_ = 0;
};
