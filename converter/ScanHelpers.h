// Bulk cursor movement: the same effect as a run of getNextByte calls, found with memchr.
#pragma once

#include "converter/ByteScan.h"
#include "converter/ParserInternal.h"

namespace converter {

struct ScanHelpers {
    // Logical index of the first byte `c` at or after `from`, or npos.
    static std::size_t findByte(const CorvMarkdownParser::Buffer& b, std::size_t from, unsigned char c);
    // Reads every byte from the cursor through index j (j < size), as getNextByte would.
    static void readThrough(CorvMarkdownParser& p, std::size_t j);
    // Advances until the byte under the cursor is `c`; false (cursor at the end) when the
    // data ends first. The byte under the cursor is not examined.
    static bool advanceTo(CorvMarkdownParser& p, unsigned char c);
    static bool advanceToCommentEnd(CorvMarkdownParser& p);
    static bool matchName(CorvMarkdownParser& p, char first, const char* rest);
    // Which tag tests a walk applies to each tag it finds.
    // Script: the search for the end of a script, which tests every tag for "/script".
    enum class Walk { BaseTag, Links, Script };
    // Passes over whole tags that the walk's tests reject at their first one or two bytes,
    // leaving the cursor exactly where the walk would stand before its next moveIntoNextTag
    // (or on the "<" of the first tag that needs the real tests). Outside scripts and comments
    // only; does nothing at the end of the data.
    static void skipPlainTags(CorvMarkdownParser& p, Walk walk);
    // The same inside a script (Walk::Script, the bracket state not followed), leaving the
    // cursor where the end-of-script search would stand before its next moveIntoNextTag.
    static void skipScriptTags(CorvMarkdownParser& p);
    // The bulk search of both skips on its own: the "<" of the last tag from `from` on that the
    // walk's tests reject at their first one or two bytes, before the first that needs them
    // (npos for none), found sixteen or, with `avx2` (where the processor has it), thirty-two
    // bytes at a time. For comparing the two forms.
    static std::size_t lastPlainTag(Walk walk, std::string_view s, std::size_t from, bool avx2);
    // The bulk part of collecting a value: from the byte under the cursor, stores the bytes
    // (those below 0x20 dropped) that are neither `terminator` nor ">", advancing past each,
    // while fewer than `limit` are stored and the next byte is in the cursor's stretch of
    // buffer. Leaves the cursor as the same sequence of getNextByte calls would; the caller
    // finishes byte by byte.
    static void collectRun(CorvMarkdownParser& p, std::string& v, unsigned char terminator, std::size_t limit);
    // Outside a tag: reads the bytes from the cursor on up to (not including) the next "<" or
    // ">" within the cursor's stretch of buffer, storing them while fewer than `limit` are
    // stored. True when at least one byte was read.
    static bool storeTextRun(CorvMarkdownParser& p, std::string& v, std::size_t limit);
    // Inside a tag: reads the bytes from the cursor on up to (not including) the next one of
    // `k` stop bytes within the cursor's stretch of buffer; the stop bytes must include "<" and
    // ">", so the bracket state stays as it is. True when at least one byte was read.
    // The idle part of the href/zref search: passes over the byte under the cursor and those
    // after it up to the next "h", "z" (either case), "<" or ">", as the search would, leaving the
    // last byte passed in `prev`. False when it did not move.
    static bool passUrlSearchRun(CorvMarkdownParser& p, unsigned char& prev);
    // Inside a link text's tag with every detector idle: passes over the bytes before the next
    // one that can move a detector (scan::findLinkTextTagStop). False when none is passed.
    static bool passLinkTextTagRun(CorvMarkdownParser& p);
    template <int k>
    static bool passTagRun(CorvMarkdownParser& p, const unsigned char (&stops)[k]) {
        if (p.options_.plainForms || p.counter - p.spanBegin_ >= p.spanEnd_ - p.spanBegin_) return false;
        const std::size_t from = static_cast<std::size_t>(p.counter - p.spanBegin_);
        const std::size_t len = static_cast<std::size_t>(p.spanEnd_ - p.spanBegin_);
        const std::size_t run = scan::findFirstOf(p.span_ + from, len - from, stops);
        if (run == 0) return false;
        p.aBuffer = p.span_[from + run - 1];
        p.counter += run;
        return true;
    }
};

}  // namespace converter
