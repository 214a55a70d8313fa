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
// Removes a file or a folder tree; true when nothing is left.
bool removeTree(const std::string& path, std::string* error = nullptr);

struct WriteOptions {
    // Replace whatever has the name (a symbolic link is replaced, never followed); without it
    // the write fails when the name exists, and what has it is left alone.
    bool replace = true;
    // Flush the file to disk before it takes its name.
    bool sync = true;
};
// The one atomic writer: the bytes go into a temporary file of its own, created exclusively in
// the same folder with mode 0666 (the kernel applies the umask), which then takes the name. A
// reader sees the old file or the new one, never a part; a failed write leaves neither a
// temporary file nor a part behind.
bool writeAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr,
                     WriteOptions options = {});
// The same inside the folder open as `folderFd`; `name` is one entry of it.
bool writeAtomicallyAt(int folderFd, const std::string& name, std::string_view bytes, std::string* error = nullptr,
                       WriteOptions options = {});
// The prefix of the writer's temporary files.
inline constexpr std::string_view kTemporaryFilePrefix = ".tolvex-";
// Writes in place (truncating).
bool writeFile(const std::string& path, std::string_view bytes, std::string* error = nullptr);
std::optional<std::string> readFile(const std::string& path, std::string* error = nullptr);
// Reads a file as strict UTF-8 text; nothing when it is not valid UTF-8.
std::optional<std::string> readUTF8File(const std::string& path, std::string* error = nullptr);

}  // namespace platform::files
