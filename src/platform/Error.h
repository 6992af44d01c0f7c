#pragma once

#include <optional>
#include <string>

namespace kelvarin {

// How the product reports a failure: a call that can fail returns MaybeError
// (empty on success), or, when it also yields a value, a small struct with the
// value and a MaybeError `error`. `description` is one line for a person;
// `number` is the platform's own error number, 0 when there is none.
struct PlatformError {
    int number = 0;
    std::string description;
};

using MaybeError = std::optional<PlatformError>;

}  // namespace kelvarin
