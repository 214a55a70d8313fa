// Link and image extraction: the next address from the cursor on, the text that belongs to
// it, the page's base address, and the target the Markdown writes for an address.
#include "converter/ByteScan.h"
#include "converter/ParserInternal.h"
#include "converter/ScanHelpers.h"
#include "platform/Encoding.h"
#include "platform/Log.h"

namespace converter {

namespace {

enum class ValueKind { Anchor, Frame, Image };

// Single quotes are tested before double quotes, and a value with neither ends at a space.
unsigned char valueTerminator(const CorvMarkdownParser& p) {
    if (p.insideSingleQuotes) return '\'';
    if (p.insideQuotes) return '"';
    return ' ';
}

// Collects value bytes from the byte under the cursor until the terminator or ">" is under
// examination, or `limit` bytes are stored (the cursor then stands on the byte after the last
// one stored). Bytes below 0x20 are dropped. False when the data ends.
bool collectValue(CorvMarkdownParser& p, std::string& v, unsigned char terminator, std::size_t limit,
                  bool* stoppedOnTagEnd = nullptr) {
    std::size_t before = v.size();
    ScanHelpers::collectRun(p, v, terminator, limit);
    // The early return needs the bulk run to have stored something. Otherwise the loop below still
    // examines the byte under the cursor, so a terminator there is recognised.
    if (v.size() > before && v.size() >= limit) return true;
    for (;;) {
        unsigned char x = p.aBuffer;
        if (x == terminator) return true;
        if (x == '>') {
            // Tells the caller that the tag's own ">" is already under the cursor, so it must not
            // search for another. A ">" ends even a quoted value.
            if (stoppedOnTagEnd) *stoppedOnTagEnd = true;
            return true;
        }
        if (x >= 0x20) v.push_back(static_cast<char>(x));
        if (!p.getNextByte()) return false;
        if (v.size() >= limit) return true;
    }
}

// Turns "a b" into "a%20b". Text without spaces returns early and is not copied.
void replaceSpacesWithEscapes(std::string& s) {
    if (s.find(' ') == std::string::npos) return;
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        if (c == ' ') {
            out += "%20";
        } else {
            out += c;
        }
    }
    s = std::move(out);
}

}  // namespace

std::optional<std::string> CorvMarkdownParser::getNextHref(bool admitImages, bool trim) {
    if (!hasData_) {
        platform::Log("getNextHref returning nil (no data)");
        return std::nullopt;
    }
    if (counter >= l) return std::nullopt;

    ValueKind kind;
    for (;;) {
        ScanHelpers::skipPlainTags(*this, ScanHelpers::Walk::Links);
        if (!moveIntoNextTag()) return std::nullopt;
        lastWasImg = false;
        lastWasFrame = false;
        if (isThisAnATag()) {
            nofollow = false;
            if (moveToStartOfUrl()) {
                kind = ValueKind::Anchor;
                break;
            }
        } else if (isThisAScriptTag()) {
            // A script is passed over whole: tags inside it are not links.
            isScriptOrComment = true;
            do {
                ScanHelpers::skipScriptTags(*this);
                if (!moveIntoNextTag()) return std::nullopt;
            } while (!isThisEndScriptTag());
            isScriptOrComment = false;
        } else if (isThisAFrameTag()) {
            if (moveToStartOfSrc()) {
                kind = ValueKind::Frame;
                break;
            }
        } else {
            bool image = isThisAnImgTag();  // moves the cursor whether or not images are admitted
            if (admitImages && image && moveToStartOfSrc()) {
                kind = ValueKind::Image;
                break;
            }
        }
        if (counter >= l) return std::nullopt;
    }

    if (kind == ValueKind::Anchor && zrefFound) return std::string("MCMS zref");

    unsigned char terminator = valueTerminator(*this);
    std::string value;
    bool stoppedOnTagEnd = false;
    if (aBuffer != terminator) {
        if (!collectValue(*this, value, terminator, limits::kAddressBytes, &stoppedOnTagEnd)) return std::nullopt;
    }
    if (kind != ValueKind::Image && !stoppedOnTagEnd && aBuffer != '>') {
        if (!ScanHelpers::advanceTo(*this, '>')) return std::nullopt;
    }
    const bool cutByLimit = value.size() >= limits::kAddressBytes;
    if (trim) {
        trimThisCharacter('\'', value);
        trimThisCharacter('"', value);
        trimThisCharacter(' ', value);
    }
    std::string text;
    if (kind == ValueKind::Frame) {
        auto decoded = decodeStrict(value, useEncoding ? useEncoding : platform::enc::UTF8);
        if (!decoded) return std::nullopt;
        text = std::move(*decoded);
    } else {
        text = decodePiece(std::move(value), useEncoding, validUTF8_, cutByLimit);
    }
    text = unescapeEntities(std::move(text));
    if (kind == ValueKind::Frame) {
        replaceSpacesWithEscapes(text);
        lastWasFrame = true;
    } else if (kind == ValueKind::Image) {
        lastWasImg = true;
    }
    return text;
}

