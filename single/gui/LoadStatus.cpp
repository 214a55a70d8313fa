#include "single/gui/LoadStatus.h"

namespace single::gui {

std::string loadingStatus(std::string_view address) { return "Loading " + std::string(address) + "\u2026"; }

std::string resultStatus(std::string_view source, const ConversionResult& result, bool keptPrevious) {
    if (result.markdown) {
        std::string text = "Converted " + std::string(source);
        if (result.httpStatus >= 400) {
            text += ": the server answered with status " + std::to_string(result.httpStatus) +
                    ", so this is its error page";
        }
        return text;
    }
    std::string text;
    if (result.kind == FailureKind::Unreachable && !result.detail.empty()) {
        text = "Could not load " + std::string(source) + ": " + result.detail;
    } else if (result.kind == FailureKind::NotHtml) {
        text = "Could not convert " + std::string(source) + ": it is not an HTML page (the server sent " +
               (result.detail.empty() ? std::string("another type") : result.detail) + ")";
    } else {
        text = "Could not convert " + std::string(source) + ": " +
               (result.failure.empty() ? std::string("it could not be converted") : result.failure);
    }
    text += ".";
    if (keptPrevious) text += " The previous Markdown stays.";
    return text;
}

}  // namespace single::gui
