/*
 * Checks the settings store: values set by key are saved to a JSON file, with registered defaults
 * beneath them and unsaved overrides above. Preparation at launch registers the defaults and
 * adjusts some stored values. Many tests close one Settings and open another on the same path, so
 * the second sees what reached the disk and not what the first held in memory. The rest cover
 * damaged files, a file changed by another store, and reads from several threads during writes.
 */
#include "platform/Defaults.h"
#include "platform/SettingKeys.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/Files.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// The Tolvex folder is not created here, so the store has to cope with a missing parent folder.
std::string freshFile() { return testsupport::makeTempDir("settings") + "/Tolvex/settings.json"; }

// A store as the program sees it after a launch with `stored` already on disk.
std::unique_ptr<Settings> launchWith(const std::vector<std::pair<std::string, Value>>& stored) {
    std::string file = freshFile();
    {
        // The inner scope destroys this store before the next one opens the file, as if the
        // program had quit and been started again.
        Settings before(file);
        for (const auto& [k, v] : stored) before.setObject(v, k);
    }
    auto s = std::make_unique<Settings>(file);
    prepareSettingsAtLaunch(*s);
    return s;
}

}  // namespace

TEST(Settings, RegisteredDefaultsTable) {
    const auto& table = registeredDefaults();
    // The table has 63 rows but 60 distinct keys, so some keys are registered more than once.
    EXPECT_EQ(table.size(), 63u);
    std::set<std::string> keys;
    for (const auto& [k, v] : table) keys.insert(k);
    EXPECT_EQ(keys.size(), 60u);

    // Each registered value has the kind its key constant declares.
    std::map<std::string, SettingKind> kinds;
// The settings list is a macro that takes two others: this one records the kind of each key, and
// the second expands to nothing for entries that repeat a key.
#define TOLVEX_TEST_KIND(name, kind, ...) kinds[std::string(platform::keys::name)] = SettingKind::kind;
#define TOLVEX_TEST_AGAIN(name)
    TOLVEX_REGISTERED_SETTINGS(TOLVEX_TEST_KIND, TOLVEX_TEST_AGAIN)
#undef TOLVEX_TEST_AGAIN
#undef TOLVEX_TEST_KIND
    for (const auto& [k, v] : table) {
        // Indexed by the position of the value's type in the variant. Float and double are
        // separate types but both count as Real, hence the repeated entry; reordering the variant
        // would break this table.
        const SettingKind expected[] = {SettingKind::Boolean, SettingKind::Integer, SettingKind::Real,
                                        SettingKind::Real, SettingKind::String, SettingKind::StringArray};
        EXPECT_EQ(kinds.at(k), expected[v.index()]) << k;
    }

    auto s = launchWith({});
    EXPECT_EQ(s->integerForKey("numberOfThreads"), 12);
    EXPECT_TRUE(std::holds_alternative<double>(*s->objectForKey("delay")));
    EXPECT_EQ(s->stringValue("markdownFileExtension"), "mdown");
    EXPECT_EQ(s->stringValue("soft404Terms"), "website-unavailable\nOpenDNS\nindex of /\nn'existe plus");
    EXPECT_TRUE(s->boolForKey("saveOnComplete"));
    // boolForKey gives false for a missing key too, so objectForKey is needed to show that a
    // default really exists.
    ASSERT_TRUE(s->objectForKey("exportForOfflineReading").has_value());
    EXPECT_FALSE(s->boolForKey("exportForOfflineReading"));
    EXPECT_FALSE(s->boolForKey("parserContentConsolidateWhitespace"));
    EXPECT_FALSE(s->objectForKey("startingUrl").has_value());
    EXPECT_EQ(s->stringValue("scopeDescriptive"), "");
    EXPECT_TRUE(s->hasStoredValue("scopeDescriptive"));
}

