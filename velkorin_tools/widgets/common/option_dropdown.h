// A dropdown of option texts, as every bus panel shows its settings.
//
// Each item's value is the option's source text (from the feature list or
// built into the panel) and its label is l10n::tr of it, so texts without an
// English entry ("十六进制", "100KHz") read the same in both languages. A
// choice stores the source text; every comparison is made on source texts.
// `retranslate` relabels the items when the language changes.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

class OptionDropdown : public QComboBox {
    Q_OBJECT
  public:
    explicit OptionDropdown(QWidget *parent = nullptr);

    // Replaces the items. The shown item is `selected` when it is among the
    // options, otherwise the first option, otherwise none. Emits nothing.
    void setOptions(const QStringList &sources, const QString &selected);
    QStringList options() const { return sources_; }

    // The source text of the shown item ("" when there is none).
    QString currentSource() const;
    // Shows `source` when it is an option; emits nothing. Returns whether it is.
    bool setCurrentSource(const QString &source);

    void retranslate();

  signals:
    // A person chose an item (never an empty text).
    void sourceChosen(const QString &source);

  private:
    QStringList sources_;
};
