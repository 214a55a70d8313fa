// Bulk cursor movement: the same effect as a run of getNextByte calls, found with memchr.
#pragma once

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
};

}  // namespace converter
