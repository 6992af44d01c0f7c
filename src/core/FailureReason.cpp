/*
 * Keeps the word and the phrase of every failure reason side by side in one switch, which serves
 * lookups both ways. reasonWord and reasonPhrase each take one half of an entry, while
 * reasonOfWord goes backwards by comparing the word of one reason after another. That keeps
 * writing and reading in step without a second table.
 */
#include "core/FailureReason.h"

namespace kelvarin {

namespace {
// Both views point at string literals, so what the lookups return stays valid for the whole run.
struct ReasonTexts {
    std::string_view word;
    std::string_view phrase;
};

ReasonTexts textsOf(FailureReason reason) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a reason added without texts.
    switch (reason) {
        case FailureReason::NoAnswer:
            return {"no-answer", "no answer from the device"};
        case FailureReason::BadAnswer:
            return {"bad-answer", "wrong answer from the device"};
        case FailureReason::CannotOpen:
            return {"cannot-open", "cannot open the port"};
        case FailureReason::Permission:
            return {"permission", "no access to the port"};
        case FailureReason::PortLost:
            return {"port-lost", "port lost"};
        case FailureReason::OutOfStep:
            return {"out-of-step", "out of step"};
        case FailureReason::Rejected:
            return {"rejected", "block rejected"};
        case FailureReason::ReplyTimeout:
            return {"reply-timeout", "no reply"};
        case FailureReason::HexRefused:
            return {"hex-refused", "HEX file unusable"};
        case FailureReason::CodeOutside:
            return {"code-outside", "code outside the image"};
        case FailureReason::NothingToProgram:
            return {"nothing-to-program", "nothing to program"};
        // The word differs from the enumerator's name here; readers of the JSON lines match the
        // word.
        case FailureReason::UnexpectedImage:
            return {"wrong-image", "not the expected firmware"};
        case FailureReason::ImageFile:
            return {"image-file", "image file unusable"};
        case FailureReason::LogFile:
            return {"log-file", "cannot open the log file"};
        case FailureReason::RecordFile:
            return {"record-file", "cannot write the record"};
        case FailureReason::SeveralDevices:
            return {"several-devices", "devices on several ports"};
        case FailureReason::WorkerKilled:
            return {"worker-killed", "update process killed"};
        case FailureReason::NoResult:
            return {"no-result", "update process gave no result"};
        case FailureReason::PortHeld:
            return {"port-held", "held by another process"};
        case FailureReason::WorkerNotStarted:
            return {"worker-not-started", "update process not started"};
        case FailureReason::Interrupted:
            return {"interrupted", "interrupted"};
    }
    // Reached only by a value that is none of the enumerators.
    return {"unknown", "unknown failure"};
}
}  // namespace

std::string_view reasonWord(FailureReason reason) {
    return textsOf(reason).word;
}

std::string_view reasonPhrase(FailureReason reason) {
    return textsOf(reason).phrase;
}

std::optional<FailureReason> reasonOfWord(std::string_view word) {
    // Relies on the enumerators counting up from 0 without gaps and on Interrupted being the last:
    // a reason placed after it would be written but not read back. The fallback "unknown" belongs
    // to no enumerator and so gives nothing.
    for (int each = 0; each <= static_cast<int>(FailureReason::Interrupted); ++each) {
        const auto reason = static_cast<FailureReason>(each);
        if (reasonWord(reason) == word) {
            return reason;
        }
    }
    return std::nullopt;
}

std::optional<std::string> reasonWordOrNothing(std::optional<FailureReason> reason) {
    if (!reason) {
        return std::nullopt;
    }
    return std::string(reasonWord(*reason));
}

}  // namespace kelvarin
