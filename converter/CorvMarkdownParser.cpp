// The parser object: construction from bytes, the byte cursor, insertion into the buffer,
// and the one-call conversion.
#include "converter/CorvMarkdownParser.h"

#include "converter/ParserInternal.h"
#include "platform/Log.h"

#include <algorithm>

namespace converter {

void CorvMarkdownParser::Buffer::insert(std::size_t point, std::string_view text) {
    if (point < out.size()) {
        out.insert(point, text);
        return;
    }
    std::size_t k = point - out.size();  // original bytes that move into the assembled prefix
    std::size_t needed = out.size() + k + text.size();
    if (needed > out.capacity()) {
        // Grow for the rest of the page at the growth seen so far (once enough of the page has
        // been seen to tell), so the prefix is copied a few times and its slack stays small.
        constexpr std::size_t kSample = 64 * 1024;
        std::size_t consumed = offset + k;
        std::size_t remaining = orig.size() - consumed;
        std::size_t capacity;
        if (consumed < kSample) {
            capacity = std::min(needed * 2, needed + remaining) + 256;
        } else {
            double ratio = static_cast<double>(needed - consumed) / static_cast<double>(consumed);
            capacity = needed + remaining + static_cast<std::size_t>(static_cast<double>(remaining) * ratio * 1.05) + kSample;
        }
        // A new string of exactly this capacity: reserve() on the old one would at least
        // double it, holding up to three times the page while the bytes move across.
        std::string grown;
        grown.reserve(std::max(capacity, needed));
        grown.append(out);
        out.swap(grown);
    }
    out.append(orig.data() + offset, k);
    offset += k;
    out.append(text);
}

std::string_view CorvMarkdownParser::Buffer::flatten() {
    if (!out.empty() || offset != 0) {
        std::size_t rest = orig.size() - offset;
        if (out.capacity() < out.size() + rest) out.reserve(out.size() + rest);
        out.append(orig.data() + offset, rest);
        storage.swap(out);
        std::string().swap(out);
        orig = storage;
        offset = 0;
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
    parser->preProcessForMarkdown();
    parser->computePostProcessedTextContent();
    return std::move(parser->postProcessedTextContent);
}

std::optional<std::string> convertToMarkdownWithTargetMarker(std::string_view bytes, platform::StringEncoding encoding,
                                                             const Options& options, std::string marker) {
    auto parser = CorvMarkdownParser::fromBytes(bytes, false, encoding, true, options);
    if (!parser) return std::nullopt;
    parser->setTargetMarker(std::move(marker));
    parser->preProcessForMarkdown();
    parser->computePostProcessedTextContent();
    return std::move(parser->postProcessedTextContent);
}

}  // namespace converter
