// A board's refusal, told apart from a failed exchange.
//
// The bindings raise every failure with the library's result at the end of
// their text. A board that refuses a request answers with a status: the
// library returns it as a positive result, or, for the exports that check the
// status themselves, as its module's band code (-13000 for the boot loader,
// -5000 for the device settings). Panels name what was refused instead of
// showing a bare number, and never report success after one.
#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace board_refusal {

// The library's result at the end of a binding's failure text, if any.
std::optional<long long> resultCode(const std::exception &e);

// The positive status of a refusal, or nothing for any other failure.
std::optional<long long> refusedStatus(const std::exception &e);

// Whether the failure is a refusal: a positive result, or one of `bandCodes`.
bool isRefusal(const std::exception &e, std::initializer_list<long long> bandCodes = {});

}  // namespace board_refusal
