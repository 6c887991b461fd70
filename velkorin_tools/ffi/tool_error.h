// The error value every binding raises. Panels show and logs record its text
// form; workers reply with it.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

class ToolError : public std::exception {
  public:
    enum class Kind {
        Exception,  // "Exception: " + message: a failed call, a refused value
        State,      // "Bad state: " + message: no library loaded, feature missing
        Argument,   // "Invalid argument(s): " + message: a value the caller must fix
        Range,      // "RangeError: " + message: a value outside its range
    };

    ToolError(Kind kind, QString message, std::optional<long long> libraryCode = std::nullopt);

    static ToolError exception(const QString &message) { return {Kind::Exception, message}; }
    static ToolError state(const QString &message) { return {Kind::State, message}; }
    static ToolError argument(const QString &message) { return {Kind::Argument, message}; }
    static ToolError range(const QString &message) { return {Kind::Range, message}; }
    // The error of a library result that is a failure: the code in decimal.
    static ToolError code(long long result) {
        return {Kind::Exception, QString::number(result), result};
    }

    // prefix + this error's text form, as an Exception that keeps the
    // library code: callers decide on the code, however often it was wrapped.
    ToolError wrapped(const QString &prefix) const;

    Kind kind() const { return kind_; }
    const QString &message() const { return message_; }
    // The library result this error stems from; none when no library call
    // failed (a missing export, a refused argument, a scan that missed).
    std::optional<long long> libraryCode() const { return libraryCode_; }
    QString textForm() const;
    const char *what() const noexcept override { return what_.constData(); }

  private:
    Kind kind_;
    QString message_;
    std::optional<long long> libraryCode_;
    QByteArray what_;
};

// The text form of any exception a worker may catch.
QString errorText(const std::exception &e);
