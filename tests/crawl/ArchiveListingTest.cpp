/*
 * Checks how a folder of stored pages is presented as rows. numberOfRows() looks at the folder and
 * refreshes markdownFiles, so the tests call it after changing the folder or the extension and
 * before they ask for a row's name or text. When the folder cannot be listed, the count is zero
 * but the previous list stays.
 */
#include "crawl/ArchiveListing.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

TEST(ArchiveListing, DisplayNames) {
    // The last extension is cut off and each %2F becomes a slash: docs%2Frel-1.mdown loses .mdown
    // and is shown as docs/rel-1.
    const std::pair<const char*, const char*> cases[] = {
        {"docs%2Fintro.mdown", "docs/intro"}, {"%2Fsite.mdown", "/site"},
        {"site.example%2F.mdown", "site.example/"}, {"docs%2Frel-1.mdown", "docs/rel-1"},
        {"a%2f.mdown", "a%2f"},  // only the upper-case escape is a slash
        {"noext", "noext"},
    };
    for (const auto& [file, shown] : cases) EXPECT_EQ(crawl::displayNameForFile(file), shown) << file;
}

TEST(ArchiveListing, ListsOnlyFilesWithTheExactExtension) {
    std::string dir = testsupport::makeTempDir("list");
    // Letter case counts, so b.MDOWN is left out, and so is c.md while the extension is mdown.
    // That leaves two rows.
    for (const char* f : {"a.mdown", "b.MDOWN", "c.md", "d%2Fe.mdown"}) platform::files::writeFile(dir + "/" + f, "text");
    platform::files::createDirectory(dir + "/images", false);

    crawl::ArchiveListing listing;
    EXPECT_EQ(listing.numberOfRows(), 0);  // no folder yet
    listing.fileLocation = dir;
    ASSERT_EQ(listing.numberOfRows(), 2);
    std::vector<std::string> shown{listing.objectValue(0), listing.objectValue(1)};
    // The folder may be listed in any order, so the names are sorted before they are compared.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"a", "d/e"}));
    // With two rows the valid numbers are 0 and 1; a number past either end gives an empty string.
    EXPECT_EQ(listing.objectValue(2), "");
    EXPECT_EQ(listing.objectValue(-1), "");

    listing.fileExtension = "md";
    ASSERT_EQ(listing.numberOfRows(), 1);
    EXPECT_EQ(listing.markdownFiles[0], "c.md");

    // A folder that disappears gives no rows but keeps the last list.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(listing.numberOfRows(), 0);
    EXPECT_EQ(listing.markdownFiles, (std::vector<std::string>{"c.md"}));
}

TEST(ArchiveListing, UnlistableFolderIsLoggedAndKeepsTheList) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser from listing a folder";
    std::string dir = testsupport::makeTempDir("unlistable");
    platform::files::writeFile(dir + "/a.mdown", "text");
    crawl::ArchiveListing listing;
    listing.fileLocation = dir;
    // This first count fills the list that the failed one must leave alone.
    ASSERT_EQ(listing.numberOfRows(), 1);
    std::filesystem::permissions(dir, std::filesystem::perms::none);
    platform::LogCapture log;
    EXPECT_EQ(listing.numberOfRows(), 0);
    // Access is given back right after the failed listing, so that the folder can be read and
    // removed again.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    EXPECT_TRUE(log.contains("can't get directory contents of: " + dir + " because: "));
    EXPECT_EQ(listing.markdownFiles.size(), 1u);
}

TEST(ArchiveListing, FileTextOfARow) {
    std::string dir = testsupport::makeTempDir("text");
    platform::files::writeFile(dir + "/good.mdown", "# Title\n");
    platform::files::writeFile(dir + "/bad.mdown", "\xff\xfe not UTF-8");
    crawl::ArchiveListing listing;
    listing.fileLocation = dir;
    ASSERT_EQ(listing.numberOfRows(), 2);
    for (int row = 0; row < 2; ++row) {
        auto text = listing.fileText(row);
        ASSERT_TRUE(text);
        // Rows can come in either order, so the expected text is picked by file name. A page that
        // is not valid UTF-8 gives an empty text, which differs from the missing value of a row
        // that does not exist.
        EXPECT_EQ(*text, listing.markdownFiles[row] == "good.mdown" ? "# Title\n" : "");
    }
    EXPECT_FALSE(listing.fileText(2));  // no such row: the view keeps what it shows
    crawl::ArchiveListing empty;
    EXPECT_FALSE(empty.fileText(0));
}

}  // namespace
