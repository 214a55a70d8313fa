#include "single/Dispatch.h"

#include "platform/Encoding.h"

#include <cstdint>

namespace single {
namespace {

constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kFilePrefix = "file://";


// The character of a numeric reference body ("#65", "#x41"), or nothing.
std::optional<std::uint32_t> numericReference(std::string_view body) {
    if (body.size() < 2 || body[0] != '#') return std::nullopt;
    bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    // Leading zeros count towards the eight digits: "#00000065" gives "A", one more zero gives
    // nothing. A bare "#x" ends here too.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        // Checked after every digit, so the next multiplication by 16 cannot overflow 32 bits.
        if (value > 0x10FFFF) return std::nullopt;
    }
    // Surrogates are not characters and have no valid UTF-8 form.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return value;
}

}  // namespace

bool looksLikeHtml(std::string_view text) {
    return text.find('<') != std::string_view::npos || text.find('\r') != std::string_view::npos ||
           text.find('\n') != std::string_view::npos;
}

GoAction classifyGo(const GoInput& in) {
    // Tested before the field, so these two titles are forwarded even when the field is empty.
    if (in.buttonTitle == in.continueTitle || in.buttonTitle == in.pauseTitle) return GoAction::ForwardToCrawlControl;
    if (in.fieldText.empty()) return GoAction::Nothing;
    if (looksLikeHtml(in.fieldText)) return GoAction::ConvertPastedHtml;
    // Any state but 1 starts a crawl, not just 0.
    if (in.singlePageSwitchState != 1) return GoAction::StartCrawl;
    return GoAction::ConvertSinglePage;
}

std::string decodeXmlCharacterReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        std::size_t semi = text.find(';', amp + 1);
        // Without a ";" ahead no later "&" can be a reference either, so the rest is copied as it
        // is.
        if (semi == std::string_view::npos) {
            out.append(text.substr(amp));
            break;
        }
        std::string_view body = text.substr(amp + 1, semi - amp - 1);
        if (body == "amp") out += '&';
        else if (body == "lt") out += '<';
        else if (body == "gt") out += '>';
        else if (body == "quot") out += '"';
        else if (body == "apos") out += '\'';
        else if (auto cp = numericReference(body)) platform::appendUTF8(out, *cp);
        else {
            // Not a reference: keep the "&" and look again from the next byte, so that a
            // reference right after a stray "&" is still decoded.
            out += '&';
            i = amp + 1;
            continue;
        }
        // Output is not scanned again: "&amp;lt;" becomes "&lt;", not "<".
        i = semi + 1;
    }
    return out;
}

std::string localFileAddress(std::string_view path) {
    // Decoding comes first, so a space written as "&#32;" also ends up as "%20".
    const std::string decoded = std::string(kFilePrefix) + decodeXmlCharacterReferences(path);
    std::string out;
    out.reserve(decoded.size() + 8);
    for (char c : decoded) {
        if (c == ' ') out += "%20";
        else out += c;
    }
    return out;
}

std::optional<std::string> normalizeAddress(std::string_view s) {
    if (!platform::isValidUTF8(s)) return std::nullopt;
    const std::size_t n = platform::utf16Length(s);
    auto http = [&] { return std::string(kHttpPrefix) + std::string(s); };
    if (n <= 6) return http();
    if (s.find("://") != std::string_view::npos) return std::string(s);
    if (n <= 8) return http();
    if (s.starts_with("/Volum") || s.starts_with("/Users") || s.starts_with("/Library")) return localFileAddress(s);
    return http();
}

std::optional<std::string> singleDroppedPath(const std::vector<std::string>& paths) {
    if (paths.size() != 1) return std::nullopt;
    return paths.front();
}

DropEffect dropEffect(std::string_view path, std::string_view goTitle) {
    return DropEffect{std::string(path), 1, std::string(goTitle)};
}

}  // namespace single
