/*
 * Turns one page's bytes into a list of resolved links by driving the converter's own parser over
 * them, and reads the nofollow marks from tags and head. The first extractPageLinks builds a
 * parser and hands it to the second, which does the walk: it takes a ScanState, resets the parser,
 * reads address after address, flags and resolves each one, then restores the state. Resolution
 * goes through the parser when the page names a usable base; otherwise it goes through
 * resolveLinkText, with a ResolutionMemo in front if the caller passes one. Within a page, the
 * order of parser calls matters because they share one cursor.
 */
#include "engine/LinkExtraction.h"

#include "converter/CorvMarkdownParser.h"
#include "engine/Limits.h"
#include "engine/UrlRules.h"
#include "platform/Text.h"

#include <algorithm>
#include <unordered_map>

namespace engine {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The value of attribute `name` in a lower-cased start tag, "" when absent.
std::string attributeValue(const std::string& tag, std::string_view name) {
    std::size_t pos = 0;
    while ((pos = tag.find(name, pos)) != std::string::npos) {
        // The name must follow a space or a closing quote, so for "rel" the tail of `data-rel="x"`
        // is passed over, while `href="a"rel="b"` still matches.
        bool startsName = pos > 0 && (isSpace(tag[pos - 1]) || tag[pos - 1] == '"' || tag[pos - 1] == '\'');
        std::size_t i = pos + name.size();
        // Moving on before the checks below lets each `continue` resume the search behind this
        // match instead of finding it again.
        pos = i;
        if (!startsName) continue;
        while (i < tag.size() && isSpace(tag[i])) ++i;
        // Also turns down a longer name that merely begins with this one: "relative=" has an "a"
        // where the "=" should be.
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && isSpace(tag[i])) ++i;
        if (i >= tag.size()) return {};
        char quote = tag[i];
        if (quote == '"' || quote == '\'') {
            std::size_t end = tag.find(quote, i + 1);
            // A value whose closing quote is absent runs to the end of the tag text.
            return tag.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        }
        std::size_t end = i;
        while (end < tag.size() && !isSpace(tag[end]) && tag[end] != '>') ++end;
        return tag.substr(i, end - i);
    }
    return {};
}

// A base counts only if it is absolute and has a host; file addresses are let through without one.
// Anything else makes the walk resolve against the page's address.
bool usableBase(const std::optional<platform::Url>& base) {
    return base && base->isAbsolute() && (!base->host().empty() || base->isFileUrl());
}

}  // namespace

bool tagHasNofollow(std::string_view tag) {
    return attributeValue(platform::asciiLowercased(tag), "rel").find("nofollow") != std::string::npos;
}

