#include "single/gui/LocalPaths.h"

#include "platform/Encoding.h"
#include "single/Dispatch.h"

#include <filesystem>
#include <system_error>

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
    const std::size_t n = platform::utf16Length(s);
    // Rules 1 to 3 and the original prefixes are the shared function's.
    if (n <= 8 || s.find("://") != std::string_view::npos) return single::normalizeAddress(s);
    bool local = false;
    for (const auto& prefix : localFolderPrefixes(homeFolder)) {
        if (s.starts_with(prefix)) local = true;
    }
    // A file that exists is a file wherever it lies ("/usr/share/doc/.../index.html", say):
    // a dropped file or one named on the command line must not become a web address.
    std::error_code error;
    if (!local && s.front() == '/' && std::filesystem::is_regular_file(std::filesystem::path(std::string(s)), error)) {
        local = true;
    }
    if (!local) return single::normalizeAddress(s);
    return single::localFileAddress(s);
}

}  // namespace single::gui