std::optional<std::string> CorvMarkdownParser::getLinkText() {
    if (lastWasFrame) return std::string();
    std::string stored;
    if (lastWasImg) {
        if (!digOutAlt()) return std::string();
        unsigned char terminator = valueTerminator(*this);
        if (aBuffer == terminator) {
            stored = "no alt text";
        } else if (!collectValue(*this, stored, terminator, limits::kLinkTextBytes)) {
            return std::nullopt;
        }
    } else {
        // The anchor's content, up to "</a", an "<img" (whose alt text is taken), or an "a"
        // followed by tag whitespace inside a tag (a new anchor).
        int endTag = 0, image = 0, anchorStart = 0;
        bool finished = false, imageFinished = false;
        std::int64_t returnPosition = 0;
        bool returnRecorded = false;
        while (stored.size() < limits::kLinkTextBytes && !finished) {
            // Between tags every detector returns to 0 and every byte is stored: take the run.
            if (!insideBrackets && !isScriptOrComment && !options_.plainForms) {
                if (ScanHelpers::storeTextRun(*this, stored, limits::kLinkTextBytes)) {
                    endTag = image = anchorStart = 0;
                    continue;
                }
            }
            // Inside a tag with every detector at 0, only a few bytes (with the byte after them)
            // can move one, and none is stored.
            if (insideBrackets && endTag == 0 && image == 0 && anchorStart == 0) {
                if (ScanHelpers::passLinkTextTagRun(*this)) continue;
            }
            if (!getNextByte()) return std::nullopt;
            const unsigned char b = aBuffer;
            const bool inTag = insideBrackets;

            if (endTag == 1) {
                if (inTag && letterIs(b, 'a')) {
                    finished = true;
                } else {
                    endTag = 0;
                }
            } else if (inTag && b == '/') {
                endTag = 1;
            }

            if (image == 0) {
                if (inTag && letterIs(b, 'i')) image = 1;
            } else if (image == 1) {
                image = (inTag && letterIs(b, 'm')) ? 2 : 0;
            } else if (inTag && letterIs(b, 'g')) {
                finished = imageFinished = true;
                returnPosition = static_cast<std::int64_t>(counter) - 5;
                returnRecorded = true;
                if (digOutAlt()) {
                    unsigned char terminator = valueTerminator(*this);
                    if (aBuffer == terminator) {
                        // The placeholder is cut at the buffer's end.
                        stored.append(std::string_view("no alt text").substr(
                            0, limits::kLinkTextBytes - std::min(stored.size(), limits::kLinkTextBytes)));
                    } else if (!collectValue(*this, stored, terminator, limits::kLinkTextBytes)) {
                        return std::nullopt;
                    }
                }
            } else {
                image = 0;
            }

            if (anchorStart == 1) {
                if (inTag && isTagWhitespace(b)) {
                    finished = true;
                    counter = counter >= 3 ? counter - 3 : 0;
                } else {
                    anchorStart = 0;
                }
            } else if (inTag && letterIs(b, 'a')) {
                anchorStart = 1;
            }

            if (!imageFinished && !insideBrackets && b != '<' && b != '>') stored.push_back(static_cast<char>(b));
        }
        if (returnRecorded && returnPosition > 0) counter = static_cast<std::uint64_t>(returnPosition);
    }
    if (stored.empty()) return std::string();
    const bool cutByLimit = stored.size() >= limits::kLinkTextBytes;
    std::string text = decodePiece(std::move(stored), useEncoding, validUTF8_, cutByLimit);
    std::string_view trimmed = trimUnicodeWhitespace(text);
    if (trimmed.size() != text.size()) text = std::string(trimmed);
    return unescapeEntities(std::move(text));
}

