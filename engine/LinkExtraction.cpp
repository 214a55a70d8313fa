#include "engine/LinkExtraction.h"

#include "converter/CorvMarkdownParser.h"
#include "engine/UrlRules.h"

#include <algorithm>
#include <cctype>

namespace engine {
namespace {

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The value of attribute `name` in a lower-cased start tag, "" when absent.
std::string attributeValue(const std::string& tag, std::string_view name) {
    std::size_t pos = 0;
    while ((pos = tag.find(name, pos)) != std::string::npos) {
        bool startsName = pos > 0 && (isSpace(tag[pos - 1]) || tag[pos - 1] == '"' || tag[pos - 1] == '\'');
        std::size_t i = pos + name.size();
        pos = i;
        if (!startsName) continue;
        while (i < tag.size() && isSpace(tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && isSpace(tag[i])) ++i;
        if (i >= tag.size()) return {};
        char quote = tag[i];
        if (quote == '"' || quote == '\'') {
            std::size_t end = tag.find(quote, i + 1);
            return tag.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        }
        std::size_t end = i;
        while (end < tag.size() && !isSpace(tag[end]) && tag[end] != '>') ++end;
        return tag.substr(i, end - i);
    }
    return {};
}

bool usableBase(const std::optional<platform::Url>& base) {
    return base && base->isAbsolute() && (!base->host().empty() || base->isFileUrl());
}

}  // namespace

bool tagHasNofollow(std::string_view tag) {
    return attributeValue(lowerAscii(tag), "rel").find("nofollow") != std::string::npos;
}

bool headHasNofollow(std::string_view body) {
    std::string head = lowerAscii(body.substr(0, std::min<std::size_t>(body.size(), 64 * 1024)));
    if (auto end = head.find("</head"); end != std::string::npos) head.resize(end);
    std::size_t pos = 0;
    while ((pos = head.find("<meta", pos)) != std::string::npos) {
        std::size_t end = head.find('>', pos);
        std::string tag = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
        pos += 5;
        if (attributeValue(tag, "name") == "robots" && attributeValue(tag, "content").find("nofollow") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<PageLink> extractPageLinks(std::string_view body, platform::StringEncoding encoding,
                                       const platform::Url& pageUrl, bool checkNofollow,
                                       const converter::Options& options) {
    std::vector<PageLink> out;
    auto parser = converter::CorvMarkdownParser::initWithData(body, "", false, false, false, checkNofollow, encoding,
                                                              options);
    if (!parser) return out;
    const bool baseIsUsable = usableBase(parser->getBaseHref());
    // The Markdown pass reads an image's text only when it writes images; reading it moves the
    // cursor, so the walk does the same to meet the same links.
    const bool readImageText = options.includeImagesInMarkdown;
    const bool pageNofollow = checkNofollow && headHasNofollow(body);
    parser->reset();
    while (auto address = parser->getNextHref(true, false)) {
        PageLink link;
        link.isImage = parser->getlastWasImg();
        if (checkNofollow && !link.isImage) {
            link.nofollow = pageNofollow || parser->getNofollow();
            if (!link.nofollow) {
                // The anchor's start tag runs from its "<" to the cursor (on its ">").
                std::string_view bytes = parser->bytes();
                std::int64_t begin = static_cast<std::int64_t>(parser->lastTagPassed) - 2;
                std::uint64_t end = std::min<std::uint64_t>(parser->counter + 1, bytes.size());
                if (begin >= 0 && static_cast<std::uint64_t>(begin) < end) {
                    link.nofollow = tagHasNofollow(bytes.substr(static_cast<std::size_t>(begin), end - begin));
                }
            }
        }
        if (!link.isImage || readImageText) parser->getLinkText();
        std::optional<platform::Url> resolved;
        if (baseIsUsable) {
            if (auto target = parser->linkTargetForAddress(*address)) resolved = platform::Url::parseAbsolute(*target);
        } else {
            resolved = resolveLink(*address, pageUrl);
        }
        if (!resolved) continue;
        link.url = resolved->absoluteString();
        out.push_back(std::move(link));
    }
    return out;
}

}  // namespace engine
