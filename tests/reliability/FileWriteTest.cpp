// Files written from many threads at once get the permissions the umask gives, and the process
// umask stays what it was; a write never goes through a link planted under the file's name.
#include "platform/Files.h"
#include "tests/reliability/RunTolvex.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The test sets the umask it expects the files to get, and puts the old one back.
struct UmaskScope {
    mode_t previous;
    explicit UmaskScope(mode_t mask) : previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous); }
    static mode_t current() {
        // Read without changing it: /proc shows the umask of the process.
        auto status = platform::files::readFile("/proc/self/status").value_or("");
        auto at = status.find("Umask:");
        return at == std::string::npos ? 07777 : static_cast<mode_t>(std::stoul(status.substr(at + 6), nullptr, 8));
    }
};

TEST(FileWrite, ConcurrentWritesKeepTheUmask) {
    UmaskScope scope(022);
    const std::string dir = testsupport::makeTempDir("modes");
    constexpr int kThreads = 8, kFiles = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                platform::files::writeAtomically(dir + "/f" + std::to_string(t) + "-" + std::to_string(i), "x");
            }
        });
    }
    for (auto& t : threads) t.join();
    int wrong = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kFiles; ++i) {
            if (modeOf(dir + "/f" + std::to_string(t) + "-" + std::to_string(i)) != 0644) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "files not of mode 0644 under umask 022";
    EXPECT_EQ(UmaskScope::current(), 022u);
}

// `tolvex convert -j` writes its files on several threads. A race shows in most runs, not in
// every one: three runs make a miss unlikely.
TEST(FileWrite, BatchConversionOutputKeepsTheUmask) {
    UmaskScope scope(027);
    const std::string in = testsupport::makeTempDir("modes-in");
    std::vector<std::string> pages;
    for (int i = 0; i < 400; ++i) {
        pages.push_back(in + "/p" + std::to_string(i) + ".html");
        ASSERT_TRUE(platform::files::writeFile(pages.back(), "<p>page " + std::to_string(i) + "</p>"));
    }
    int wrong = 0;
    for (int run = 0; run < 3; ++run) {
        const std::string out = testsupport::makeTempDir("modes-out");
        std::vector<std::string> args = {"convert", "-j", "8", "-d", out};
        args.insert(args.end(), pages.begin(), pages.end());
        testsupport::RunResult r = testsupport::runTolvexFor(args, 120);
        ASSERT_EQ(r.status, 0) << r.err;
        auto names = platform::files::listDirectory(out);
        ASSERT_TRUE(names);
        ASSERT_EQ(names->size(), pages.size());
        for (const auto& n : *names) wrong += modeOf(out + "/" + n) != 0640;
    }
    EXPECT_EQ(wrong, 0) << "files not of mode 0640 under umask 027";
}

// A name that is a symbolic link is replaced by the new file; what the link led to is untouched.
TEST(FileWrite, AWriteReplacesAPlantedLinkAndNeverFollowsIt) {
    const std::string dir = testsupport::makeTempDir("links");
    ASSERT_TRUE(platform::files::writeFile(dir + "/victim", "precious"));
    ASSERT_EQ(::symlink((dir + "/victim").c_str(), (dir + "/page.mdown").c_str()), 0);
    ASSERT_TRUE(platform::files::writeAtomically(dir + "/page.mdown", "new text"));
    EXPECT_EQ(platform::files::readFile(dir + "/victim").value_or(""), "precious");
    EXPECT_EQ(platform::files::readFile(dir + "/page.mdown").value_or(""), "new text");
    struct stat st {};
    ASSERT_EQ(::lstat((dir + "/page.mdown").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
