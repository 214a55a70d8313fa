// The rows of the archive browser: the page files of the archive folder with the current
// extension (every file, when the pages are kept as fetched), in the folder's own listing
// order, each shown as the page's address path again.
// The table widget asks this object for its rows and cell texts; it holds no widget itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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
    // The archive holds the pages as fetched, under their page names whatever their extension:
    // every regular file of the folder is a page (the images folder and files being written,
    // whose names begin with ".", are not).
    bool pagesAsFetched = false;

    // Re-lists the folder and returns the row count. A missing folder gives 0 rows, a folder
    // that cannot be listed 0 rows and a log line; both leave markdownFiles as it was.
    std::int64_t numberOfRows();
    // Lists the folder again while a crawl adds pages: the rows already listed keep their
    // places and new names are appended in listing order. When a listed name is gone (the
    // archive was deleted) the list is replaced as numberOfRows() replaces it.
    struct Relisting {
        bool replaced = false;
        std::size_t firstNew = 0;  // the first appended row (the old row count)
        std::size_t rows = 0;      // the rows to show: as numberOfRows() returns
    };
    Relisting relist();

    // The text of a row's cells; "" for a row that is not in the list.
    std::string objectValue(std::int32_t row) const;
    // The text of a row's file, to show when the row is selected: nothing for a row that is not
    // in the list (the view stays as it is), "" for a file that cannot be read as UTF-8.
    std::optional<std::string> fileText(std::int32_t row) const;
    // The path of a row's file; nothing for a row that is not in the list.
    std::optional<std::string> filePath(std::int32_t row) const;

private:
    // The folder's page files, in listing order; nothing when it cannot be listed.
    std::optional<std::vector<std::string>> listPageFiles() const;
    // The names of markdownFiles, to find the new ones quickly.
    std::unordered_set<std::string> listed_;
};

}  // namespace crawl