TEST(Settings, VerbosityClampAtLaunch) {
    struct Case { std::optional<std::int64_t> stored; std::int64_t expected; };
    // Values above 1 are brought down to 1, while 0 and -3 stay as stored. With nothing stored the
    // default, 1, applies.
    for (const Case& c : {Case{5, 1}, Case{2, 1}, Case{1, 1}, Case{0, 0}, Case{-3, -3}, Case{std::nullopt, 1}}) {
        std::vector<std::pair<std::string, Value>> stored;
        if (c.stored) stored.emplace_back("verbosity", *c.stored);
        auto s = launchWith(stored);
        // 999 is just the label printed for the case with no stored value.
        EXPECT_EQ(s->integerForKey("verbosity"), c.expected) << (c.stored ? *c.stored : 999);
    }
}

TEST(Settings, UserAgentMigrationOnlyForTheExactOldValue) {
    EXPECT_EQ(launchWith({{"userAgentString", std::string("Corvene/5")}})->stringValue("userAgentString"),
              productUserAgentString());
    // Differences in case, a trailing space or another version number all count as the user's own
    // choice and are kept.
    for (const char* nearMiss : {"corvene/5", "Corvene/5 ", "Corvene/6", "Corvene/5.0"}) {
        EXPECT_EQ(launchWith({{"userAgentString", std::string(nearMiss)}})->stringValue("userAgentString"), nearMiss);
    }
    // With nothing stored, migration has nothing to replace: the registered default is read, and
    // no value is written for the key.
    auto none = launchWith({});
    EXPECT_EQ(none->stringValue("userAgentString"), quorvinUserAgentString());
    EXPECT_FALSE(none->hasStoredValue("userAgentString"));
    EXPECT_NE(quorvinUserAgentString(), productUserAgentString());
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(productUserAgentString().rfind("Mozilla/5.0 (compatible; Tolvex/2; +", 0), 0u);
}

TEST(Settings, LaunchResetsWordpressUrlsAndUnsavedChanges) {
    // The three keys are reset in different ways: the first loses its stored value, the second is
    // stored as false, and the third becomes an empty string.
    auto s = launchWith({{"wordpressUrls", true}, {"unsavedChanges", true}, {"scopeDescriptive", std::string("x")}});
    EXPECT_FALSE(s->boolForKey("wordpressUrls"));
    EXPECT_FALSE(s->hasStoredValue("wordpressUrls"));
    EXPECT_FALSE(s->boolForKey("unsavedChanges"));
    EXPECT_TRUE(s->hasStoredValue("unsavedChanges"));
    EXPECT_EQ(s->stringValue("scopeDescriptive"), "");
}

TEST(Settings, TypedReadsAndRemovalFallBackToTheDefault) {
    Settings s(freshFile());
    s.registerDefaults({{"consolidateOutput", std::int64_t{0}}, {"flag", true}});
    // With neither a stored value nor a default, typed reads give false or zero.
    EXPECT_FALSE(s.boolForKey("missing"));
    EXPECT_EQ(s.integerForKey("missing"), 0);
    s.setInteger(2, "consolidateOutput");
    EXPECT_TRUE(s.boolForKey("consolidateOutput"));  // 2 means one file, as 1 does
    EXPECT_EQ(s.intValue("consolidateOutput"), 2);
    s.setInteger(0, "consolidateOutput");
    EXPECT_FALSE(s.boolForKey("consolidateOutput"));
    // Removing the stored value uncovers the registered default, here 0 and, for "flag" below,
    // true.
    s.removeObjectForKey("consolidateOutput");
    EXPECT_EQ(s.integerForKey("consolidateOutput"), 0);
    s.setBool(false, "flag");
    EXPECT_FALSE(s.boolForKey("flag"));
    s.removeObjectForKey("flag");
    EXPECT_TRUE(s.boolForKey("flag"));
    // Text is converted on reading: "YES" counts as true, and "42abc" gives its leading digits,
    // 42.
    s.setString("YES", "text");
    EXPECT_TRUE(s.boolForKey("text"));
    s.setString("42abc", "text");
    EXPECT_EQ(s.integerForKey("text"), 42);
}

