/*
 * Checks how a folder of archived pages becomes an export, using real files in temporary folders.
 * The fixture tests seed an archive, set options in a settings store, call exportArchive through
 * run(), and then compare the returned result, the files on disk, the captured log and the
 * unsavedChanges flag. SetUp raises that flag, so success shows as the flag being cleared and
 * failure as the flag staying set. Options have to be stored before run(), and the log capture is
 * created before the call whose messages are checked.
 */
#include "crawl/ArchiveExport.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <memory>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Written out here instead of being taken from the exporter, so that a changed separator there
// makes these tests fail.
const std::string kSep = "\n\n\n\n\n";

struct ExportFixture : ::testing::Test {
    void SetUp() override {
        store = std::make_unique<platform::Settings>(testsupport::makeTempDir("exportcfg") + "/settings.json");
        // Keys that a test does not set get their registered values. The tests that leave
        // markdownFileExtension alone rely on this when they expect website.mdown.
        store->registerDefaults(platform::registeredDefaults());
        store->setBool(true, "unsavedChanges");
        archive = testsupport::makeTempDir("archive");
        chosen = testsupport::makeTempDir("chosen");
    }
    // Writing the same name again replaces the text, which is how the same-second test tells its
    // first export from its second.
    void page(const std::string& name, const std::string& text) { platform::files::writeFile(archive + "/" + name, text); }
    void image(const std::string& name, const std::string& bytes) {
        platform::files::createDirectory(archive + "/images", true);
        platform::files::writeFile(archive + "/images/" + name, bytes);
    }
    // Reads chosen at the time of the call, so a test may point it elsewhere first. The mdown
    // passed here is separate from the markdownFileExtension setting, which names the consolidated
    // file: with the setting at md the output is website.md.
    crawl::ExportResult run(bool moveFiles = false) {
        return crawl::exportArchive(crawl::ExportSource{archive, archive, "mdown", moveFiles}, chosen,
                                    crawl::SettingsWriter(*store));
    }
    std::unique_ptr<platform::Settings> store;
    std::string archive, chosen;
};

TEST(ConsolidatedText, SeparatorsFollowTheListingOrder) {
    std::string dir = testsupport::makeTempDir("cons");
    platform::files::writeFile(dir + "/a.mdown", "A");
    platform::files::writeFile(dir + "/b.mdown", "B");
    platform::files::writeFile(dir + "/c.html", "<p>C</p>");
    platform::files::writeFile(dir + "/bad.mdown", "\xff\xfe");
    platform::files::createDirectory(dir + "/images", false);

    // A separator follows each page that is not the last name in the listing, even when what comes
    // after it adds no text. Here images follows b.mdown, so B gets one too. With images first, as
    // in the next case, b.mdown is last and the text ends with B.
    EXPECT_EQ(crawl::consolidatedText(dir, {"a.mdown", "b.mdown", "images"}, "mdown"), "A" + kSep + "B" + kSep);
    EXPECT_EQ(crawl::consolidatedText(dir, {"images", "a.mdown", "b.mdown"}, "mdown"), "A" + kSep + "B");
    EXPECT_EQ(crawl::consolidatedText(dir, {"a.mdown", "c.html"}, "mdown"), "A" + kSep);
    EXPECT_EQ(crawl::consolidatedText(dir, {"c.html"}, "mdown"), "");

    platform::LogCapture log;
    // The bytes FF FE are not valid UTF-8, so the page's text cannot be read. It counts as an
    // empty page and keeps its separator, which gives five newlines and then A.
    EXPECT_EQ(crawl::consolidatedText(dir, {"bad.mdown", "a.mdown"}, "mdown"), kSep + "A");
    EXPECT_TRUE(log.contains("unable to read the contents of: " + dir + "/bad.mdown because: "));
}

