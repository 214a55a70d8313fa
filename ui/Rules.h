// Plain rules of the interface components, free of any widget so tests call them directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ui {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// The crawl progress bar in the address field: three pixels high, so that it shows at a glance,
// and kept two pixels inside the field's edges, clear of the frame the style draws there when
// the field has focus: from x = 2 to proportion * W - 2, its bottom two pixels above the bottom
// edge (y = H - 5, y growing downwards). The frame's origin is not used. Nothing when the
// proportion is not finite (done / known with nothing known yet) or the bar would have no
// positive width.
inline constexpr double kProgressBarThickness = 3.0;
inline constexpr double kProgressBarInset = 2.0;
std::optional<Rect> progressBarRect(double frameWidth, double frameHeight, float proportion);

// The help popover's size for a text of `utf16Length` code units: 438 points wide, 67 high
// plus one 17-point line for every further 55 characters.
Size popoverSize(std::size_t utf16Length);

// The online help address for a topic: the base, "?subject=", the title with every " "
// turned into "_" and nothing else escaped.
std::string helpAddress(std::string_view base, std::string_view title);

}  // namespace ui
