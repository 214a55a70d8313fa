#include "platform/Files.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <cstdio>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Encoding.h"

namespace platform::files {
namespace {

// Always returns false, so a caller can record the reason and fail in one statement. A null
// `error` is allowed.
bool fail(std::string* error, const std::string& what) {
    if (error) *error = what;
    return false;
}

// Must run before any other call that may change errno.
std::string errnoText() { return std::strerror(errno); }

// write may take fewer bytes than asked, so this goes on from where it stopped until nothing is
// left.
bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // A signal arrived before anything was written; the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string homeFolder() {
    // A HOME that is set but empty is ignored, and the user database is asked instead.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string expandTilde(std::string_view path) {
    if (path == "~") return homeFolder();
    // Keeps the slash: with HOME=/home/a, "~/x" becomes "/home/a/x". The "~user" form is returned
    // unchanged.
    if (path.size() >= 2 && path[0] == '~' && path[1] == '/') return homeFolder() + std::string(path.substr(1));
    return std::string(path);
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link exists too. That matters where a
    // name must be free.
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectory(const std::string& path, bool withParents, std::string* error) {
    std::error_code ec;
    if (withParents) {
        std::filesystem::create_directories(path, ec);
        if (ec) return fail(error, ec.message());
        // An existing folder is a success on this path, while the plain mkdir below fails if the
        // name is taken.
        if (!isDirectory(path)) return fail(error, "not a folder");
        return true;
    }
    if (::mkdir(path.c_str(), 0777) != 0) return fail(error, errnoText());
    return true;
}

std::optional<std::vector<std::string>> listDirectory(const std::string& path, std::string* error) {
    DIR* d = ::opendir(path.c_str());
    if (!d) {
        fail(error, errnoText());
        return std::nullopt;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on error. Only errno tells them apart, so it is
    // cleared first.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    bool bad = errno != 0;
    ::closedir(d);
    if (bad) {
        fail(error, errnoText());
        return std::nullopt;
    }
    return names;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

bool Descriptor::close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

// Returns a descriptor the caller must close, or -1. With noFollow a link is refused as the last
// part of the path only; links in earlier parts are still followed.
int openFolder(const std::string& path, bool noFollow, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) fail(error, errnoText());
    return fd;
}

int createFolderExclusivelyAt(int parentFd, const std::string& name, std::string* error) {
    // Fails if the name exists in any form, even as a link, so an existing folder is never reused.
    if (::mkdirat(parentFd, name.c_str(), 0777) != 0) {
        fail(error, errnoText());
        return -1;
    }
    int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fail(error, errnoText());
        return -1;
    }
    // Someone who can write to the parent could have put a folder of theirs in its place.
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        fail(error, "the new folder " + name + " was replaced by someone else's");
        return -1;
    }
    return fd;
}

// Copies the contents of `from`, not the folder itself, calling itself for subfolders. It stops at
// the first failure and leaves what was copied so far; copyTree does the removal.
bool copyTreeInto(const std::string& from, int toFolderFd, std::string* error) {
    auto names = listDirectory(from, error);
    if (!names) return false;
    for (const auto& name : *names) {
        std::string source = from + "/" + name;
        struct stat st;
        // lstat shows a link as a link. Links and special files match neither branch below and are
        // not copied.
        if (::lstat(source.c_str(), &st) != 0) return fail(error, errnoText() + ": " + source);
        if (S_ISDIR(st.st_mode)) {
            FolderHandle sub(createFolderExclusivelyAt(toFolderFd, name, error));
            if (!sub || !copyTreeInto(source, sub.fd(), error)) return false;
        } else if (S_ISREG(st.st_mode)) {
            auto bytes = readFile(source, error);
            if (!bytes) return false;
            // An existing name is an error here. Skipping fsync for each file keeps large trees
            // fast, but the copy is not yet durable when this returns.
            if (!writeAtomicallyAt(toFolderFd, name, *bytes, error, {.replace = false, .sync = false})) return false;
        }
    }
    return true;
}

bool copyTree(const std::string& from, const std::string& to, std::string* error) {
    if (!isDirectory(from)) return fail(error, "not a folder: " + from);
    // `to` must not exist yet. This also means that the removal on failure below deletes a tree
    // this call began.
    if (::mkdir(to.c_str(), 0777) != 0) return fail(error, errnoText() + ": " + to);
    FolderHandle target(openFolder(to, true, error));
    if (!target || !copyTreeInto(from, target.fd(), error)) {
        removeTree(to);
        return false;
    }
    return true;
}

MoveResult moveFolderOnto(const std::string& from, int parentFd, const std::string& name, std::string* error) {
    if (::renameat(AT_FDCWD, from.c_str(), parentFd, name.c_str()) == 0) return MoveResult::Moved;
    // A rename cannot cross file systems. The caller is told to copy instead, and no error text is
    // set because nothing has gone wrong yet.
    if (errno == EXDEV) return MoveResult::NeedsCopy;
    fail(error, errnoText());
    return MoveResult::Failed;
}

// A path that does not exist is a success, as remove_all reports no error for it.
bool removeTree(const std::string& path, std::string* error) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return fail(error, ec.message());
    return !exists(path) || fail(error, "could not remove " + path);
}

