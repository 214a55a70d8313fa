// The strict RFC 3986 resolution as the URI library gives it: parse both, merge, serialise.
// Tests compare the address resolution with it.
#pragma once

#include <uriparser/Uri.h>

#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

inline std::optional<std::string> generalResolution(std::string_view reference, std::string_view base) {
    UriUriA b{}, r{}, out{};
    const char* error = nullptr;
    if (uriParseSingleUriExA(&b, base.data(), base.data() + base.size(), &error) != URI_SUCCESS) return std::nullopt;
    std::optional<std::string> text;
    if (uriParseSingleUriExA(&r, reference.data(), reference.data() + reference.size(), &error) == URI_SUCCESS) {
        if (uriAddBaseUriExA(&out, &r, &b, URI_RESOLVE_STRICTLY) == URI_SUCCESS) {
            int chars = 0;
            uriToStringCharsRequiredA(&out, &chars);
            std::string s(static_cast<std::size_t>(chars) + 1, '\0');
            uriToStringA(s.data(), &out, chars + 1, nullptr);
            s.resize(static_cast<std::size_t>(chars));
            text = s;
            uriFreeUriMembersA(&out);
        }
        uriFreeUriMembersA(&r);
    }
    uriFreeUriMembersA(&b);
    return text;
}

}  // namespace testsupport
