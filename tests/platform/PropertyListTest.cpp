/*
 * Checks that property lists survive writing and parsing in XML and binary form, and that
 * malformed input gives an empty optional. The round trips compare values after parsing, not the
 * written bytes, so they depend on writePropertyList and parsePropertyList together.
 */
#include "platform/Files.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {
// Builds the smallest nested list the test needs: HTML bytes as Data, two dictionaries deep.
PlistValue webArchive(const std::string& html) {
    PlistValue data(PlistValue::Kind::Data);
    data.text = html;
    PlistValue main(PlistValue::Kind::Dictionary);
    main.dictionary["WebResourceData"] = data;
    PlistValue root(PlistValue::Kind::Dictionary);
    root.dictionary["WebMainResource"] = main;
    return root;
}
}  // namespace

TEST(PropertyList, ReadsXmlAndBinaryForms) {
    for (bool binary : {false, true}) {
        auto parsed = parsePropertyList(writePropertyList(webArchive("<p>hi</p>"), binary));
        ASSERT_TRUE(parsed) << binary;
        const auto* main = parsed->find("WebMainResource");
        ASSERT_TRUE(main);
        const auto* data = main->find("WebResourceData");
        ASSERT_TRUE(data);
        EXPECT_EQ(data->kind, PlistValue::Kind::Data);
        EXPECT_EQ(data->text, "<p>hi</p>");
    }
}

TEST(PropertyList, RefusesWhatIsNotAPropertyList) {
    // "bplist00" is a binary header with no content behind it, and the last text stops before its
    // elements are closed.
    for (const char* bad : {"", "<p>html</p>", "bplist00", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"}) {
        EXPECT_FALSE(parsePropertyList(bad).has_value()) << bad;
    }
}

TEST(PropertyList, StringsWithNulBytesKeepTheirLength) {
    PlistValue root(PlistValue::Kind::Dictionary);
    PlistValue s(PlistValue::Kind::Data);
    // The explicit length keeps all three bytes; built from the literal alone, the string would
    // end at the NUL as "a".
    s.text = std::string("a\0b", 3);
    root.dictionary["k"] = s;
    auto parsed = parsePropertyList(writePropertyList(root, true));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->find("k")->text.size(), 3u);
    // Lists whose strings or keys hold a NUL byte (found by fuzzing; the library aborts on them)
    // are refused, not read.
    for (const char* name : {"nul-in-string", "nul-in-key"}) {
        auto crafted = files::readFile(std::string(TOLVEX_SOURCE_DIR "/fuzz/platform/corpus/fuzz_plist/") + name);
        ASSERT_TRUE(crafted);
        EXPECT_FALSE(parsePropertyList(*crafted).has_value()) << name;
    }
    // The reference &#0; names the NUL character, which XML 1.0 does not allow, so the XML form is
    // refused as well.
    EXPECT_FALSE(parsePropertyList("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a&#0;b</key>"
                                   "<string>x</string></dict></plist>").has_value());
}
