/*
 * Decides when typed text becomes a local file address, adding desktop folders to the shared rules
 * of normalizeAddress.
 */
#include "single/gui/LocalPaths.h"

#include "platform/Encoding.h"
#include "single/Dispatch.h"

namespace single::gui {

std::vector<std::string> localFolderPrefixes(std::string_view homeFolder) {
    std::vector<std::string> prefixes = {"/home/", "/media/", "/mnt/", "/run/media/", "/tmp/"};
    std::string home(homeFolder);
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (!home.empty() && home != "/") prefixes.push_back(home + "/");
    return prefixes;
}

std::optional<std::string> normalizeAddressOnDesktop(std::string_view s, std::string_view homeFolder) {
    if (!platform::isValidUTF8(s)) return std::nullopt;
    // Counted in UTF-16 units, not bytes, so an accented letter of two bytes counts once towards
    // the limit of 8.
    const std::size_t n = platform::utf16Length(s);
    // Rules 1 to 3 and the original prefixes are the shared function's.
    if (n <= 8 || s.find("://") != std::string_view::npos) return single::normalizeAddress(s);
    bool local = false;
    for (const auto& prefix : localFolderPrefixes(homeFolder)) {
        if (s.starts_with(prefix)) local = true;
    }
    if (!local) return single::normalizeAddress(s);
    return single::localFileAddress(s);
}

}  // namespace single::gui
