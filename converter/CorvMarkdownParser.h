// CorvMarkdownParser: the HTML-to-Markdown converter for one page.
//
// The parser holds the page as bytes in its own text encoding and walks them with one byte
// cursor. A conversion is always the same three calls:
//
//     auto parser = CorvMarkdownParser::initWithData(bytes, userAgent, false, false, false,
//                                                    false, encoding, options);
//     parser->preProcessForMarkdown();              // Markdown markers and links written in place
//     std::string md = parser->getPostProcessedTextContent();   // text, tidied, UTF-8
//
// `convertToMarkdown` below does exactly this in one call.
//
// Every setting the conversion uses arrives in the `Options` given at construction (the caller
// fills it once, with optionsFrom, when the conversion starts); the parser keeps that copy and
// reads nothing else: no settings store, no global, no thread-local.
//
// Finding a page's links without converting it (what the crawl engine does): walk a freshly
// constructed parser in the order the Markdown pass uses, so the cursor moves as it does there:
//
//     auto p = CorvMarkdownParser::initWithData(bytes, ua, false, false, false, false, enc, options);
//     p->reset();
//     while (auto address = p->getNextHref(true, false)) {   // images admitted, no trimming
//         std::optional<std::string> target = p->linkTargetForAddress(*address);
//         if (!target) continue;            // "#", empty or unusable: the pass reads no text
//         bool image = p->getlastWasImg();
//         if (image && !options.includeImagesInMarkdown) continue;  // nor for images it does not write
//         bool nofollow = p->getNofollow();
//         std::optional<std::string> text = p->getLinkText();   // moves past the content
//         ...                               // *target is the address the Markdown shows
//     }
//
// On ordinary pages these are the addresses the Markdown pass finds: it runs after the tag
// substitutions, which change no anchor, frame or image tag (the link texts can differ by the
// Markdown markers the substitutions put around emphasis and paragraphs).
//
// getBaseHref() is the page's base address (from its `base` tag at construction), which
// linkTargetForAddress resolves against; without one, relative targets stay relative.
//
// A parser is used by one thread; parsers share nothing.
#pragma once

#include "converter/LoadLimits.h"
#include "converter/Options.h"
#include "platform/Encoding.h"
#include "platform/Url.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace converter {

// The text extraction gives no text for a buffer larger than this many bytes (the page once its
// Markdown links are written), with the log line "very large file - may not be a text file...".
// It is twice the loader's cap on a page's body (kMaxPageBytes, 256 MiB): writing the links
// before every address can about double a page made of long links, so a page that can be loaded
// converts unless its links more than double it. Every position fits the 64-bit fields below.
inline constexpr std::uint64_t kLargestExtractedPage = 2ull * kMaxPageBytes;

// Bytes in `encoding` to Markdown (UTF-8) with `options`: construct from bytes, pre-process,
// take the text. Nothing when the parser cannot be made; "" for a page above
// kLargestExtractedPage once rewritten.
std::optional<std::string> convertToMarkdown(std::string_view bytes, platform::StringEncoding encoding,
                                             const Options& options);
// The same conversion with setTargetMarker(marker): the text still holds the markers.
std::optional<std::string> convertToMarkdownWithTargetMarker(std::string_view bytes, platform::StringEncoding encoding,
                                                             const Options& options, std::string marker);

struct FetchOptions;
struct PageLoadReport;
class CorvMarkdownParser;
std::unique_ptr<CorvMarkdownParser> loadPage(std::string_view address, std::string_view userAgent,
                                             const FetchOptions& fetch, PageLoadReport* report,
                                             const Options& options);

struct FetchResult;

class CorvMarkdownParser {
public:
    // Construction from bytes already in memory. Nothing when `bytes` is absent (logged as
    // "data is invalid"). Encoding 0 is logged and the page is read as UTF-8; a page in UTF-16
    // or UTF-32 is transcoded to UTF-8 (useEncoding becomes 4). The four flags keep their
    // NO behaviour; `userAgent` is not used.
    static std::unique_ptr<CorvMarkdownParser> initWithData(std::optional<std::string_view> bytes,
                                                            std::string_view userAgent, bool withSEO,
                                                            bool cachePage, bool checkNoIndex,
                                                            bool checkNofollow,
                                                            platform::StringEncoding useEncoding,
                                                            const Options& options);

    // Construction by fetching an address (HTTP(S) or file), synchronously, with the default
    // request options (loadPage takes others and reports the failure).
    static std::unique_ptr<CorvMarkdownParser> initWithUrl(std::string_view url, std::string_view userAgent,
                                                           const Options& options);

