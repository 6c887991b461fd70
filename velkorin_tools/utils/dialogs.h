// Message boxes and file choosers of the panels, behind small interfaces so
// tests can answer them. Everything is shown with open(), never exec(): a
// nested event loop would handle worker replies inside the dialog.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace dialogs {

enum class Kind { Error, Success, Info };

// A dialog titled "错误" / "成功" (or the given title for Info) with one "确定"
// button; `closed` runs once it is dismissed. The text is plain text.
void showMessage(QWidget *parent, Kind kind, const QString &text, std::function<void()> closed = {},
                 const QString &title = QString());

// Asks a yes/no question; `answer` gets true for yes. Texts are plain text.
void ask(QWidget *parent, const QString &title, const QString &text, const QString &yes,
         const QString &no, std::function<void(bool)> answer);

// File choosers. `done` gets the chosen path, or an empty text when cancelled.
// `filter` is a Qt name filter ("二进制文件 (*.bin)" ...).
void chooseOpenFile(QWidget *parent, const QString &title, const QString &filter,
                    std::function<void(const QString &)> done);
// `defaultSuffix` (without the dot) ends a name typed without an ending, and
// the dialog's question whether to replace an existing file is about that
// full name: the path `done` gets is the one the user confirmed, to be
// written as it is.
void chooseSaveFile(QWidget *parent, const QString &title, const QString &suggestedName,
                    const QString &filter, const QString &defaultSuffix,
                    std::function<void(const QString &)> done);

// Tests: answer the next dialogs instead of showing them.
struct TestHooks {
    std::function<void(Kind, const QString &title, const QString &text)> message;
    std::function<bool(const QString &title, const QString &text)> ask;
    std::function<QString(const QString &title, const QString &filter)> openFile;
    std::function<QString(const QString &title, const QString &suggestedName,
                          const QString &filter)>
        saveFile;
};
void setTestHooks(TestHooks hooks);  // empty hooks: real dialogs again

}  // namespace dialogs