bool headHasNofollow(std::string_view body) {
    // Only the limited prefix is copied and lower-cased, since attributeValue compares bytes
    // exactly.
    std::string head = platform::asciiLowercased(body.substr(0, std::min(body.size(), kNofollowHeadBytes)));
    if (auto end = head.find("</head"); end != std::string::npos) head.resize(end);
    std::size_t pos = 0;
    while ((pos = head.find("<meta", pos)) != std::string::npos) {
        std::size_t end = head.find('>', pos);
        // A meta tag that is never closed, or is cut by the limit, is taken up to the end of the
        // head text.
        std::string tag = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
        pos += 5;
        // The name has to equal "robots", but the content is searched, so a list such as "noindex,
        // nofollow" counts.
        if (attributeValue(tag, "name") == "robots" && attributeValue(tag, "content").find("nofollow") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<PageLink> extractPageLinks(std::string_view body, platform::StringEncoding encoding,
                                       const platform::Url& pageUrl, bool checkNofollow,
                                       const converter::Options& options) {
    auto parser = converter::CorvMarkdownParser::initWithData(body, "", false, false, false, checkNofollow, encoding,
                                                              options);
    // When no parser can be made from the body, the page simply has no links.
    if (!parser) return {};
    return extractPageLinks(*parser, body, pageUrl, checkNofollow);
}

namespace {

// The scanner state a walk changes. The walk only reads the buffer, so this is all a later
// pass over the same parser could see of it.
struct ScanState {
    std::int32_t initialStatus;
    unsigned char aBuffer;
    std::uint64_t l, counter;
    decltype(converter::CorvMarkdownParser::lastTagPassed) lastTagPassed;
    bool zrefFound, insideQuotes, insideSingleQuotes, lastWasImg, lastWasFrame, plaintextmode, nofollow,
        followNofollow, headContainsNofollow;
    decltype(converter::CorvMarkdownParser::endHead) endHead;
    bool insideBrackets, isScriptOrComment;
    platform::StringEncoding useEncoding;

    explicit ScanState(const converter::CorvMarkdownParser& p)
        : initialStatus(p.initialStatus), aBuffer(p.aBuffer), l(p.l), counter(p.counter),
          lastTagPassed(p.lastTagPassed), zrefFound(p.zrefFound), insideQuotes(p.insideQuotes),
          insideSingleQuotes(p.insideSingleQuotes), lastWasImg(p.lastWasImg), lastWasFrame(p.lastWasFrame),
          plaintextmode(p.plaintextmode), nofollow(p.nofollow), followNofollow(p.followNofollow),
          headContainsNofollow(p.headContainsNofollow), endHead(p.endHead), insideBrackets(p.insideBrackets),
          isScriptOrComment(p.isScriptOrComment), useEncoding(p.useEncoding) {}
    void restore(converter::CorvMarkdownParser& p) const {
        p.initialStatus = initialStatus, p.aBuffer = aBuffer, p.l = l, p.counter = counter;
        p.lastTagPassed = lastTagPassed, p.zrefFound = zrefFound, p.insideQuotes = insideQuotes;
        p.insideSingleQuotes = insideSingleQuotes, p.lastWasImg = lastWasImg, p.lastWasFrame = lastWasFrame;
        p.plaintextmode = plaintextmode, p.nofollow = nofollow, p.followNofollow = followNofollow;
        p.headContainsNofollow = headContainsNofollow, p.endHead = endHead, p.insideBrackets = insideBrackets;
        p.isScriptOrComment = isScriptOrComment, p.useEncoding = useEncoding;
    }
};

}  // namespace

std::optional<std::string> ResolutionMemo::resolve(std::string_view href, const platform::Url& pageUrl) {
    auto resolveNow = [&] { return resolveLinkText(href, pageUrl); };
    // A reference with a path of its own depends on the page address up to the last "/" of its
    // path only; one that starts with "?" or "#" (or is empty) on all of it, so it is not kept.
    if (href.empty() || href.front() == '?' || href.front() == '#' || href.find('\n') != std::string_view::npos ||
        pageUrl.path().empty() || pageUrl.path().front() != '/') {
        return resolveNow();
    }
    const std::string& page = pageUrl.absoluteString();
    if (!last_ || page != lastPage_) {
        std::string_view folder = page;
        folder = folder.substr(0, std::min(folder.find('?'), folder.find('#')));
        folder = folder.substr(0, folder.rfind('/') + 1);
        if (!last_ || folder != lastFolder_) {
            // The pointer outlasts later insertions, because an unordered_map keeps its elements
            // in place when it rehashes; only the clear() below invalidates it.
            last_ = &byFolder_[std::string(folder)];
            lastFolder_.assign(folder);
        }
        lastPage_ = page;
    }
    if (auto known = last_->find(href); known != last_->end()) return known->second;
    if (count_ >= kRememberedResolutions) {
        byFolder_.clear();
        count_ = 0;
        // The clear destroyed the map `last_` pointed to, so the current folder gets a new, empty
        // one before the insertion.
        last_ = &byFolder_[lastFolder_];
    }
    ++count_;
    // A failed resolution is stored too, as nullopt, so a bad address is not tried again.
    return last_->emplace(std::string(href), resolveNow()).first->second;
}

std::vector<PageLink> extractPageLinks(converter::CorvMarkdownParser& parser, std::string_view body,
                                       const platform::Url& pageUrl, bool checkNofollow, ResolutionMemo* memo) {
    std::vector<PageLink> out;
    // Must be taken before reset() and the walk change the parser.
    const ScanState constructed(parser);
    const bool baseIsUsable = usableBase(parser.getBaseHref());
    // The Markdown pass reads an image's text only when it writes images; reading it moves the
    // cursor, so the walk does the same to meet the same links.
    const bool readImageText = parser.options().includeImagesInMarkdown;
    const bool pageNofollow = checkNofollow && headHasNofollow(body);
    std::unordered_map<std::string, std::optional<std::string>> resolvedOnce;
    parser.reset();
    while (auto address = parser.getNextHref(true, false)) {
        PageLink link;
        link.isImage = parser.getlastWasImg();
        if (checkNofollow && !link.isImage) {
            link.nofollow = pageNofollow || parser.getNofollow();
            if (!link.nofollow) {
                // The anchor's start tag runs from its "<" to the cursor (on its ">").
                std::string_view bytes = parser.bytes();
                // Signed, so that a small lastTagPassed gives a negative start, which is rejected
                // below, rather than wrapping round to a huge offset.
                std::int64_t begin = static_cast<std::int64_t>(parser.lastTagPassed) - 2;
                std::uint64_t end = std::min<std::uint64_t>(parser.counter + 1, bytes.size());
                if (begin >= 0 && static_cast<std::uint64_t>(begin) < end) {
                    link.nofollow = tagHasNofollow(bytes.substr(static_cast<std::size_t>(begin), end - begin));
                }
            }
        }
        // Comes after the nofollow check, which needs the cursor still on the start tag's ">". The
        // text itself is discarded.
        if (!link.isImage || readImageText) parser.getLinkText();
        auto resolve = [&]() -> std::optional<std::string> {
            std::optional<platform::Url> resolved;
            if (baseIsUsable) {
                if (auto target = parser.linkTargetForAddress(*address)) resolved = platform::Url::parseAbsolute(*target);
            } else {
                return resolveLinkText(*address, pageUrl);
            }
            if (!resolved) return std::nullopt;
            return resolved->absoluteString();
        };
        // An address repeated on the page resolves as it did the first time (the worker's memo
        // keeps what it resolved already).
        std::optional<std::string> url;
        // The memo knows only page addresses, so a page with its own base must bypass it and use
        // the per-page map.
        if (memo && !baseIsUsable) {
            url = memo->resolve(*address, pageUrl);
        } else if (auto known = resolvedOnce.find(*address); known != resolvedOnce.end()) {
            url = known->second;
        } else {
            url = resolve();
            // Once the map is full, new addresses are still resolved, just not remembered.
            if (resolvedOnce.size() < kRememberedLinkAddresses) resolvedOnce.emplace(*address, url);
        }
        // An address that does not resolve is dropped; one that repeats is listed at each
        // occurrence.
        if (!url) continue;
        link.url = std::move(*url);
        out.push_back(std::move(link));
    }
    constructed.restore(parser);
    return out;
}

}  // namespace engine