// Nothing means no data, data that ended during the search, or an address with non-ASCII bytes. An
// empty string means the cursor reached the end without a base, or the base is only slashes.
std::optional<std::string> CorvMarkdownParser::findBaseHref() {
    if (!hasData_) {
        platform::Log("returning nil");
        return std::nullopt;
    }
    if (counter >= l) {
        platform::Log("reached end of file");
        return std::string();
    }
    for (;;) {
        ScanHelpers::skipPlainTags(*this, ScanHelpers::Walk::BaseTag);
        if (!moveIntoNextTag()) return std::nullopt;
        // A base tag without an address does not end the search.
        if (isThisABaseTag() && moveToStartOfUrl()) break;
        if (counter >= l) {
            platform::Log("reached end of file");
            return std::string();
        }
    }
    if (zrefFound) return std::string("MCMS zref");

    std::string value;
    bool stoppedOnTagEnd = false;
    for (;;) {
        unsigned char x = aBuffer;
        if (x == '"' || x == '\'' || (x == ' ' && !insideQuotes)) break;
        if (x == '>') {
            stoppedOnTagEnd = true;
            break;
        }
        // Unlike collectValue, this keeps bytes below 0x20, which is why the value is cut at a NUL
        // and trimmed of white space afterwards.
        value.push_back(static_cast<char>(x));
        if (!getNextByte()) return std::nullopt;
        if (value.size() >= limits::kBaseBytes) break;
    }
    if (!stoppedOnTagEnd && aBuffer != '>') {
        if (!ScanHelpers::advanceTo(*this, '>')) return std::nullopt;
    }
    // The value is a C string: it ends at a NUL byte.
    if (auto nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
    trimThisCharacter('\'', value);
    trimThisCharacter('"', value);
    trimWhitespaceFromUrl(value);
    // Tests the raw bytes, before character references are expanded. ASCII needs no decoding, so
    // the bytes serve as text directly.
    if (!isAllASCII(value)) return std::nullopt;
    value = unescapeEntities(std::move(value));
    replaceSpacesWithEscapes(value);

    if (value == "/" || value == "//") return std::string();
    if (value.rfind("//", 0) == 0) return "http:" + value;
    std::size_t length = platform::utf16Length(value);
    if (length >= 3 && length <= 6) return "http://" + value;
    if (length >= 7 && value.find("://") == std::string::npos) return "http://" + value;
    return value;
}

QuickLinkTargets::QuickLinkTargets(const std::optional<platform::Url>& base, const Options& options)
    : off_(options.plainForms), hasBase_(base && base->isAbsolute()) {
    if (off_ || !hasBase_) return;
    base_ = base->absoluteString();
    cuts_ = platform::plainBaseCuts(base_);
}

// Follows linkTargetForAddress case by case: a valid address without a base stands as written;
// an absolute one without dot segments too; "//host" takes the base's scheme; the rest is the
// join of the base and the reference (RFC 3986 section 5.2.2): against a base with an
// authority and a path without dot segments, and for a reference without them, that is a
// prefix of the base and then the reference as written.
std::optional<std::string_view> QuickLinkTargets::prefixFor(std::string_view address) const {
    if (off_ || address.empty() || address == "#" || (address.size() >= 3 && address.substr(0, 2) == "./")) {
        return std::nullopt;
    }
    const AddressShape shape = quickAddressShape(address);
    if (!shape.certainlyValid) return std::nullopt;
    if (!hasBase_) return std::string_view();
    if (shape.dotSegments) return std::nullopt;
    if (shape.absolute) return std::string_view();
    const std::string_view base = base_;
    if (shape.networkPath) return base.substr(0, base.find(':') + 1);
    if (!cuts_) return std::nullopt;
    switch (address[0]) {
    case '/':
        return base.substr(0, cuts_->authorityEnd);
    case '?':
        return base.substr(0, cuts_->pathEnd);
    case '#':
        return base.substr(0, cuts_->fragment);
    default:
        if (cuts_->directoryEnd == std::string_view::npos) return std::nullopt;
        return base.substr(0, cuts_->directoryEnd);
    }
}

LinkTargets::LinkTargets(const CorvMarkdownParser& parser) : parser_(parser), quick_(parser.codebase, parser.options()) {}

const std::optional<std::string>& LinkTargets::targetFor(const std::optional<std::string>& address) {
    // Most targets are the address itself or a part of the base followed by it: no lookup.
    if (const auto prefix = quick_.prefixFor(*address)) {
        if (prefix->empty()) return address;
        joined_->assign(*prefix).append(*address);
        return joined_;
    }
    if (auto found = remembered_.find(*address); found != remembered_.end()) return found->second;
    if (remembered_.size() < limits::kRememberedTargets) {
        return remembered_.emplace(*address, parser_.linkTargetForAddress(*address)).first->second;
    }
    uncached_ = parser_.linkTargetForAddress(*address);
    return uncached_;
}

std::optional<std::string> CorvMarkdownParser::linkTargetForAddress(std::string_view address) const {
    // "./page" becomes "page" and "./#" becomes "#", which then counts as no target. A lone "./"
    // is kept for resolving.
    if (address.size() >= 3 && address.substr(0, 2) == "./") address.remove_prefix(2);
    if (address.empty() || address == "#") return std::nullopt;
    const platform::Url* base = (codebase && codebase->isAbsolute()) ? &*codebase : nullptr;
    // Most addresses are plain: resolving them changes nothing (an absolute address without
    // dot segments, or any valid address with no base) or only adds the base's scheme.
    AddressShape shape = options_.plainForms ? AddressShape{} : quickAddressShape(address);
    if (shape.certainlyValid && !base) return std::string(address);
    if (shape.certainlyValid && !shape.dotSegments) {
        if (shape.absolute) return std::string(address);
        if (shape.networkPath) {
            std::string_view b = base->absoluteString();
            return std::string(b.substr(0, b.find(':') + 1)) + std::string(address);
        }
    }
    if (base) {
        // The address is tried as written first. Percent-encoding is the second attempt, so an
        // address that already resolves is not altered by it.
        if (auto r = platform::Url::resolve(address, *base)) return r->absoluteString();
        if (auto r = platform::Url::resolve(percentEncodeAddress(address), *base)) return r->absoluteString();
        return std::nullopt;
    }
    // With no base the address stands alone, as written when it is a valid reference.
    if (platform::Url::parse(address)) return std::string(address);
    std::string encoded = percentEncodeAddress(address);
    if (platform::Url::parse(encoded)) return encoded;
    return std::nullopt;
}

}  // namespace converter
