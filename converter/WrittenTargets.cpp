#include "converter/WrittenTargets.h"

#include "converter/CorvMarkdownParser.h"

#include <random>

namespace converter {

std::string newTargetMarker() {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, 35);
    // "Q" first so the marker never starts with a digit; 24 random characters make a guess hopeless.
    std::string marker = "Q";
    for (int i = 0; i < 24; ++i) marker += kDigits[pick(device)];
    return marker;
}

std::optional<RecordedMarkdown> takeOutTargetMarkers(std::string_view marked, std::string_view marker) {
    RecordedMarkdown out;
    out.markdown.reserve(marked.size());
    const std::size_t m = marker.size();
    std::size_t pos = 0;
    while (pos < marked.size()) {
        std::size_t open = marked.find(marker, pos);
        if (open == std::string_view::npos) break;
        if (open + m + 2 > marked.size() || marked[open + m + 1] != '(') return std::nullopt;
        const char kind = marked[open + m];
        if (kind != 'l' && kind != 'i') return std::nullopt;
        const std::size_t targetStart = open + m + 2;
        std::size_t close = marked.find(marker, targetStart);
        if (close == std::string_view::npos || close + m >= marked.size() || marked[close + m] != 'e' ||
            close == targetStart || marked[close - 1] != ')') {
            return std::nullopt;
        }
        out.markdown.append(marked.substr(pos, open - pos));
        const std::size_t length = close - 1 - targetStart;
        if (out.markdown.size() > UINT32_MAX || length > UINT32_MAX) return std::nullopt;
        out.targets.push_back(WrittenTarget{static_cast<std::uint32_t>(out.markdown.size()),
                                            static_cast<std::uint32_t>(length), kind == 'i'});
        out.markdown.append(marked.substr(targetStart, length));
        pos = close + m + 1;
    }
    out.markdown.append(marked.substr(pos));
    return out;
}

std::optional<RecordedMarkdown> convertToMarkdownRecordingTargets(std::string_view bytes,
                                                                  platform::StringEncoding encoding) {
    const std::string marker = newTargetMarker();
    auto marked = convertToMarkdownWithTargetMarker(bytes, encoding, marker);
    if (!marked) return std::nullopt;
    // An empty text (a page too large once its links are written) may be one that the longer
    // marked links pushed over the limit: the plain conversion decides.
    if (!marked->empty()) {
        if (auto recorded = takeOutTargetMarkers(*marked, marker)) return recorded;
    }
    auto plain = convertToMarkdown(bytes, encoding);
    if (!plain) return std::nullopt;
    return RecordedMarkdown{std::move(*plain), {}};
}

}  // namespace converter
