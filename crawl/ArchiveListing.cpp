/*
 * Answers the browser table's questions from a cached list of file names, so row numbers stay
 * steady while the folder changes. numberOfRows replaces the cache and relist extends it, both
 * reading the folder through listPageFiles; the row methods only index the cache. The private set
 * listed_ must hold the same names as markdownFiles, so the two are updated together.
 */
#include "crawl/ArchiveListing.h"

#include "crawl/ArchiveNames.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Url.h"

#include <filesystem>

namespace crawl {

// "blog%2Fpost.mdown" is shown as "blog/post". The search goes on behind the "/" just put in.
std::string displayNameForFile(std::string_view fileName) {
    std::string shown = withoutLastExtension(fileName);
    for (std::size_t pos = shown.find("%2F"); pos != std::string::npos; pos = shown.find("%2F", pos + 1)) {
        shown.replace(pos, 3, "/");
    }
    return shown;
}

// An empty list means a folder without pages; nothing at all means there is no folder to list, and
// callers treat the two differently.
std::optional<std::vector<std::string>> ArchiveListing::listPageFiles() const {
    if (!fileLocation || !platform::files::isDirectory(*fileLocation)) return std::nullopt;
    std::string error;
    auto entries = platform::files::listDirectory(*fileLocation, &error);
    if (!entries) {
        platform::Log("can't get directory contents of: %@ because: %@", *fileLocation, error);
        return std::nullopt;
    }
    std::vector<std::string> files;
    for (auto& name : *entries) {
        if (pagesAsFetched) {
            // Names listed before are known to be files; only new ones are looked at.
            std::error_code ec;
            // The cheap tests come first, so a known name costs no file system call. With `ec`
            // passed, a file that vanished after the listing gives false instead of an exception.
            if (!name.starts_with('.') &&
                (listed_.count(name) ||
                 std::filesystem::is_regular_file(platform::path::appendingPathComponent(*fileLocation, name), ec))) {
                files.push_back(std::move(name));
            }
        } else if (lastExtension(name) == fileExtension) {
            files.push_back(std::move(name));
        }
    }
    return files;
}

std::int64_t ArchiveListing::numberOfRows() {
    auto files = listPageFiles();
    if (!files) return 0;
    markdownFiles = std::move(*files);
    // Built from markdownFiles because the names have already been moved out of `files`.
    listed_ = std::unordered_set<std::string>(markdownFiles.begin(), markdownFiles.end());
    return static_cast<std::int64_t>(markdownFiles.size());
}

ArchiveListing::Relisting ArchiveListing::relist() {
    Relisting r;
    // The old row count, which is also the index of the first appended row; when nothing is new it
    // equals `rows`.
    r.firstNew = markdownFiles.size();
    auto files = listPageFiles();
    if (!files) {
        // As numberOfRows(): no rows, the names kept for a later listing.
        r.replaced = true;
        r.firstNew = 0;
        return r;
    }
    std::size_t kept = 0;
    // With three names listed and a folder now holding two of them and a new one, `kept` is 2, not
    // 3, so the whole list is replaced.
    for (const auto& name : *files) kept += listed_.count(name);
    // The size comparison catches a markdownFiles that was changed from outside, since it is
    // public and listed_ would not follow.
    if (listed_.size() != markdownFiles.size() || kept != markdownFiles.size()) {
        markdownFiles = std::move(*files);
        listed_ = std::unordered_set<std::string>(markdownFiles.begin(), markdownFiles.end());
        r.replaced = true;
        r.firstNew = 0;
        r.rows = markdownFiles.size();
        return r;
    }
    for (auto& name : *files) {
        // The set copies the name before it is moved into the list; `second` is true only for a
        // name not listed yet.
        if (listed_.insert(name).second) markdownFiles.push_back(std::move(name));
    }
    r.rows = markdownFiles.size();
    return r;
}

std::string ArchiveListing::objectValue(std::int32_t row) const {
    // The sign is checked before the cast, which would turn a negative row into a huge index.
    if (row < 0 || static_cast<std::size_t>(row) >= markdownFiles.size()) return {};
    const std::string& name = markdownFiles[static_cast<std::size_t>(row)];
    if (!pagesAsFetched) return displayNameForFile(name);
    // A page kept as fetched has no extension of the archive's own to take away.
    std::string shown = name;
    for (std::size_t pos = shown.find("%2F"); pos != std::string::npos; pos = shown.find("%2F", pos + 1)) {
        shown.replace(pos, 3, "/");
    }
    return shown;
}

std::optional<std::string> ArchiveListing::filePath(std::int32_t row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= markdownFiles.size() || !fileLocation) return std::nullopt;
    return platform::files::expandTilde(
        platform::path::appendingPathComponent(*fileLocation, markdownFiles[static_cast<std::size_t>(row)]));
}

std::optional<std::string> ArchiveListing::fileText(std::int32_t row) const {
    auto path = filePath(row);
    if (!path) return std::nullopt;
    // A failed read becomes "", which keeps the empty optional for rows that do not exist.
    return platform::files::readUTF8File(*path).value_or(std::string());
}

}  // namespace crawl
