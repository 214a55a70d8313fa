#include "platform/Files.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

TEST(Files, TildeExpansionUsesTheHomeFolder) {
    EXPECT_EQ(files::expandTilde("~/x"), testsupport::tempHome() + "/x");
    EXPECT_EQ(files::expandTilde("~"), testsupport::tempHome());
    // A tilde is expanded at the start of a path; one further along is an ordinary character.
    EXPECT_EQ(files::expandTilde("/a/~"), "/a/~");
}

TEST(Files, FoldersTreesAndWrites) {
    std::string dir = testsupport::makeTempDir("files");
    // The second argument asks for missing parents to be created. It also decides what an existing
    // folder means: success with true, failure with false, as the next three lines show.
    EXPECT_FALSE(files::createDirectory(dir + "/a/b", false));
    EXPECT_TRUE(files::createDirectory(dir + "/a/b", true));
    EXPECT_TRUE(files::createDirectory(dir + "/a/b", true));
    EXPECT_FALSE(files::createDirectory(dir + "/a/b", false));
    ASSERT_TRUE(files::writeAtomically(dir + "/a/one.txt", "1"));
    ASSERT_TRUE(files::writeFile(dir + "/a/b/two.txt", "22"));
    auto names = files::listDirectory(dir + "/a");
    ASSERT_TRUE(names);
    // Sorted first, because directory listings come in no guaranteed order.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"b", "one.txt"}));
    EXPECT_TRUE(files::copyTree(dir + "/a", dir + "/copy"));
    EXPECT_EQ(files::readFile(dir + "/copy/b/two.txt"), "22");
    // The destination exists from the first copy, so copying again is refused rather than merged.
    EXPECT_FALSE(files::copyTree(dir + "/a", dir + "/copy"));
    EXPECT_TRUE(files::removeTree(dir + "/copy"));
    EXPECT_FALSE(files::exists(dir + "/copy"));
    EXPECT_FALSE(files::listDirectory(dir + "/none").has_value());
    EXPECT_FALSE(files::readFile(dir + "/none").has_value());
    // The byte FF is never valid in UTF-8, so the strict text reader refuses the file.
    ASSERT_TRUE(files::writeFile(dir + "/bad.txt", "a\xff"));
    EXPECT_FALSE(files::readUTF8File(dir + "/bad.txt").has_value());
    EXPECT_EQ(files::readUTF8File(dir + "/a/one.txt"), "1");
}

TEST(Files, AtomicWriteIntoAMissingFolderFailsCleanly) {
    std::string error;
    EXPECT_FALSE(files::writeAtomically(testsupport::tempHome() + "/no/such/folder/f", "x", &error));
    EXPECT_FALSE(error.empty());
}