    CorvMarkdownParser(const CorvMarkdownParser&) = delete;
    CorvMarkdownParser& operator=(const CorvMarkdownParser&) = delete;
    ~CorvMarkdownParser();

    // ---- Byte cursor ----------------------------------------------------------------------
    // Reads the byte at `counter` into `aBuffer`, advances, tracks `insideBrackets`.
    // 1 when a byte was read, 0 at the end of the data.
    std::int32_t getNextByte() {
        std::uint64_t c = counter;
        if (c - spanBegin_ >= spanEnd_ - spanBegin_) return getNextByteSlow();
        unsigned char b = span_[c - spanBegin_];
        aBuffer = b;
        if (!isScriptOrComment && static_cast<std::int64_t>(c) >= endHead) {
            if (b == '<') {
                insideBrackets = true;
            } else if (b == '>') {
                insideBrackets = false;
            }
        }
        counter = c + 1;
        return 1;
    }
    // counter := 0 (nothing else).
    void reset();
    // Inserts `text` (UTF-8, encoded into useEncoding) before byte index `point`, keeping the
    // cursor on the byte it designated. A point at or past the end, or negative, is refused
    // with the log line "attempt to insert subdata at point beyond data".
    void insertIntoData(std::string_view text, std::int64_t point);

    // ---- Conversion steps -----------------------------------------------------------------
    void preProcessForMarkdown();
    // For a caller that has already found the page's bytes, as given at construction, to be
    // valid UTF-8 (its encoding decision reads them anyway): the pre-processing of a page read
    // as UTF-8 then takes them as valid without checking them again. Call it only for bytes so
    // checked and before the pre-processing; a page read in another encoding is not affected.
    void takePageAsValidUTF8();
    std::string getTextContent();
    std::string getPostProcessedTextContent();
    // The same text moved out of the parser instead of copied, for a caller that is done with
    // the parser (a later call works the text out again).
    std::string takePostProcessedTextContent() {
        computePostProcessedTextContent();
        std::string text = std::move(*postProcessedTextContent);
        postProcessedTextContent.reset();
        return text;
    }
    static std::string unescapeAngleBrackets(std::string s);
    static std::string unescapeEntities(std::string s);
    static std::string gtm_stringByUnescapingFromHTML(std::string s);

    // ---- Tag scanner: each returns YES/NO and leaves the cursor where it stopped ----------
    bool moveIntoNextTag();
    bool isThisAnATag();
    bool isThisABaseTag();
    bool isThisAnImgTag();
    bool isThisAScriptTag();
    bool isThisAFrameTag();
    bool isThisEndScriptTag();
    bool moveToStartOfUrl();
    bool moveToStartOfSrc();
    bool digOutAlt();
    static void trimThisCharacter(char c, std::string& url);
    static void trimWhitespaceFromUrl(std::string& url);

    // ---- Links and images -----------------------------------------------------------------
    // The next anchor, frame or (when admitted) image address from the cursor on; nothing
    // when there is none.
    std::optional<std::string> getNextHref(bool admitImages, bool trim);
    bool getlastWasImg() const { return lastWasImg; }
    bool getlastWasFrame() const { return lastWasFrame; }
    bool getNofollow() const { return nofollow; }
    // The text belonging to the address just returned; nothing when the data ends first.
    std::optional<std::string> getLinkText();
    // The page's base address as written in its `base` tag, normalised.
    std::optional<std::string> findBaseHref();
    const std::optional<platform::Url>& getBaseHref() const { return codebase; }
    // What the Markdown writes as the target of `address`: "./" dropped, made absolute against
    // the base address, percent-encoded when needed. Nothing for "#", "" and unusable addresses.
    std::optional<std::string> linkTargetForAddress(std::string_view address) const;
    // With a marker (ASCII letters and digits), the link pass writes every target as
    // marker "l" target marker "e" (marker "i" first for images) inside its parentheses, so the
    // spans of the targets can be found in the text and the markers taken out again
    // (converter/WrittenTargets.h). Empty, the default: targets are written as they are.
    void setTargetMarker(std::string marker) { targetMarker_ = std::move(marker); }

    // The settings this parser converts with, as given at construction.
    const Options& options() const { return options_; }

    // ---- Buffer access ----------------------------------------------------------------------
    bool hasData() const { return hasData_; }
    // The current bytes, in useEncoding (empty when there is no data).
    std::string_view bytes();

