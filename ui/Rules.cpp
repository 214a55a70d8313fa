/*
 * Works out sizes, a bar's place and an address from the arguments alone, keeping no state between
 * calls.
 */
#include "ui/Rules.h"

#include <cmath>

namespace ui {

std::optional<Rect> progressBarRect(double frameWidth, double frameHeight, float proportion) {
    const double p = static_cast<double>(proportion);
    if (!std::isfinite(p) || !std::isfinite(frameWidth) || !std::isfinite(frameHeight)) return std::nullopt;
    const double width = p * frameWidth - 2.0 * kProgressBarInset;
    // For a frame 200 wide, a proportion of 0.5 gives 96, while 0.01 gives -2 and so no bar.
    if (!(width > 0.0)) return std::nullopt;
    return Rect{kProgressBarInset, frameHeight - kProgressBarInset - kProgressBarThickness, width, kProgressBarThickness};
}

Size popoverSize(std::size_t utf16Length) {
    // Whole lines only: 54 units give a height of 67, 110 give 101.
    const long long lines = static_cast<long long>(utf16Length / 55);
    return Size{438.0, static_cast<double>(17 * lines + 67)};
}

std::string helpAddress(std::string_view base, std::string_view title) {
    std::string out(base);
    out += "?subject=";
    for (char c : title) out += (c == ' ') ? '_' : c;
    return out;
}

}  // namespace ui