TEST(UniqueString, FourteenDigitsOfLocalTime) {
    // Year, month, day, hour, minute and second, with no marks between them: 20240131235959 fits.
    // The pattern checks the order and width of the fields, not whether the date exists.
    EXPECT_TRUE(std::regex_match(crawl::uniqueStringUsingDateAndTime(), std::regex("20[0-9]{2}[01][0-9][0-3][0-9][0-2][0-9][0-5][0-9][0-6][0-9]")));
}

// No consolidateOutput value is set, so this runs with the registered default, which gives one
// file per page.
TEST_F(ExportFixture, SeparateFilesCopyTheWholeArchive) {
    page("a.mdown", "A");
    image("logo.png", "PNG");
    platform::LogCapture log;
    auto r = run();
    ASSERT_EQ(r.status, crawl::ExportStatus::Exported);
    // regex_match has to cover the whole name, so a numbered folder ending in -2 would not pass.
    // The chosen folder is new and empty, so the plain name is free.
    EXPECT_TRUE(std::regex_match(fs::path(r.exportFolder).filename().string(), std::regex("Tolvex archived pages [0-9]{14}")));
    EXPECT_EQ(fs::path(r.exportFolder).parent_path(), fs::path(chosen));
    EXPECT_EQ(platform::files::readFile(r.exportFolder + "/a.mdown"), "A");
    EXPECT_EQ(platform::files::readFile(r.exportFolder + "/images/logo.png"), "PNG");
    EXPECT_TRUE(log.contains("Successful saving data to " + r.exportFolder + "\n"));
    // The log line about images belongs to consolidated output. Here the image travels with the
    // archive as a whole and the single success line covers it.
    EXPECT_FALSE(log.contains("images to"));
    EXPECT_FALSE(store->boolForKey("unsavedChanges"));
}

// Tells a moved file from a copied one: a rename within one file system keeps the inode number,
// while a copy is a new file with its own. A path that cannot be looked up gives 0.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An archive that is let go after its export moves into the export folder on one file system:
// the same files, no copies, and no archive left behind.
TEST_F(ExportFixture, MovingExportTakesTheFilesThemselves) {
    page("a.mdown", "A");
    image("logo.png", "PNG");
    // Both numbers have to be taken before the export, because the archive no longer exists
    // afterwards.
    const ino_t pageInode = inodeOf(archive + "/a.mdown"), imageInode = inodeOf(archive + "/images/logo.png");
    platform::LogCapture log;
    auto r = run(true);
    ASSERT_EQ(r.status, crawl::ExportStatus::Exported);
    EXPECT_EQ(platform::files::readFile(r.exportFolder + "/a.mdown"), "A");
    EXPECT_EQ(inodeOf(r.exportFolder + "/a.mdown"), pageInode);
    EXPECT_EQ(inodeOf(r.exportFolder + "/images/logo.png"), imageInode);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(log.contains("Successful saving data to " + r.exportFolder + "\n"));
    EXPECT_FALSE(store->boolForKey("unsavedChanges"));
}

TEST_F(ExportFixture, MovingConsolidatedExportMovesTheImages) {
    store->setInteger(1, "consolidateOutput");
    store->setBool(true, "downloadImages");
    page("only.mdown", "ONLY");
    image("logo.png", "PNG");
    // The page's text goes into a newly written file, so the image is what can show by its inode
    // that it was moved.
    const ino_t imageInode = inodeOf(archive + "/images/logo.png");
    auto r = run(true);
    ASSERT_EQ(r.status, crawl::ExportStatus::Exported);
    // Looks for the text instead of comparing the whole file, since a separator follows ONLY when
    // the page is listed before the images folder.
    EXPECT_NE(platform::files::readFile(r.outputPath)->find("ONLY"), std::string::npos);
    EXPECT_EQ(inodeOf(r.exportFolder + "/images/logo.png"), imageInode);
    EXPECT_FALSE(fs::exists(archive + "/images/logo.png"));
}

