// The text encoding of a fetched page, decided from one response: what the server declares,
// what the bytes themselves declare, and only as a last resort a statistical guess.
#pragma once

#include "platform/Encoding.h"

#include <string_view>

namespace converter {

// How far into the body a page's own declaration is looked for (a charset declared later than
// this is not honoured by browsers either).
inline constexpr std::size_t kCharsetPrescanBytes = 1024;
// How much of the body the statistical detector reads: enough for a confident guess, and it
// keeps detection cheap on large pages.
inline constexpr std::size_t kDetectorSampleBytes = 64 * 1024;
// The detector's confidence (0 to 100) from which its guess is taken; below it the page is
// read as UTF-8. Mostly-ASCII pages come out near 30 and are not trusted.
inline constexpr int kDetectorMinConfidence = 50;

// The encoding of a page, in this order:
//  1. the charset parameter of the Content-Type header, when it names a known encoding;
//  2. a byte-order mark (UTF-8, UTF-16 or UTF-32);
//  3. a charset declared in the first kCharsetPrescanBytes of the body: <meta charset=...> or
//     <meta http-equiv="Content-Type" content="...; charset=...">; except that a body holding
//     valid multi-byte UTF-8 is UTF-8 whatever it declares (a page saved again as UTF-8 that
//     kept its old declaration);
//  4. for a body that is not valid UTF-8, the statistical detector when it is confident;
//  5. otherwise UTF-8 (4).
// Never returns 0. Cheap on the common paths: no allocation beyond the detector's when the
// page declares its charset or is valid UTF-8.
platform::StringEncoding detectEncoding(std::string_view contentTypeHeader, std::string_view body);
// The same, telling in `checkedValidUTF8` whether the decision found the whole body to be valid
// UTF-8 (it then decided on UTF-8); false when it did not check all of it, whatever the result.
platform::StringEncoding detectEncoding(std::string_view contentTypeHeader, std::string_view body, bool* checkedValidUTF8);

// The pieces, for callers that know more (and for tests). Each returns 0 when it finds nothing.
platform::StringEncoding charsetFromContentType(std::string_view contentTypeHeader);
platform::StringEncoding encodingFromByteOrderMark(std::string_view body);
platform::StringEncoding charsetFromMetaPrescan(std::string_view body);
platform::StringEncoding guessEncodingFromContent(std::string_view body);

}  // namespace converter
