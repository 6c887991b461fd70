// What a screen reader on Linux hears for the drop-downs of a pin table: it
// names a drop-down by its current item ("输入") and takes what the box is
// from the label the accessibility tree relates to it (the Label relation).
#pragma once

#include "widgets/common/choice_box.h"
#include "widgets/common/pin_block_table.h"

#include <QAccessible>
#include <QString>
#include <QStringList>
#include <QTest>

namespace vkt_test {

// The rows of a pin table's label test, one a language: "english", then the
// texts pinBoxLabelMismatch takes.
inline void pinBoxLabelRows() {
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("pull");
    QTest::addColumn<QString>("allMode");
    QTest::addColumn<QString>("allPull");
    QTest::newRow("zh") << false << "P%1 模式"
                        << "P%1 内部电阻"
                        << "%1 全部模式"
                        << "%1 全部内部电阻";
    QTest::newRow("en") << true << "P%1 mode"
                        << "P%1 internal resistor"
                        << "%1 all modes"
                        << "%1 all internal resistors";
}

// The Name of each label related to `box` as its label, and whether each is
// kept off the screen.
inline QStringList boxLabels(QWidget *box, bool *allHidden) {
    QStringList out;
    *allHidden = true;
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(box);
    if (a == nullptr) return out;
    for (const auto &[label, relation] : a->relations(QAccessible::Label)) {
        if (!(relation & QAccessible::Label)) continue;
        out << label->text(QAccessible::Name);
        *allHidden = *allHidden && label->state().invisible;
    }
    return out;
}

// Empty when each of the 18 drop-downs of `table` has exactly one label, an
// invisible one, whose Name is the pin (or range) and setting: `mode` and
// `pull` are the texts for one pin with "%1" for its name ("P%1 模式"),
// `allMode` and `allPull` those for the block with "%1" for its range
// ("%1 全部模式"). Else the first that is wrong.
inline QString pinBoxLabelMismatch(digital_io::PinBlockTable *table, const QString &mode,
                                   const QString &pull, const QString &allMode,
                                   const QString &allPull) {
    const int first = table->firstPin();
    const QString range = QStringLiteral("P%1-P%2").arg(first).arg(first + 7);
    QList<std::pair<QWidget *, QString>> boxes{{table->allModeBox(), allMode.arg(range)},
                                               {table->allPullBox(), allPull.arg(range)}};
    for (int i = 0; i < 8; ++i) {
        boxes.append({table->modeBox(i), mode.arg(first + i)});
        boxes.append({table->pullBox(i), pull.arg(first + i)});
    }
    for (const auto &[box, want] : boxes) {
        bool hidden = false;
        const QStringList got = boxLabels(box, &hidden);
        if (got != QStringList{want})
            return QStringLiteral("%1 is labelled [%2]").arg(want, got.join(QStringLiteral(", ")));
        if (!hidden) return QStringLiteral("the label %1 shows on the screen").arg(want);
    }
    return {};
}

}  // namespace vkt_test
