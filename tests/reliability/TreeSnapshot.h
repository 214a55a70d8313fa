// Every file and folder below a folder, with its size and modification time, to show that a
// run wrote nothing where it must not.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace testsupport {

// Relative path -> (size, modification time in ns); folders have size -1. Empty for a folder
// that does not exist.
inline std::map<std::string, std::pair<long long, long long>> snapshotTree(const std::string& root) {
    std::map<std::string, std::pair<long long, long long>> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        std::string rel = std::filesystem::relative(it->path(), root, ec).string();
        out[rel] = {S_ISDIR(st.st_mode) ? -1LL : static_cast<long long>(st.st_size), mtime};
    }
    return out;
}

}  // namespace testsupport
