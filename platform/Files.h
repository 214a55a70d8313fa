// File-system helpers with the platform file manager's semantics.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

std::string homeFolder();                         // $HOME, or the passwd entry
std::string expandTilde(std::string_view path);   // a leading "~" or "~/" becomes the home folder

bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// Creates a folder; with `withParents` also the missing folders above it (an existing folder
// is then fine). Without it, fails when the parent is missing or the folder exists.
bool createDirectory(const std::string& path, bool withParents, std::string* error = nullptr);
// Entry names of a folder in the file system's own order (not sorted), without "." and "..".
std::optional<std::vector<std::string>> listDirectory(const std::string& path, std::string* error = nullptr);
// Copies a folder tree to `to`, which must not exist yet.
bool copyTree(const std::string& from, const std::string& to, std::string* error = nullptr);
// Renames a file or folder to `to` without copying and without ever replacing what is at `to`.
enum class MoveResult {
    Moved,
    NeedsCopy,  // nothing done: `to` is on another file system (or this one cannot rename so)
    Failed,     // nothing done: `to` exists, or another error (in `error`)
};
MoveResult moveItem(const std::string& from, const std::string& to, std::string* error = nullptr);
// Removes a file or a folder tree; true when nothing is left.
bool removeTree(const std::string& path, std::string* error = nullptr);

// Writes through a temporary file in the same folder, flushed and renamed over `path`.
bool writeAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr);
// Writes in place (truncating).
bool writeFile(const std::string& path, std::string_view bytes, std::string* error = nullptr);
std::optional<std::string> readFile(const std::string& path, std::string* error = nullptr);
// Reads a file as strict UTF-8 text; nothing when it is not valid UTF-8.
std::optional<std::string> readUTF8File(const std::string& path, std::string* error = nullptr);

}  // namespace platform::files
