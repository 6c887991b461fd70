/*
 * Carries a failure's kind, message and optional library code, and renders them as text. The text
 * is built once at construction, so what() can return a pointer that lives as long as the object.
 */
#include "ffi/tool_error.h"

ToolError::ToolError(Kind kind, QString message, std::optional<long long> libraryCode)
    : kind_(kind), message_(std::move(message)), libraryCode_(libraryCode) {
    what_ = textForm().toUtf8();
}

ToolError ToolError::wrapped(const QString &prefix) const {
    // Wrapping code(-3) with "P: " gives the text "Exception: P: Exception: -3", still with code
    // -3.
    return {Kind::Exception, prefix + textForm(), libraryCode_};
}

QString ToolError::textForm() const {
    switch (kind_) {
        case Kind::Exception:
            return QStringLiteral("Exception: ") + message_;
        case Kind::State:
            return QStringLiteral("Bad state: ") + message_;
        case Kind::Argument:
            return QStringLiteral("Invalid argument(s): ") + message_;
        case Kind::Range:
            return QStringLiteral("RangeError: ") + message_;
    }
    return message_;
}

QString errorText(const std::exception &e) {
    if (auto *t = dynamic_cast<const ToolError *>(&e)) return t->textForm();
    return QString::fromUtf8(e.what());
}