// A write into a folder leaves the named file whole and nothing else: a new name, a taken name
// replaced, and a taken name kept when replacing is off (the old bytes stay and the error says why);
// the same with other writers in the folder (an unnamed file given its name).
TEST(Files, AtomicWriteIntoAFolderLeavesOnlyTheNamedFile) {
    for (bool concurrent : {false, true}) {
        SCOPED_TRACE(concurrent ? "concurrent" : "alone");
        std::string dir = testsupport::makeTempDir(concurrent ? "atomic-concurrent" : "atomic");
        files::FolderHandle folder(files::openFolder(dir, false));
        ASSERT_TRUE(folder);
        auto names = [&] {
            auto list = files::listDirectory(dir);
            std::sort(list->begin(), list->end());
            return *list;
        };
        auto write = [&](const char* name, std::string_view bytes, bool replace, bool sync, std::string* error) {
            return files::writeAtomicallyAt(folder.fd(), name, bytes, error, {.replace = replace, .sync = sync, .concurrent = concurrent});
        };
        std::string error;
        ASSERT_TRUE(write("page.md", "first", false, false, &error)) << error;
        EXPECT_EQ(files::readFile(dir + "/page.md"), "first");
        ASSERT_TRUE(write("page.md", "second", true, true, &error)) << error;
        EXPECT_EQ(files::readFile(dir + "/page.md"), "second");
        EXPECT_FALSE(write("page.md", "third", false, false, &error));
        EXPECT_NE(error.find("exists"), std::string::npos) << error;
        EXPECT_EQ(files::readFile(dir + "/page.md"), "second");
        ASSERT_TRUE(write("empty.md", "", true, false, &error)) << error;
        EXPECT_EQ(files::readFile(dir + "/empty.md"), "");
        EXPECT_EQ(names(), (std::vector<std::string>{"empty.md", "page.md"}));
        struct stat st {};
        ASSERT_EQ(::stat((dir + "/page.md").c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
    }
}

// An unnamed file is linked by its descriptor where the process may do so, and through /proc
// where it may not: in a user namespace of its own made after the files were opened, the
// descriptor link fails as for a process without the right.
TEST(Files, UnnamedFilesAreNamedThroughProcWhereTheirDescriptorsCannotBeLinked) {
    const std::string dir = testsupport::makeTempDir("unnamed-proc");
    const pid_t pid = fork();
    if (pid == 0) {
        files::FolderHandle folder(files::openFolder(dir, false));
        files::UnnamedFile first, second;
        if (files::writeUnnamedAt(folder.fd(), "first", first) != files::UnnamedResult::Done ||
            files::writeUnnamedAt(folder.fd(), "second", second) != files::UnnamedResult::Done) {
            _exit(10);
        }
        if (::unshare(CLONE_NEWUSER) != 0) _exit(77);
        if (files::nameUnnamedAt(folder.fd(), first, "first.md") != files::UnnamedResult::Done) _exit(11);
        if (files::nameUnnamedAt(folder.fd(), second, "second.md") != files::UnnamedResult::Done) _exit(12);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespace can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(files::readFile(dir + "/first.md"), "first");
    EXPECT_EQ(files::readFile(dir + "/second.md"), "second");
    EXPECT_EQ(files::listDirectory(dir)->size(), 2u);
}

// A moved folder takes the place of an empty folder only: a folder with something in it, or a
// file, stays as it is and the move fails; another file system asks for a copy.
TEST(Files, MovedFolderReplacesOnlyAnEmptyFolder) {
    std::string dir = testsupport::makeTempDir("move");
    ASSERT_TRUE(files::createDirectory(dir + "/from", false));
    ASSERT_TRUE(files::writeFile(dir + "/from/page", "P"));
    ASSERT_TRUE(files::createDirectory(dir + "/full", false));
    ASSERT_TRUE(files::writeFile(dir + "/full/other", "O"));
    ASSERT_TRUE(files::writeFile(dir + "/file", "F"));
    ASSERT_TRUE(files::createDirectory(dir + "/empty", false));
    // Destinations are named relative to this open folder, so the handle has to stay open for the
    // moves below.
    files::FolderHandle parent(files::openFolder(dir, false));
    ASSERT_TRUE(parent);
    std::string error;
    EXPECT_EQ(files::moveFolderOnto(dir + "/from", parent.fd(), "full", &error), files::MoveResult::Failed);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(files::readFile(dir + "/full/other"), "O");
    EXPECT_EQ(files::moveFolderOnto(dir + "/from", parent.fd(), "file"), files::MoveResult::Failed);
    EXPECT_EQ(files::readFile(dir + "/file"), "F");
    EXPECT_EQ(files::readFile(dir + "/from/page"), "P");

    // The source's contents now sit under the destination's name, and the old path is gone.
    EXPECT_EQ(files::moveFolderOnto(dir + "/from", parent.fd(), "empty"), files::MoveResult::Moved);
    EXPECT_FALSE(files::exists(dir + "/from"));
    EXPECT_EQ(files::readFile(dir + "/empty/page"), "P");

    struct stat here {}, shm {};
    // A move across file systems can be tried only where /dev/shm exists on a different device
    // from the temporary folder; elsewhere this part is skipped.
    if (::stat(dir.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev) {
        // mkdtemp writes the generated name into this array, so it can't be a string constant.
        char pattern[] = "/dev/shm/tolvex-move-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        files::FolderHandle other(files::openFolder(pattern, false));
        ASSERT_TRUE(files::createDirectory(std::string(pattern) + "/to", false));
        // NeedsCopy leaves the source in place, so the caller can still copy it.
        EXPECT_EQ(files::moveFolderOnto(dir + "/empty", other.fd(), "to"), files::MoveResult::NeedsCopy);
        EXPECT_EQ(files::readFile(dir + "/empty/page"), "P");
        files::removeTree(pattern);
    }
}
