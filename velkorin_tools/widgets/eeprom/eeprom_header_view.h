// The header row of the EEPROM data view: one caption over each group of
// columns ("十六进制数据" over the sixteen hex columns, nothing over the gap,
// "ASCII数据" over the sixteen character columns), scrolling with the table.
// The caption over the row addresses ("地址") sits in the table's corner.
#pragma once

#include <QHeaderView>
#include <QList>
#include <QString>

class EepromHeaderView : public QHeaderView {
    Q_OBJECT
  public:
    struct Group {
        int first;       // first column
        int last;        // last column
        QString source;  // untranslated caption ("" for none)
    };

    explicit EepromHeaderView(QWidget *parent = nullptr);

    const QList<Group> &groups() const { return groups_; }
    // The shown caption and width of group `i`.
    QString caption(int i) const;
    int groupWidth(int i) const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QList<Group> groups_;
};
