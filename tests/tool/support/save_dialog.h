// The real save dialog of the tool, answered as a user would: a name typed
// into its name field, accepted, and its question whether to replace a file
// answered. The dialog is Qt's own (offscreen there is no other), so what it
// asks and returns is what a user on the desktop meets.
#pragma once

#include <QString>

class QWidget;

namespace vkt_test {

struct SaveDialogAnswer {
    bool shown = false;     // a save dialog was open under the owner
    QString question;       // the replace question, "" when none was asked
    bool accepted = false;  // the dialog closed with a path
};

// Waits for the save dialog under `owner`, types `typed` into its name field
// with `folder` as its folder and accepts it. A replace question is answered
// `replace`; when declined the dialog, still open, is cancelled.
SaveDialogAnswer answerSaveDialog(QWidget *owner, const QString &folder, const QString &typed,
                                  bool replace);

}  // namespace vkt_test