TEST(Settings, OverridesAreReadFirstAndNeverPersisted) {
    std::string file = freshFile();
    {
        Settings s(file);
        s.setInteger(3, "timeout");
        s.setOverride("timeout", std::int64_t{99});
        s.setOverride("newKey", std::string("v"));
        EXPECT_EQ(s.integerForKey("timeout"), 99);
        // The write goes to the stored value beneath the override, so reads still give 99 while 4
        // is what the next store finds on disk.
        s.setInteger(4, "timeout");
        EXPECT_EQ(s.integerForKey("timeout"), 99);
    }
    Settings again(file);
    EXPECT_EQ(again.integerForKey("timeout"), 4);
    EXPECT_FALSE(again.objectForKey("newKey").has_value());
}

TEST(Settings, KindsSurviveANewProcess) {
    std::string file = freshFile();
    {
        Settings s(file);
        // Float and double are distinct kinds, and the file has to record which one was stored.
        s.setFloat(0.25f, "delay");
        s.setDouble(1.5, "real");
        s.setInteger(7, "int");
        s.setBool(true, "bool");
        s.setObject(StringList{"a", "b"}, "list");
        s.setString("héllo", "text");
    }
    // A real second process has to rely on the file, because it opens its own store there.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Settings child(file);
        bool ok = std::holds_alternative<float>(*child.objectForKey("delay")) && child.floatForKey("delay") == 0.25f &&
                  std::holds_alternative<double>(*child.objectForKey("real")) &&
                  std::holds_alternative<std::int64_t>(*child.objectForKey("int")) &&
                  std::holds_alternative<bool>(*child.objectForKey("bool")) &&
                  child.stringArrayForKey("list") == StringList{"a", "b"} && child.stringValue("text") == "héllo";
        child.setInteger(8, "int");
        // _exit skips the destructors and exit handlers inherited from the test process. Status 3
        // tells the parent that a value or its kind was wrong.
        _exit(ok ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Settings after(file);
    EXPECT_EQ(after.integerForKey("int"), 8);
}

TEST(Settings, CorruptFileIsMovedAsideAndDefaultsApply) {
    // Broken JSON, an empty file, valid JSON that is an array instead of an object, and bytes that
    // are not UTF-8.
    for (const char* content : {"{not json", "", "[1,2,3]", "\xff\xfe garbage"}) {
        std::string dir = testsupport::makeTempDir("corrupt");
        std::string file = dir + "/settings.json";
        ASSERT_TRUE(files::writeFile(file, content));
        // Capture starts before the store is opened, so a message logged while loading is caught
        // too.
        LogCapture log;
        Settings s(file);
        prepareSettingsAtLaunch(s);
        EXPECT_EQ(s.integerForKey("numberOfThreads"), 12);
        EXPECT_TRUE(files::exists(file + ".corrupt")) << content;
        // The damaged content is kept byte for byte under the new name.
        EXPECT_EQ(*files::readFile(file + ".corrupt"), content);
        EXPECT_TRUE(log.contains("moved aside"));
        Settings again(file);  // the file written after the move is sound
        EXPECT_EQ(again.stringValue("scopeDescriptive"), "");
    }
}

TEST(Settings, NoTemporaryFilesLeftBehind) {
    std::string dir = testsupport::makeTempDir("atomic");
    Settings s(dir + "/settings.json");
    for (int i = 0; i < 50; ++i) s.setInteger(i, "n");
    auto names = files::listDirectory(dir);
    ASSERT_TRUE(names);
    // Comparing the whole listing means that any leftover file from the 50 writes would fail the
    // test.
    EXPECT_EQ(*names, std::vector<std::string>{"settings.json"});
}

TEST(Settings, ManyReadersWhileTheMainThreadWrites) {
    Settings s(freshFile());
    s.registerDefaults(registeredDefaults());
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                auto n = s.integerForKey("numberOfThreads");
                // Before the first write a reader sees the default 12, afterwards a value from 1
                // to 100. A 0 would mean that the key was briefly missing.
                EXPECT_TRUE(n == 12 || (n >= 1 && n <= 1000));
                (void)s.stringValue("userAgentString");
                (void)s.floatForKey("delay");
                ++reads;
                // Readers that never pause starve the writer of glibc's reader-preferring lock
                // on a busy machine; the point here is overlap, not a busy loop.
                std::this_thread::yield();
            }
        });
    }
    for (int i = 1; i <= 100; ++i) {
        s.setInteger(i, "numberOfThreads");
        s.setFloat(static_cast<float>(i) / 10, "delay");
    }
    // The readers use s, stop and reads by reference, so they have to be joined before this
    // function returns.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(s.integerForKey("numberOfThreads"), 100);
    EXPECT_GT(reads.load(), 0);
}