// Onto another file system the files are copied, as without moving.
TEST_F(ExportFixture, MovingExportCopiesAcrossFileSystems) {
    struct stat here {}, shm {};
    // A rename works only within one file system, so this test needs two. Equal device numbers
    // mean that both folders are on the same one, and then there is nothing to try.
    if (::stat(archive.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    char pattern[] = "/dev/shm/tolvex-export-XXXXXX";
    // mkdtemp writes the final name over the six X characters, so the pattern has to be a writable
    // array and chosen can be set only after the call.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    chosen = pattern;
    page("a.mdown", "A");
    image("logo.png", "PNG");
    auto r = run(true);
    EXPECT_EQ(r.status, crawl::ExportStatus::Exported);
    EXPECT_EQ(platform::files::readFile(r.exportFolder + "/a.mdown"), "A");
    EXPECT_EQ(platform::files::readFile(r.exportFolder + "/images/logo.png"), "PNG");
    EXPECT_EQ(platform::files::readFile(archive + "/a.mdown"), "A");  // copied, not moved
    // This folder did not come from makeTempDir, so the test removes it itself.
    platform::files::removeTree(chosen);
}

// Two exports in the same second: the second takes the next numbered name and leaves the
// first as it was, in either mode.
TEST_F(ExportFixture, ExportsInTheSameSecondGetNumberedFolders) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        store->setInteger(mode, "consolidateOutput");
        crawl::ExportResult first, second;
        // The -2 appears only when both exports fall in one second. If the first runs just before
        // the clock ticks and the second just after, their fourteen digits differ and the pair is
        // tried again, up to three times. Each attempt takes a new chosen folder, so names from an
        // earlier one are not in the way.
        for (int attempt = 0; attempt < 3; ++attempt) {
            chosen = testsupport::makeTempDir("same-second");
            page("a.mdown", "first");
            first = run();
            page("a.mdown", "second");
            second = run();
            if (second.exportFolder == first.exportFolder + "-2") break;  // else crossed a second boundary
        }
        ASSERT_EQ(second.exportFolder, first.exportFolder + "-2");
        EXPECT_EQ(first.status, crawl::ExportStatus::Exported);
        EXPECT_EQ(second.status, crawl::ExportStatus::Exported);
        // Mode 0 keeps the page's own name and mode 1 puts its text in website.mdown. The page is
        // the archive's sole entry, so no separator follows it and both modes expect the same
        // text.
        std::string file = mode == 0 ? "/a.mdown" : "/website.mdown";
        EXPECT_EQ(platform::files::readFile(first.exportFolder + file), "first");
        EXPECT_EQ(platform::files::readFile(second.exportFolder + file), "second");
    }
}

TEST_F(ExportFixture, ConsolidatedFileWithImages) {
    // The value 2 gives a single consolidated file here, as 1 does in the other tests.
    store->setInteger(2, "consolidateOutput");
    store->setBool(true, "downloadImages");
    page("only.mdown", "ONLY");
    image("logo.png", "PNG");
    platform::LogCapture log;
    auto r = run();
    ASSERT_EQ(r.status, crawl::ExportStatus::Exported);
    EXPECT_EQ(r.outputPath, r.exportFolder + "/website.mdown");
    auto listed = platform::files::listDirectory(archive);
    ASSERT_TRUE(listed);
    // The order of a directory listing is not fixed, so the expectation follows the real one. With
    // the page before images the file is ONLY plus a separator; with the page last it is ONLY
    // alone.
    std::string expected = (*listed)[0] == "only.mdown" ? "ONLY" + kSep : "ONLY";
    EXPECT_EQ(platform::files::readFile(r.outputPath), expected);
    EXPECT_FALSE(fs::exists(r.exportFolder + "/only.mdown"));
    EXPECT_EQ(platform::files::readFile(r.exportFolder + "/images/logo.png"), "PNG");
    EXPECT_TRUE(log.contains("Successful saving images to " + r.exportFolder + "/images\n"));
    EXPECT_FALSE(store->boolForKey("unsavedChanges"));
}

