/*
 * Gives a test program its own home folder, created once and removed at exit. An empty home slot
 * means that set-up has not happened, so asking for the home or for a folder below it triggers the
 * set-up when needed. Later set-up calls change nothing.
 */
#include "tests/support/TestEnvironment.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace testsupport {
namespace {
// Constructed on first use, before the exit handler is registered, so the string still exists when
// that handler reads it.
std::string& homeSlot() {
    static std::string home;
    return home;
}
}  // namespace

const std::string& tempHome() {
    if (homeSlot().empty()) setUpTestEnvironment();
    return homeSlot();
}

void setUpTestEnvironment() {
    if (!homeSlot().empty()) return;
    // mkdtemp replaces the six X characters in place, hence the writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvex-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary home folder");
    homeSlot() = pattern;
    setenv("HOME", pattern.c_str(), 1);
    for (const char* sub : {"config", "data", "cache"}) {
        std::filesystem::create_directories(pattern + "/." + sub);
    }
    setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/.data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/.cache").c_str(), 1);
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(var);
    }
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    // The folder is removed when the program ends; a crashed program leaves it for inspection.
    std::atexit([] {
        std::error_code ec;
        if (!std::getenv("TOLVEX_KEEP_TEST_HOME")) std::filesystem::remove_all(homeSlot(), ec);
    });
}

std::string makeTempDir(const std::string& prefix) {
    // The counter is shared by all prefixes and atomic, so threads get different names; the
    // process id separates programs using the same home.
    static std::atomic<int> n{0};
    std::string dir = tempHome() + "/" + prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string corpusPagesDir() {
    for (const char* candidate : {TOLVEX_SOURCE_DIR "/../shared/corpus/pages", TOLVEX_SOURCE_DIR "/tests/data/corpus/pages"}) {
        if (std::filesystem::is_directory(candidate)) return std::filesystem::canonical(candidate).string();
    }
    return {};
}

}  // namespace testsupport