TEST(Settings, ParseValueTextFollowsTheKind) {
    // The second argument supplies the kind, not a fallback. Unlike the typed reads of a store,
    // parsing needs the whole text to fit: "12x" is refused, where integerForKey would take the
    // 12.
    EXPECT_EQ(parseValueText("YES", Value{false}), Value{true});
    EXPECT_EQ(parseValueText("0", Value{true}), Value{false});
    EXPECT_EQ(parseValueText("true", Value{false}), Value{true});
    EXPECT_FALSE(parseValueText("maybe", Value{false}).has_value());
    EXPECT_EQ(parseValueText("12", Value{std::int64_t{1}}), Value{std::int64_t{12}});
    EXPECT_FALSE(parseValueText("12x", Value{std::int64_t{1}}).has_value());
    EXPECT_EQ(parseValueText("0.5", Value{0.0}), Value{0.5});
    EXPECT_EQ(parseValueText("md", Value{std::string("mdown")}), Value{std::string("md")});
}

TEST(Settings, AFileReplacedWhileRunningIsMergedNotClobbered) {
    std::string file = freshFile();
    Settings running(file);
    running.setInteger(1, "mine");
    {
        Settings other(file);  // another process stores a key of its own
        other.setString("theirs", "other");
    }
    // The running store was opened before "other" was written, so this save has to take in the
    // file's current content or that key would be lost.
    running.setInteger(3, "later");
    Settings reader(file);
    EXPECT_EQ(reader.integerForKey("mine"), 1);
    EXPECT_EQ(reader.stringValue("other"), "theirs");
    EXPECT_EQ(reader.integerForKey("later"), 3);

    // Replaced by garbage: the next write sets it aside and writes a sound file with our values.
    ASSERT_TRUE(files::writeAtomically(file, "garbage{"));
    LogCapture log;
    // The damage is noticed on this write. Earlier values such as "mine" come from the store's
    // memory, since the file no longer holds them.
    running.setBool(true, "unsavedChanges");
    EXPECT_TRUE(files::exists(file + ".corrupt"));
    Settings after(file);
    EXPECT_EQ(after.integerForKey("mine"), 1);
    EXPECT_TRUE(after.boolForKey("unsavedChanges"));
}

TEST(Settings, CommandLinePreparationStoresNothing) {
    std::string file = freshFile();
    {
        Settings window(file);
        window.setBool(true, "unsavedChanges");
        window.setInteger(5, "verbosity");
        window.setString("Corvene/5", "userAgentString");
    }
    Settings s(file);
    // The same adjustments as at launch are visible through this store, but the file keeps the old
    // values: verbosity reads as 1 here and as 5 from disk.
    prepareSettingsForCommandLine(s);
    EXPECT_EQ(s.integerForKey("verbosity"), 1);
    EXPECT_EQ(s.stringValue("userAgentString"), productUserAgentString());
    EXPECT_EQ(s.integerForKey("numberOfThreads"), 12);
    Settings onDisk(file);
    EXPECT_TRUE(onDisk.boolForKey("unsavedChanges"));
    EXPECT_EQ(onDisk.integerForKey("verbosity"), 5);
    EXPECT_EQ(onDisk.stringValue("userAgentString"), "Corvene/5");
}
