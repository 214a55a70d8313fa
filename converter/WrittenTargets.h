// Where the Markdown of a page holds the targets of the links and images the conversion wrote.
//
// Text of the page that merely looks like a link ("[x](y)" in a code sample) cannot be told
// from a written link by looking at the Markdown, so the conversion marks its own targets: it
// writes them between markers made of a random word that the page cannot know, and the markers
// are taken out again once the text is final. The Markdown is the same as without markers.
#pragma once

#include "converter/Options.h"
#include "platform/Encoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace converter {

struct WrittenTarget {
    std::uint32_t offset = 0;  // first byte of the target in the Markdown
    std::uint32_t length = 0;
    bool image = false;  // written as an image (" ![alt](target)"), else as a link
};

struct RecordedMarkdown {
    std::string markdown;
    std::vector<WrittenTarget> targets;  // in the order of the text
};

// Converts as convertToMarkdown does and records the written targets. Nothing when the page
// cannot be converted at all.
std::optional<RecordedMarkdown> convertToMarkdownRecordingTargets(std::string_view bytes,
                                                                  platform::StringEncoding encoding,
                                                                  const Options& options);

// A fresh marker: letters and digits, random for every conversion.
std::string newTargetMarker();

// Takes every marker out of a text converted with `marker`. A target is recorded where an
// opening marker ("l" or "i" after it) right after "](" is followed by a closing one ("e" after
// it, then ")") with no other marker between. The text extraction may have dropped part of a
// link (it keeps only the bracketed parts of an anchor's content); such a target is not recorded.
RecordedMarkdown takeOutTargetMarkers(std::string_view marked, std::string_view marker);

}  // namespace converter
