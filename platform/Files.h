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
// Copies a folder tree to `to`, which must not exist yet: `to` is created exclusively and the
// copy is made through it (copyTreeInto). Half a copy is taken away again.
bool copyTree(const std::string& from, const std::string& to, std::string* error = nullptr);
// Moves the folder `from` by renaming it onto `name` inside the folder open as `parentFd`, where
// the caller has just made an empty folder of that name: a rename replaces an empty folder and
// nothing else, so anything put there since (files in it, another kind of entry) makes it fail.
enum class MoveResult {
    Moved,
    NeedsCopy,  // nothing done: the target is on another file system
    Failed,     // nothing done (the reason in `error`)
};
MoveResult moveFolderOnto(const std::string& from, int parentFd, const std::string& name, std::string* error = nullptr);
// Copies the files and folders inside `from` into the folder open as `toFolderFd`: each file and
// folder is created there exclusively and never through a symbolic link (an entry of the same
// name makes the copy fail). Symbolic links and special files in `from` are not copied.
bool copyTreeInto(const std::string& from, int toFolderFd, std::string* error = nullptr);
// Creates the folder `name` inside the folder open as `parentFd` (failing when the name exists,
// whatever it is) and opens it; -1 on failure.
int createFolderExclusivelyAt(int parentFd, const std::string& name, std::string* error = nullptr);
// Opens a folder for the *At operations (a symbolic link as the last component is not followed
// when `noFollow`); -1 on failure. The caller closes it (FolderHandle does).
int openFolder(const std::string& path, bool noFollow, std::string* error = nullptr);
// Owns an open descriptor: a folder's (FolderHandle) or an unnamed file's (UnnamedFile).
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Descriptor& operator=(Descriptor&& o) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor; false (errno set) when closing reports an error.
    bool close();

private:
    int fd_;
};
using FolderHandle = Descriptor;
// Removes a file or a folder tree; true when nothing is left.
bool removeTree(const std::string& path, std::string* error = nullptr);

struct WriteOptions {
    // Replace whatever has the name (a symbolic link is replaced, never followed); without it
    // the write fails when the name exists, and what has it is left alone.
    bool replace = true;
    // Flush the file to disk before it takes its name.
    bool sync = true;
    // Other threads write into the same folder at the same time: the bytes go into an unnamed
    // file of the folder that takes its name once whole, one change to the folder (and one wait
    // for its lock) instead of two, where the system offers unnamed files. On one thread the two
    // changes cost less than the unnamed file's link.
    bool concurrent = false;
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
// The same in two steps, for a writer that decides the name only later (the bytes can then be
// written on another thread than the one that names them): the bytes go into a temporary file
// of the folder, whose name is returned ("" on failure, nothing left behind)...
std::string writeTemporaryAt(int folderFd, std::string_view bytes, std::string* error = nullptr, bool sync = true);
// ...which then takes `name` (replacing or not, as WriteOptions says); on failure it is removed.
bool commitTemporaryAt(int folderFd, const std::string& temporary, const std::string& name, std::string* error = nullptr,
                       bool replace = true);
// Removes a temporary file that is not to take a name.
void discardTemporaryAt(int folderFd, const std::string& temporary);
// The same in two steps through an unnamed file of the folder, where the system offers them:
// the file has no name (nothing shows in the folder, and making it waits for no lock of the
// folder) until it takes one, and goes away with its descriptor if it never does.
enum class UnnamedResult {
    Done,
    Failed,   // the reason in `error`; nothing is left in the folder
    NotHere,  // nothing done: no unnamed file can be made (the file system or the system has
              // none, no descriptor is free) or named (no /proc); the caller writes a named one
};
using UnnamedFile = Descriptor;
// Writes the bytes into a new unnamed file of the folder open as `folderFd`, held in `file`...
UnnamedResult writeUnnamedAt(int folderFd, std::string_view bytes, UnnamedFile& file, std::string* error = nullptr,
                             bool sync = true);
// ...which then takes `name` (replacing or not, as WriteOptions says). The descriptor is closed
// whatever the outcome, except NotHere, which leaves `file` as it was.
UnnamedResult nameUnnamedAt(int folderFd, UnnamedFile& file, const std::string& name, std::string* error = nullptr,
                            bool replace = true);
// Whether unnamed files can be made and named in the folder open as `folderFd` (one is made
// and dropped to find out).
bool unnamedFilesWorkAt(int folderFd);
// The prefix of the writer's temporary files.
inline constexpr std::string_view kTemporaryFilePrefix = ".tolvex-";
// Makes what was written into `folder` durable: the data of its file system's files (those
// written with `sync` off) and the folder's own entries.
bool syncFolderContents(const std::string& folder, std::string* error = nullptr);
// Writes in place (truncating).
bool writeFile(const std::string& path, std::string_view bytes, std::string* error = nullptr);
std::optional<std::string> readFile(const std::string& path, std::string* error = nullptr);
// Reads a file as strict UTF-8 text; nothing when it is not valid UTF-8.
std::optional<std::string> readUTF8File(const std::string& path, std::string* error = nullptr);

}  // namespace platform::files
