#include "crawl/ArchiveListing.h"

#include "crawl/ArchiveNames.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Url.h"

namespace crawl {

std::string displayNameForFile(std::string_view fileName) {
    std::string shown = withoutLastExtension(fileName);
    for (std::size_t pos = shown.find("%2F"); pos != std::string::npos; pos = shown.find("%2F", pos + 1)) {
        shown.replace(pos, 3, "/");
    }
    return shown;
}

std::int64_t ArchiveListing::numberOfRows() {
    if (!fileLocation || !platform::files::isDirectory(*fileLocation)) return 0;
    std::string error;
    auto entries = platform::files::listDirectory(*fileLocation, &error);
    if (!entries) {
        platform::Log("can't get directory contents of: %@ because: %@", *fileLocation, error);
        return 0;
    }
    std::vector<std::string> files;
    for (auto& name : *entries) {
        if (lastExtension(name) == fileExtension) files.push_back(std::move(name));
    }
    markdownFiles = std::move(files);
    return static_cast<std::int64_t>(markdownFiles.size());
}

std::string ArchiveListing::objectValue(std::int32_t row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= markdownFiles.size()) return {};
    return displayNameForFile(markdownFiles[static_cast<std::size_t>(row)]);
}

std::optional<std::string> ArchiveListing::filePath(std::int32_t row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= markdownFiles.size() || !fileLocation) return std::nullopt;
    return platform::files::expandTilde(
        platform::path::appendingPathComponent(*fileLocation, markdownFiles[static_cast<std::size_t>(row)]));
}

std::optional<std::string> ArchiveListing::fileText(std::int32_t row) const {
    auto path = filePath(row);
    if (!path) return std::nullopt;
    return platform::files::readUTF8File(*path).value_or(std::string());
}

}  // namespace crawl
