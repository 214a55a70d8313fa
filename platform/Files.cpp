#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Encoding.h"

namespace platform::files {
namespace {

bool fail(std::string* error, const std::string& what) {
    if (error) *error = what;
    return false;
}

std::string errnoText() { return std::strerror(errno); }

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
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
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string expandTilde(std::string_view path) {
    if (path == "~") return homeFolder();
    if (path.size() >= 2 && path[0] == '~' && path[1] == '/') return homeFolder() + std::string(path.substr(1));
    return std::string(path);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectory(const std::string& path, bool withParents, std::string* error) {
    std::error_code ec;
    if (withParents) {
        std::filesystem::create_directories(path, ec);
        if (ec) return fail(error, ec.message());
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

bool copyTree(const std::string& from, const std::string& to, std::string* error) {
    if (exists(to)) return fail(error, "the destination exists: " + to);
    if (!isDirectory(from)) return fail(error, "not a folder: " + from);
    std::error_code ec;
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, ec);
    if (ec) return fail(error, ec.message());
    return true;
}

MoveResult moveItem(const std::string& from, const std::string& to, std::string* error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::Moved;
    // EXDEV: another file system; EINVAL: a file system that cannot rename without replacing.
    if (errno == EXDEV || errno == EINVAL) return MoveResult::NeedsCopy;
    fail(error, errnoText());
    return MoveResult::Failed;
}

bool removeTree(const std::string& path, std::string* error) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return fail(error, ec.message());
    return !exists(path) || fail(error, "could not remove " + path);
}

bool writeAtomically(const std::string& path, std::string_view bytes, std::string* error) {
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return fail(error, errnoText());
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    std::string why = ok ? std::string() : errnoText();
    // mkstemp creates 0600; a written file gets the usual permissions.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errnoText();
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        why = errnoText();
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(error, why);
    }
    return true;
}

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
