// What a screen reader on Linux says first for each field of a panel. It
// takes what a field is from the labels the accessibility tree relates to it
// (the Label relation, which Qt gives a field from a label whose buddy it is)
// and says the field's own name only when no label is related; a drop-down's
// name there is its current item. Two fields that say the same cannot be told
// apart by ear.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace vkt_test {

struct SpokenField {
    QString spoken;  // the related labels' names, or else the field's own
    QString what;    // role and object name, to find the field in a message
    // A drop-down no label names: a reader says only its current item, which
    // tells nothing of what the field is.
    bool onlyItsValue = false;
};

// Every field of `panel` a person can reach and the screen shows (text and
// number entries, drop-downs, check and radio boxes, buttons, lists, tables),
// walked through the panel's accessibility tree.
QList<SpokenField> spokenFields(QWidget *panel);

// What the reader says first for the one field `field`.
QString spokenFor(QWidget *field);

// Empty when no two fields of `panel` say the same; else each text said by
// more than one, with the fields that say it.
QString sameSpokenFields(QWidget *panel);

}  // namespace vkt_test
