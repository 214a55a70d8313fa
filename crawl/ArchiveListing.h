// The rows of the archive browser: the page files of the archive folder with the current
// extension, in the folder's own listing order, each shown as the page's address path again.
// The table widget asks this object for its rows and cell texts; it holds no widget itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crawl {

// A page file's name as shown: without its last extension, every "%2F" as "/".
std::string displayNameForFile(std::string_view fileName);

class ArchiveListing {
public:
    // Folder whose page files are listed; absent until the first page is stored.
    std::optional<std::string> fileLocation;
    // Extension (without ".") of the files listed.
    std::string fileExtension = "mdown";
    // The names listed by the last numberOfRows(), in listing order; row r is entry r.
    std::vector<std::string> markdownFiles;

    // Re-lists the folder and returns the row count. A missing folder gives 0 rows, a folder
    // that cannot be listed 0 rows and a log line; both leave markdownFiles as it was.
    std::int64_t numberOfRows();
    // The text of a row's cells; "" for a row that is not in the list.
    std::string objectValue(std::int32_t row) const;
    // The text of a row's file, to show when the row is selected: nothing for a row that is not
    // in the list (the view stays as it is), "" for a file that cannot be read as UTF-8.
    std::optional<std::string> fileText(std::int32_t row) const;
    // The path of a row's file; nothing for a row that is not in the list.
    std::optional<std::string> filePath(std::int32_t row) const;
};

}  // namespace crawl
