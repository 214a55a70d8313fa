// The parser object: construction from bytes, the byte cursor, insertion into the buffer,
// and the one-call conversion.
#include "converter/CorvMarkdownParser.h"

#include "converter/ParserInternal.h"
#include "platform/Log.h"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>

namespace converter {

namespace buffers {

std::string withCapacity(std::size_t capacity) {
    std::string s;
    s.reserve(capacity);
    if (capacity >= kHugePageBytes) {
        // Only whole huge pages inside the buffer; nothing of it has been written yet but the
        // first byte, so the advice comes before the faults it is about.
        constexpr std::uintptr_t kHuge = 2u * 1024 * 1024;
        auto begin = reinterpret_cast<std::uintptr_t>(s.data());
        std::uintptr_t end = begin + s.capacity();
        std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
        std::uintptr_t last = end & ~(kHuge - 1);
        // Advice only: where the kernel does not take it, the buffer works the same.
        if (first < last) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    return s;
}

void growForRest(std::string& out, std::size_t more, std::size_t consumed, std::size_t total, std::size_t& nextCheck,
                 std::size_t atLeast) {
    const std::size_t needed = out.size() + more;
    const bool checkpoint = consumed >= nextCheck;
    if (!checkpoint && needed <= out.capacity()) return;
    if (checkpoint) nextCheck = consumed * 2;
    const std::size_t remaining = total - std::min(consumed, total);
    std::size_t capacity;
    if (consumed < kGrowthSample) {
        if (needed <= out.capacity()) return;
        // Too little seen to tell: grow geometrically, never past the whole input unchanged.
        capacity = std::min(needed * 2, needed + remaining) + 256;
    } else {
        // What the rest will make at the growth so far. At a checkpoint the buffer is sized
        // with a quarter more growth than seen, since large pages grow unevenly (later
        // addresses are often longer), and moves again only when even the plain estimate no
        // longer fits.
        double ratio = out.size() > consumed ? static_cast<double>(out.size() - consumed) / static_cast<double>(consumed) : 0.0;
        auto grown = [&](double r) { return static_cast<std::size_t>(static_cast<double>(remaining) * r); };
        if (needed + remaining + grown(ratio) <= out.capacity()) return;
        capacity = needed + remaining + grown(checkpoint ? ratio * 1.25 : ratio * 1.05) + kGrowthSample;
    }
    std::string moved = withCapacity(std::max({capacity, needed, atLeast}));
    moved.append(out);
    out.swap(moved);
}

}  // namespace buffers

void CorvMarkdownParser::Buffer::insert(std::size_t point, std::string_view text) {
    if (point < out.size()) {
        out.insert(point, text);
        return;
    }
    std::size_t k = point - out.size();  // original bytes that move into the assembled prefix
    if (!sized && nextCheck == ~std::size_t{0} && offset + k >= buffers::sampleFor(orig.size())) {
        // A page below the planned size, once its first part is written: room for the whole
        // page at once, at the growth that part showed (and some more, since later links are
        // often longer) but never less than an eighth more (which the links of most pages stay
        // within), so the prefix is not moved again as it grows, nor once more when the rest is
        // joined to it. The part before grows as it needs; it is short, so sizing the buffer
        // moves little, and a page of many links does not hold a page-sized buffer while it
        // moves to a larger one.
        sized = true;
        const std::size_t rest = orig.size() - offset;
        const double ratio = offset == 0 ? 0.0 : static_cast<double>(out.size() - offset) / static_cast<double>(offset);
        const auto grown = static_cast<std::size_t>(static_cast<double>(rest) * ratio * 1.15);
        const std::size_t whole = out.size() + text.size() + rest + std::max(rest / 8, grown) + 64;
        if (out.capacity() < whole) {
            std::string moved = buffers::withCapacity(whole);
            moved.append(out);
            out.swap(moved);
        }
    }
    buffers::reserveForRest(out, k + text.size(), offset, orig.size(), nextCheck);
    out.append(orig.data() + offset, k);
    offset += k;
    out.append(text);
}

std::string_view CorvMarkdownParser::Buffer::flatten() {
    if (!out.empty() || offset != 0) {
        std::size_t rest = orig.size() - offset;
        if (out.capacity() < out.size() + rest) {
            std::string moved = buffers::withCapacity(out.size() + rest);
            moved.append(out);
            out.swap(moved);
        }
        out.append(orig.data() + offset, rest);
        // The bytes before go to the spare (nothing when they were borrowed), for the next
        // stage's output: that memory is already the process's.
        spare.swap(storage);
        storage.swap(out);
        std::string().swap(out);
        orig = storage;
        offset = 0;
        sized = false;
    }
    return orig;
}

CorvMarkdownParser::CorvMarkdownParser(const Options& options) : options_(options), buf_(std::make_unique<Buffer>()) {}
CorvMarkdownParser::~CorvMarkdownParser() = default;

std::unique_ptr<CorvMarkdownParser> CorvMarkdownParser::initWithData(std::optional<std::string_view> bytes,
                                                                     std::string_view /*userAgent*/, bool /*withSEO*/,
                                                                     bool /*cachePage*/, bool /*checkNoIndex*/,
                                                                     bool checkNofollow,
                                                                     platform::StringEncoding encoding,
                                                                     const Options& options) {
    return fromBytes(bytes, checkNofollow, encoding, false, options);
}

std::unique_ptr<CorvMarkdownParser> CorvMarkdownParser::fromBytes(std::optional<std::string_view> bytes,
                                                                  bool checkNofollow, platform::StringEncoding encoding,
                                                                  bool borrow, const Options& options) {
    std::unique_ptr<CorvMarkdownParser> p(new CorvMarkdownParser(options));
    p->useEncoding = encoding;
    if (encoding == platform::enc::None) platform::Log("parser initiated with nil text encoding");
    p->insideBrackets = true;
    p->isScriptOrComment = false;
    p->plaintextmode = false;
    p->followNofollow = checkNofollow;
    if (!bytes) {
        platform::Log("data is invalid");
        return nullptr;
    }
    platform::StringEncoding scanned = encoding == platform::enc::None ? platform::enc::UTF8 : encoding;
    if (borrow && (!platform::isKnownEncoding(scanned) || platform::isASCIICompatible(scanned))) {
        p->useEncoding = scanned;
        p->buf_->borrow(*bytes);
        p->bufferReplaced();
        p->hasData_ = true;
        p->l = p->buf_->size();
    } else {
        p->adoptPage(std::string(*bytes), encoding);
    }
    p->settleBaseFromPage();
    p->headContainsNofollow = false;
    return p;
}

void CorvMarkdownParser::adoptPage(std::string bytes, platform::StringEncoding encoding) {
    if (encoding == platform::enc::None) encoding = platform::enc::UTF8;
    if (platform::isKnownEncoding(encoding) && !platform::isASCIICompatible(encoding)) {
        // A byte scanner cannot read UTF-16 or UTF-32; work on the page as UTF-8.
        auto text = platform::decode(bytes, encoding);
        if (!text) {
            platform::Log("page bytes are not valid %@; invalid sequences replaced by U+FFFD",
                          platform::charsetNameForEncoding(encoding));
            text = platform::decodeLossy(bytes, encoding);
        }
        if (text) {
            bytes = std::move(*text);
            encoding = platform::enc::UTF8;
        }
    }
    useEncoding = encoding;
    buf_->assign(std::move(bytes));
    bufferReplaced();
    hasData_ = true;
    l = buf_->size();
}

void CorvMarkdownParser::adoptBorrowedPage(std::string_view bytes, platform::StringEncoding encoding) {
    if (platform::isKnownEncoding(encoding) && !platform::isASCIICompatible(encoding)) {
        adoptPage(std::string(bytes), encoding);  // decoded to UTF-8: a copy either way
        return;
    }
    useEncoding = encoding == platform::enc::None ? platform::enc::UTF8 : encoding;
    buf_->borrow(bytes);
    bufferReplaced();
    hasData_ = true;
    l = buf_->size();
}

void CorvMarkdownParser::settleBaseFromPage() {
    reset();
    auto base = findBaseHref();
    codebase.reset();
    // A base without a scheme (a value of one or two characters) cannot anchor a resolution.
    if (base && !base->empty()) codebase = platform::Url::parseAbsolute(*base);
    reset();
}

std::int32_t CorvMarkdownParser::getNextByteSlow() {
    const Buffer& b = *buf_;
    if (counter >= b.size()) return 0;
    if (counter < b.out.size()) {
        span_ = reinterpret_cast<const unsigned char*>(b.out.data());
        spanBegin_ = 0;
        spanEnd_ = b.out.size();
    } else {
        span_ = reinterpret_cast<const unsigned char*>(b.orig.data()) + b.offset;
        spanBegin_ = b.out.size();
        spanEnd_ = b.size();
    }
    return getNextByte();
}

void CorvMarkdownParser::reset() { counter = 0; }

void CorvMarkdownParser::takePageAsValidUTF8() {
    if (hasData_ && useEncoding == platform::enc::UTF8) validUTF8_ = true;
}

void CorvMarkdownParser::insertIntoData(std::string_view text, std::int64_t point) {
    // The point is compared unsigned: negative points fail too.
    auto at = static_cast<std::uint64_t>(point);
    if (buf_->size() <= at) {
        platform::Log("attempt to insert subdata at point beyond data");
        return;
    }
    std::optional<std::string> encoded;
    if (useEncoding != platform::enc::UTF8) {
        encoded = encodeWithReferences(text, useEncoding);
        if (!encoded) return;
        text = *encoded;
    } else if (validUTF8_ && !validUTF8(text)) {
        validUTF8_ = false;
    }
    buf_->insert(static_cast<std::size_t>(at), text);
    bufferChanged();
    counter += text.size();
    l = buf_->size();
}

std::string_view CorvMarkdownParser::bytes() {
    if (!hasData_) return {};
    bufferChanged();
    return buf_->flatten();
}

std::optional<std::string> convertToMarkdown(std::string_view bytes, platform::StringEncoding encoding,
                                             const Options& options) {
    // The parser lives only for this call, so it reads the caller's bytes without a copy.
    auto parser = CorvMarkdownParser::fromBytes(bytes, false, encoding, true, options);
    if (!parser) return std::nullopt;
    parser->releaseAfterText_ = true;
    parser->preProcessForMarkdown();
    parser->computePostProcessedTextContent();
    return std::move(parser->postProcessedTextContent);
}

std::optional<std::string> convertToMarkdownWithTargetMarker(std::string_view bytes, platform::StringEncoding encoding,
                                                             const Options& options, std::string marker) {
    auto parser = CorvMarkdownParser::fromBytes(bytes, false, encoding, true, options);
    if (!parser) return std::nullopt;
    parser->releaseAfterText_ = true;
    parser->setTargetMarker(std::move(marker));
    parser->preProcessForMarkdown();
    parser->computePostProcessedTextContent();
    return std::move(parser->postProcessedTextContent);
}

}  // namespace converter