namespace {
// Temporary names come from one random seed per process and a counter: no system call per
// name, and still nothing another program could guess ahead of time. Nothing when the system
// gives no random bytes (then the next name asks again).
std::optional<std::uint64_t> nextTemporaryNameBits() {
    static std::atomic<bool> seeded{false};
    static std::atomic<std::uint64_t> seed{0};
    static std::atomic<std::uint64_t> counter{0};
    if (!seeded.load(std::memory_order_acquire)) {
        std::uint64_t s = 0;
        ssize_t n;
        do n = ::getrandom(&s, sizeof s, 0);
        while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof s)) return std::nullopt;
        // Two threads seeding at once both store a seed; either does, the names stay distinct
        // by the counter and O_EXCL.
        seed.store(s, std::memory_order_relaxed);
        seeded.store(true, std::memory_order_release);
    }
    // splitmix64 of seed + counter: distinct counters give distinct, well-mixed values.
    std::uint64_t z = seed.load(std::memory_order_relaxed) +
                      0x9E3779B97F4A7C15ull * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A fresh temporary name: the prefix and ten letters from the bits above (a short name of its
// own, so that a name of the full permitted length still has room); nothing when the system
// gives no random bytes.
std::optional<std::string> nextTemporaryName() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::optional<std::uint64_t> bits = nextTemporaryNameBits();
    if (!bits) return std::nullopt;
    std::string name(kTemporaryFilePrefix);
    for (int i = 0; i < 10; ++i, *bits /= sizeof kLetters - 1) name += kLetters[*bits % (sizeof kLetters - 1)];
    return name;
}
}  // namespace

std::string writeTemporaryAt(int folderFd, std::string_view bytes, std::string* error, bool sync) {
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        std::optional<std::string> name = nextTemporaryName();
        if (!name) {
            fail(error, errnoText());
            return {};
        }
        tmp = std::move(*name);
        fd = ::openat(folderFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            fail(error, errnoText());
            return {};
        }
    }
    if (fd < 0) {
        fail(error, errnoText());
        return {};
    }
    bool ok = writeAll(fd, bytes) && (!sync || ::fsync(fd) == 0);
    std::string why = ok ? std::string() : errnoText();
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errnoText();
    }
    if (!ok) {
        ::unlinkat(folderFd, tmp.c_str(), 0);
        fail(error, why);
        return {};
    }
    return tmp;
}

bool commitTemporaryAt(int folderFd, const std::string& temporary, const std::string& name, std::string* error,
                       bool replace) {
    bool ok = true;
    std::string why;
    if (replace && ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) {
        ok = false;
        why = errnoText();
    }
    if (!replace && ::renameat2(folderFd, temporary.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without that kind of rename: a hard link also fails when the name exists.
        if ((errno == EINVAL || errno == ENOSYS) && ::linkat(folderFd, temporary.c_str(), folderFd, name.c_str(), 0) == 0) {
            ::unlinkat(folderFd, temporary.c_str(), 0);
        } else {
            ok = false;
            why = errnoText();
        }
    }
    if (!ok) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return fail(error, why);
    }
    return true;
}

void discardTemporaryAt(int folderFd, const std::string& temporary) { ::unlinkat(folderFd, temporary.c_str(), 0); }

namespace {
// The path through which an unnamed file is linked into its folder.
struct SelfPath {
    explicit SelfPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[32];
};

// Whether a descriptor may be linked by itself (linkat with AT_EMPTY_PATH): the system allows it
// to a process that may read any file, and newer kernels also to the process that opened it.
// It costs half of a link through /proc, whose lookup makes an entry for the descriptor each time.
std::atomic<bool> linkByDescriptor{true};

// Links the unnamed file open as `fd` to `name`; 0, or -1 with errno set.
int linkUnnamed(int fd, const SelfPath& self, int folderFd, const char* name) {
    if (linkByDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", folderFd, name, AT_EMPTY_PATH) == 0) return 0;
        // ENOENT is what a process that may not link a descriptor gets: when the link through
        // /proc works, that path is taken from then on.
        if (errno != ENOENT) return -1;
        if (::linkat(AT_FDCWD, self.text, folderFd, name, AT_SYMLINK_FOLLOW) != 0) return -1;
        linkByDescriptor.store(false, std::memory_order_relaxed);
        return 0;
    }
    return ::linkat(AT_FDCWD, self.text, folderFd, name, AT_SYMLINK_FOLLOW);
}
}  // namespace

UnnamedResult writeUnnamedAt(int folderFd, std::string_view bytes, UnnamedFile& file, std::string* error, bool sync) {
    UnnamedFile made(::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!made) return UnnamedResult::NotHere;
    if (!writeAll(made.fd(), bytes) || (sync && ::fsync(made.fd()) != 0)) {
        fail(error, errnoText());
        return UnnamedResult::Failed;
    }
    file = std::move(made);
    return UnnamedResult::Done;
}

