// Exports into a folder that others can write to: entries planted under the coming export
// folder names (links to a victim's folder, or a folder of an earlier export made in the same
// second) are never written through or into. Each export gets a folder of its own, the next
// free numbered name, and the path it really used.
#include "crawl/ArchiveExport.h"
#include "platform/Defaults.h"
#include "platform/Files.h"
#include "tests/reliability/TreeSnapshot.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>

namespace {

// The export folder names of the next `seconds` seconds, from now on.
std::vector<std::string> comingExportNames(int seconds) {
    std::vector<std::string> names;
    std::time_t now = std::time(nullptr);
    for (int s = 0; s < seconds; ++s) {
        std::time_t t = now + s;
        std::tm local{};
        localtime_r(&t, &local);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
        names.push_back(std::string(crawl::kExportFolderPrefix) + buf);
    }
    return names;
}

bool isRealFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct PlantedExport : ::testing::TestWithParam<int> {  // the "consolidateOutput" value
    void SetUp() override {
        store = std::make_unique<platform::Settings>(testsupport::makeTempDir("plantcfg") + "/settings.json");
        store->registerDefaults(platform::registeredDefaults());
        store->setInteger(GetParam(), "consolidateOutput");
        store->setBool(true, "downloadImages");
        archive = testsupport::makeTempDir("plant-archive");
        chosen = testsupport::makeTempDir("plant-shared");
        platform::files::writeFile(archive + "/page.mdown", "# Page of this crawl");
        platform::files::createDirectory(archive + "/images", false);
        platform::files::writeFile(archive + "/images/.bashrc", "echo image bytes");
    }
    crawl::ExportResult run() {
        return crawl::exportArchive(crawl::ExportSource{archive, archive, "mdown"}, chosen, crawl::SettingsWriter(*store));
    }
    std::unique_ptr<platform::Settings> store;
    std::string archive, chosen;
};

TEST_P(PlantedExport, LinksPlantedUnderTheComingNamesAreNeverFollowed) {
    // The victim's folder, with the files an export would write there.
    const std::string victim = testsupport::makeTempDir("victim");
    platform::files::writeFile(victim + "/website.mdown", "victim's notes");
    platform::files::writeFile(victim + "/.bashrc", "victim's shell setup");
    platform::files::createDirectory(victim + "/images", false);
    platform::files::writeFile(victim + "/images/.bashrc", "victim's other setup");
    auto before = testsupport::snapshotTree(victim);
    std::vector<std::string> planted = comingExportNames(4);
    for (const auto& name : planted) ASSERT_EQ(::symlink(victim.c_str(), (chosen + "/" + name).c_str()), 0);

    crawl::ExportResult r = run();
    ASSERT_EQ(r.status, crawl::ExportStatus::Exported);
    EXPECT_EQ(testsupport::snapshotTree(victim), before);
    for (const auto& name : planted) {
        struct stat st {};
        ASSERT_EQ(::lstat((chosen + "/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    // The export went into a new folder of its own: the planted name numbered.
    EXPECT_TRUE(isRealFolder(r.exportFolder)) << r.exportFolder;
    EXPECT_NE(std::find(planted.begin(), planted.end(), r.exportFolder.substr(chosen.size() + 1, planted[0].size())),
              planted.end());
    EXPECT_EQ(r.exportFolder.substr(r.exportFolder.size() - 2), "-2");
    EXPECT_EQ(platform::files::readFile(r.exportFolder + "/images/.bashrc").value_or(""), "echo image bytes");
}

TEST_P(PlantedExport, ExportsInTheSameSecondGetFoldersOfTheirOwn) {
    // An earlier export of another site holds each of the coming names already.
    std::vector<std::string> taken = comingExportNames(4);
    for (const auto& name : taken) {
        platform::files::createDirectory(chosen + "/" + name, false);
        platform::files::writeFile(chosen + "/" + name + "/website.mdown", "the other site");
        platform::files::writeFile(chosen + "/" + name + "/page.mdown", "the other site's page");
    }
    auto before = testsupport::snapshotTree(chosen);
    crawl::ExportResult first = run();
    crawl::ExportResult second = run();
    ASSERT_EQ(first.status, crawl::ExportStatus::Exported);
    ASSERT_EQ(second.status, crawl::ExportStatus::Exported);
    EXPECT_NE(first.exportFolder, second.exportFolder);
    for (const auto& r : {first, second}) {
        ASSERT_TRUE(platform::files::exists(r.outputPath)) << r.outputPath;
        EXPECT_EQ(platform::files::readFile(r.exportFolder + "/images/.bashrc").value_or(""), "echo image bytes");
        auto text = platform::files::readFile(GetParam() == 0 ? r.exportFolder + "/page.mdown" : r.outputPath);
        EXPECT_EQ(text.value_or("").find("# Page of this crawl"), 0u) << r.outputPath;
    }
    // What was there is as it was.
    auto after = testsupport::snapshotTree(chosen);
    for (const auto& [path, entry] : before) EXPECT_EQ(after[path], entry) << path;
}

INSTANTIATE_TEST_SUITE_P(BothModes, PlantedExport, ::testing::Values(0, 1),
                         [](const auto& param) { return param.param == 0 ? "SeparateFiles" : "Consolidated"; });

}  // namespace
