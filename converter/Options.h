// The settings a conversion runs with, as one value. The caller fills it once, at the start of
// a conversion (optionsFrom), and the parser keeps its own copy: a settings change made while a
// page is being converted reaches the next page, never the rest of this one.
#pragma once

#include "platform/SettingKeys.h"

namespace platform { class Settings; }

namespace converter {

struct Options {
    // The link pass: anchors and frames written as Markdown links ("[text](target)") rather
    // than as their bare text, images as Markdown images.
    // Defaults are the registered ones ("parserContentConsolidateWhitespace" has none: NO).
    bool includeLinksInMarkdown = platform::defaults::includeLinksInMarkdown;
    bool includeImagesInMarkdown = platform::defaults::includeImagesInMarkdown;
    // The text extraction.
    bool parserContentOnlyParas = platform::defaults::parserContentOnlyParas;
    bool parserContentConsolidateWhitespace = false;
    bool parserContentIgnoreNav = platform::defaults::parserContentIgnoreNav;
    bool parserContentIgnoreHeader = platform::defaults::parserContentIgnoreHeader;
    // Every bulk path (vector scans, the combined recogniser automaton, the quick address
    // check) gives way to its byte-at-a-time or full-parse form. For tests and fuzzing, which
    // compare the two; the output is the same either way.
    bool plainForms = false;

    bool operator==(const Options&) const = default;
};

// The six conversion settings as `settings` holds them now (keys missing from it read NO);
// plainForms is off.
Options optionsFrom(const platform::Settings& settings);

}  // namespace converter