// One change to the folder instead of a create and a rename, so that many threads writing into
// one folder wait less for its lock. A name that is taken is replaced through a temporary name
// (or fails without replace).
UnnamedResult nameUnnamedAt(int folderFd, UnnamedFile& file, const std::string& name, std::string* error, bool replace) {
    const SelfPath self(file.fd());
    UnnamedResult result = UnnamedResult::Done;
    bool replaced = false;
    std::string why;
    if (linkUnnamed(file.fd(), self, folderFd, name.c_str()) != 0) {
        const int linkError = errno;
        if (linkError == ENOENT && ::faccessat(AT_FDCWD, self.text, F_OK, AT_SYMLINK_NOFOLLOW) != 0) return UnnamedResult::NotHere;
        if (linkError != EEXIST || !replace) {
            result = UnnamedResult::Failed;
            errno = linkError;
            why = errnoText();
        } else {
            // The name is taken: link the file under a temporary name and rename that over it.
            std::string tmp;
            for (int attempt = 0; tmp.empty() && attempt < 100; ++attempt) {
                std::optional<std::string> candidate = nextTemporaryName();
                if (!candidate) break;
                if (linkUnnamed(file.fd(), self, folderFd, candidate->c_str()) == 0) tmp = std::move(*candidate);
                else if (errno != EEXIST) break;
            }
            if (tmp.empty()) {
                result = UnnamedResult::Failed;
                why = errnoText();
            } else if (!commitTemporaryAt(folderFd, tmp, name, error, true)) {
                file.close();
                return UnnamedResult::Failed;
            } else {
                replaced = true;
            }
        }
    }
    if (!file.close() && result == UnnamedResult::Done) {
        result = UnnamedResult::Failed;
        why = errnoText();
        // A name given to a file that did not exist before is taken back; a replaced file is not
        // there to restore.
        if (!replaced) ::unlinkat(folderFd, name.c_str(), 0);
    }
    if (result == UnnamedResult::Failed) fail(error, why);
    return result;
}

bool unnamedFilesWorkAt(int folderFd) {
    UnnamedFile probe(::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    return probe && ::faccessat(AT_FDCWD, SelfPath(probe.fd()).text, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

bool writeAtomicallyAt(int folderFd, const std::string& name, std::string_view bytes, std::string* error,
                       WriteOptions options) {
    // Several threads writing into the folder: one change to it per file instead of two.
    if (options.concurrent) {
        UnnamedFile file;
        UnnamedResult written = writeUnnamedAt(folderFd, bytes, file, error, options.sync);
        if (written == UnnamedResult::Done) written = nameUnnamedAt(folderFd, file, name, error, options.replace);
        if (written != UnnamedResult::NotHere) return written == UnnamedResult::Done;
    }
    const std::string tmp = writeTemporaryAt(folderFd, bytes, error, options.sync);
    return !tmp.empty() && commitTemporaryAt(folderFd, tmp, name, error, options.replace);
}

bool syncFolderContents(const std::string& folder, std::string* error) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(error, errnoText());
    // syncfs writes out the data of every file on the folder's file system in one call (the
    // files written without their own fsync); fsync of the folder then makes its entries durable.
    bool ok = ::syncfs(fd) == 0 && ::fsync(fd) == 0;
    // Taken before the close, which may change errno.
    std::string why = ok ? std::string() : errnoText();
    ::close(fd);
    return ok || fail(error, why);
}

bool writeAtomically(const std::string& path, std::string_view bytes, std::string* error, WriteOptions options) {
    std::string::size_type slash = path.rfind('/');
    // "a/b.txt" splits into "a" and "b.txt", "/b" into "/" and "b", and a bare "b" uses the
    // current folder. A path ending in a slash has no name and is refused below.
    std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return fail(error, "no file name in " + path);
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return fail(error, errnoText());
    bool ok = writeAtomicallyAt(dirFd, name, bytes, error, options);
    ::close(dirFd);
    return ok;
}

// Writes in place: the old contents are gone once the file is open, and a failure can leave it
// partly written. writeAtomically avoids both.
bool writeFile(const std::string& path, std::string_view bytes, std::string* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(error, errnoText());
    bool ok = writeAll(fd, bytes);
    std::string why = ok ? std::string() : errnoText();
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errnoText();
    }
    return ok || fail(error, why);
}

std::optional<std::string> readFile(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, errnoText());
        return std::nullopt;
    }
    std::string out;
    struct stat st;
    // Opening a folder for reading succeeds, so it is caught here with a clear message before the
    // first read.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail(error, "is a folder");
        return std::nullopt;
    }
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(error, errnoText());
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Checks the bytes but does not change them, so a leading byte-order mark stays in the result.
std::optional<std::string> readUTF8File(const std::string& path, std::string* error) {
    auto bytes = readFile(path, error);
    if (!bytes) return std::nullopt;
    if (!isValidUTF8(*bytes)) {
        fail(error, "not valid UTF-8 text");
        return std::nullopt;
    }
    return bytes;
}

}  // namespace platform::files
