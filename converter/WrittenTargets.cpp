#include "converter/WrittenTargets.h"

#include "converter/CorvMarkdownParser.h"

#include <cstdint>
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

RecordedMarkdown takeOutTargetMarkers(std::string_view marked, std::string_view marker) {
    RecordedMarkdown out;
    out.markdown.reserve(marked.size());
    const std::size_t m = marker.size();
    // Where the target of the opening marker being read starts in the output, if one is.
    constexpr std::size_t kNone = std::string::npos;
    std::size_t open = kNone;
    bool openIsImage = false;
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = m == 0 ? std::string_view::npos : marked.find(marker, pos);
        if (at == std::string_view::npos || at + m >= marked.size()) {
            out.markdown.append(marked.substr(pos));
            break;
        }
        const char kind = marked[at + m];
        if (kind != 'l' && kind != 'i' && kind != 'e') {
            // Not one of the markers written (they come with one of those letters): text.
            out.markdown.append(marked.substr(pos, at + m - pos));
            pos = at + m;
            continue;
        }
        out.markdown.append(marked.substr(pos, at - pos));
        const std::string& md = out.markdown;
        if (kind != 'e') {
            // A target is one only where it still stands as one: right after "](".
            const bool linkStart = md.size() >= 2 && md[md.size() - 2] == ']' && md.back() == '(';
            open = linkStart ? md.size() : kNone;
            openIsImage = kind == 'i';
        } else {
            if (open != kNone && at + m + 1 < marked.size() && marked[at + m + 1] == ')' && md.size() <= UINT32_MAX) {
                out.targets.push_back(WrittenTarget{static_cast<std::uint32_t>(open),
                                                    static_cast<std::uint32_t>(md.size() - open), openIsImage});
            }
            open = kNone;
        }
        pos = at + m + 1;
    }
    return out;
}

std::optional<RecordedMarkdown> convertToMarkdownRecordingTargets(std::string_view bytes,
                                                                  platform::StringEncoding encoding,
                                                                  const Options& options) {
    const std::string marker = newTargetMarker();
    auto marked = convertToMarkdownWithTargetMarker(bytes, encoding, options, marker);
    if (!marked) return std::nullopt;
    // An empty text (a page too large once its links are written) may be one that the longer
    // marked links pushed over the limit: the plain conversion decides.
    if (!marked->empty()) return takeOutTargetMarkers(*marked, marker);
    auto plain = convertToMarkdown(bytes, encoding, options);
    if (!plain) return std::nullopt;
    return RecordedMarkdown{std::move(*plain), {}};
}

}  // namespace converter
