// The archive's layout on disk and the names of the files in it.
//
// A page is stored under a name made from its address (the path after the host, with every
// "/" written as "%2F"); an image under the last path component of its address. Names handed
// out during one crawl are kept in a NameRegistry so that two different addresses never share
// a file, and every name passes through fitFileName so it can be created inside its folder.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace crawl {

// The application's data folder ("~/.local/share/Tolvex" here), "~" expanded.
std::string baseFolder();
// "archive" inside a base folder, and "images" inside an archive folder.
std::string archiveFolderIn(const std::string& base);
std::string imagesFolderIn(const std::string& archiveFolder);
// The archive folder the window uses: archiveFolderIn(baseFolder()).
std::string standardArchiveFolder();

// The extension after the last "." of a file name ("" when there is none, or when the only
// "." is the first character, as in ".profile").
std::string lastExtension(std::string_view name);
// The name without its last extension (and without the "." before it).
std::string withoutLastExtension(std::string_view name);

// The page file name of an address: the address from the position just past
// scheme + "://" + host + "/" (counted in UTF-16 code units, the port not included in the
// host), or the address without its first 7 characters when that position is not inside it;
// then every "/" becomes "%2F".
std::string pageFileName(std::string_view actualUrl);
// The stored name of a page: a Markdown page loses its last extension and gains
// "." + `markdownExtension`; a page kept as fetched keeps the name as it is.
std::string storedPageName(std::string_view pageName, bool markdown, std::string_view markdownExtension);
// The last path component of an address taken as a path string (a trailing "/" ignored,
// a query kept as part of the name).
std::string imageFileName(std::string_view actualUrl);

// Longest name the file system holds, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// A name that can be created inside a folder and stays in it: "/" and NUL are written as
// "%2F" and "%00", "." and ".." as "%2E" and "%2E%2E", and a name longer than
// kMaxFileNameBytes is cut to a prefix, "-", a 16-digit hash of the whole name and its
// extension. Returns "" for an empty name (there is nothing to store it under).
std::string fitFileName(std::string name);

// `name` with "-<n>" put before its last extension ("post.mdown", 2 -> "post-2.mdown").
std::string numberedFileName(std::string_view name, int n);

// The names given out in one folder during one crawl. The first address to get a name keeps
// it; a different address whose candidate name is taken gets the candidate numbered from 2 on;
// the same address asking again with the same candidate gets its own name back.
class NameRegistry {
public:
    // `candidate` must already be fitted (fitFileName) and not empty.
    std::string nameFor(const std::string& address, const std::string& candidate);
    // A name the folder uses itself (the images folder): no address gets it; one whose candidate
    // it is gets the candidate numbered instead. Kept by clear().
    void reserve(const std::string& name);
    void clear();

private:
    std::vector<std::string> reserved_;
    std::map<std::pair<std::string, std::string>, std::string> assigned_;  // (address, candidate) -> name
    std::unordered_map<std::string, std::string> owners_;                  // name -> address
};

}  // namespace crawl