TEST_F(ExportFixture, ConsolidatedWithoutPagesStillWritesAnEmptyFile) {
    store->setInteger(1, "consolidateOutput");
    store->setString("md", "markdownFileExtension");
    // This name does not end in .mdown, so it adds no text. The export still counts as done: an
    // empty file is written and the flag is cleared.
    page("raw%2Fpage", "<p>as fetched</p>");
    auto r = run();
    ASSERT_EQ(r.status, crawl::ExportStatus::Exported);
    EXPECT_EQ(r.outputPath, r.exportFolder + "/website.md");
    EXPECT_EQ(platform::files::readFile(r.outputPath), "");
    EXPECT_FALSE(store->boolForKey("unsavedChanges"));
    EXPECT_FALSE(fs::exists(r.exportFolder + "/images"));  // images off
}

TEST_F(ExportFixture, FailuresAreLoggedAndKeepTheArchiveUnsaved) {
    store->setInteger(1, "consolidateOutput");
    page("a.mdown", "A");
    // The chosen "folder" is a file: the export folder cannot be made inside it.
    std::string blocker = chosen + "/file";
    platform::files::writeFile(blocker, "x");
    chosen = blocker;
    platform::LogCapture log;
    auto r = run();
    EXPECT_EQ(r.status, crawl::ExportStatus::Failed);
    EXPECT_TRUE(log.contains("Unable to create destination directory:" + r.exportFolder + " because:"));
    EXPECT_TRUE(store->boolForKey("unsavedChanges"));

    // The same log goes on collecting, but the two modes report the failure in different words, so
    // this message cannot come from the first run. The result carries the intended folder name
    // even though the folder was not made.
    store->setInteger(0, "consolidateOutput");
    r = run();
    EXPECT_EQ(r.status, crawl::ExportStatus::Failed);
    EXPECT_TRUE(log.contains("Unsuccessful saving " + r.exportFolder + "\n"));
    EXPECT_TRUE(store->boolForKey("unsavedChanges"));
}

TEST_F(ExportFixture, ConsolidatedWriteFailureIsLoggedAndImagesStillCopied) {
    store->setInteger(1, "consolidateOutput");
    store->setBool(true, "downloadImages");
    // The output path becomes website.mdown/x inside the export folder. The export folder itself
    // can be made, so only the text file fails and the images have somewhere to go.
    store->setString("mdown/x", "markdownFileExtension");  // names a file in a folder that is not there
    page("a.mdown", "A");
    image("logo.png", "PNG");
    platform::LogCapture log;
    auto r = run();
    EXPECT_EQ(r.status, crawl::ExportStatus::Failed);
    EXPECT_TRUE(log.contains("unable to write consolidated file to " + r.exportFolder + "/website.mdown/x because: "));
    // Copied images do not make up for the lost text: the result is Failed and the archive still
    // counts as unsaved.
    EXPECT_TRUE(store->boolForKey("unsavedChanges"));
    EXPECT_EQ(platform::files::readFile(r.exportFolder + "/images/logo.png"), "PNG");
}

TEST_F(ExportFixture, ConsolidatedWithoutABrowserFolderDoesNothing) {
    store->setInteger(1, "consolidateOutput");
    page("a.mdown", "A");
    // With no second folder in the source, consolidated output ends before anything is created in
    // the chosen folder. The status is neither Exported nor Failed, and the flag stays as it was.
    auto r = crawl::exportArchive(crawl::ExportSource{archive, std::nullopt, "mdown"}, chosen, crawl::SettingsWriter(*store));
    EXPECT_EQ(r.status, crawl::ExportStatus::NothingToExport);
    EXPECT_TRUE(platform::files::listDirectory(chosen)->empty());
    EXPECT_TRUE(store->boolForKey("unsavedChanges"));
}

}  // namespace