    // ---- State shared by the scanning routines (read by the link loop and by tests) -------
    std::optional<platform::Url> codebase;
    std::int32_t initialStatus = 0;
    unsigned char aBuffer = 0;
    std::uint64_t l = 0;
    std::uint64_t counter = 0;
    std::int64_t lastTagPassed = 0;
    bool zrefFound = false;
    bool insideQuotes = false;
    bool insideSingleQuotes = false;
    bool lastWasImg = false;
    bool lastWasFrame = false;
    bool plaintextmode = false;
    bool nofollow = false;
    bool followNofollow = false;
    bool headContainsNofollow = false;
    std::int64_t endHead = 0;
    bool insideBrackets = false;
    bool isScriptOrComment = false;
    platform::StringEncoding useEncoding = 0;
    std::optional<std::string> postProcessedTextContent;

private:
    explicit CorvMarkdownParser(const Options& options);

    Options options_;

    // For the constructors: takes a page's bytes as loaded and sets data, l and useEncoding.
    // Encoding 0 is taken as UTF-8 (without a log line; the caller logs); a page in an
    // encoding that is not ASCII-compatible (UTF-16, UTF-32) is transcoded to UTF-8 and
    // useEncoding becomes 4. Touches no other field.
    void adoptPage(std::string bytes, platform::StringEncoding encoding);
    // The same with the caller's bytes, which must outlive the pre-processing: an encoding that
    // is read as UTF-8 takes a decoded copy, any other the bytes in place.
    void adoptBorrowedPage(std::string_view bytes, platform::StringEncoding encoding);
    // reset; codebase := the URL parsed from findBaseHref's result (absent for nothing or "");
    // reset. Construction by fetching settles its own fallback base instead.
    void settleBaseFromPage();
    // Fills postProcessedTextContent (once).
    void computePostProcessedTextContent();

    struct Buffer;
    std::unique_ptr<Buffer> buf_;
    std::string targetMarker_;
    bool hasData_ = false;
    // Set by the one-call conversions, which read nothing after the text: the text extraction
    // lets go of the page buffer as soon as it has the text.
    bool releaseAfterText_ = false;
    // The buffer is known to be valid UTF-8 (set by the pre-processing of a UTF-8 page).
    bool validUTF8_ = false;
    // The contiguous stretch of the buffer around the cursor: logical indexes [spanBegin_,
    // spanEnd_) are span_[0, spanEnd_ - spanBegin_). Cleared whenever the buffer changes.
    const unsigned char* span_ = nullptr;
    std::uint64_t spanBegin_ = 0;
    std::uint64_t spanEnd_ = 0;
    std::int32_t getNextByteSlow();
    void bufferChanged() { span_ = nullptr, spanBegin_ = spanEnd_ = 0; }
    void bufferReplaced() { bufferChanged(), validUTF8_ = false; }

    // Construction from bytes; with `borrow` the bytes are read in place until the first
    // rewrite, so the caller must keep them alive (the one-call conversion does).
    static std::unique_ptr<CorvMarkdownParser> fromBytes(std::optional<std::string_view> bytes, bool checkNofollow,
                                                         platform::StringEncoding encoding, bool borrow,
                                                         const Options& options);
    // Construction by fetching, with the request options and a report of what happened.
    static std::unique_ptr<CorvMarkdownParser> fromUrl(std::string_view url, std::string_view userAgent,
                                                       const FetchOptions& fetch, PageLoadReport* report,
                                                       const Options& options);

    friend struct ParserAccess;
    friend struct ScanHelpers;
    friend std::optional<std::string> convertToMarkdown(std::string_view bytes, platform::StringEncoding encoding,
                                                        const Options& options);
    friend std::unique_ptr<CorvMarkdownParser> loadPage(std::string_view address, std::string_view userAgent,
                                                        const FetchOptions& fetch, PageLoadReport* report,
                                                        const Options& options);
    friend std::optional<std::string> convertToMarkdownWithTargetMarker(std::string_view bytes,
                                                                         platform::StringEncoding encoding,
                                                                         const Options& options, std::string marker);
    friend std::unique_ptr<CorvMarkdownParser> parserForResponse(std::string_view address, FetchResult fetched,
                                                                 PageLoadReport* report, const Options& options);
    friend std::unique_ptr<CorvMarkdownParser> parserForResponseBody(std::string_view address, const FetchResult& head,
                                                                     std::string_view body, PageLoadReport* report,
                                                                     const Options& options);
};

}  // namespace converter
