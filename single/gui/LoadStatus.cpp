/*
 * Builds the status sentences for one page from its address or its ConversionResult. resultStatus
 * decides by whether Markdown is present and leaves the wording of a failure to reasonOf.
 */
#include "single/gui/LoadStatus.h"

namespace single::gui {

std::string loadingStatus(std::string_view address) { return "Loading " + std::string(address) + "\u2026"; }

namespace {
// Returns a clause without a full stop, since resultStatus adds it. NotHtml with the detail
// "image/png" ends as "it is not an HTML page (the server sent image/png)."
std::string reasonOf(const ConversionResult& r) {
    switch (r.kind) {
    case FailureKind::NotHtml:
        return "it is not an HTML page (the server sent " + (r.detail.empty() ? std::string("another type") : r.detail) + ")";
    case FailureKind::Unreachable:
        if (!r.detail.empty()) return "it could not be loaded: " + r.detail;
        return r.failure;
    case FailureKind::TooLarge:
    case FailureKind::Refused:
    case FailureKind::Unconvertible:
    case FailureKind::None:
        break;
    }
    return r.failure.empty() ? std::string("it could not be converted") : r.failure;
}
}  // namespace

std::string resultStatus(std::string_view source, const ConversionResult& result, bool keptPrevious) {
    if (result.markdown) {
        std::string text = "Converted " + std::string(source);
        // Markdown can be present here although the request failed, because an error page converts
        // like any other.
        if (result.httpStatus >= 400) {
            text += ": the server answered with status " + std::to_string(result.httpStatus) +
                    ", so this is its error page";
        }
        return text;
    }
    std::string text = "Could not convert " + std::string(source) + ": " + reasonOf(result) + ".";
    if (keptPrevious) text += " The Markdown view still shows the previous page.";
    return text;
}

}  // namespace single::gui
