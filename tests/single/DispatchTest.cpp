#include "single/Dispatch.h"

#include <gtest/gtest.h>

namespace {

using single::GoAction;
using single::PasteAction;

struct NormalisationCase {
    const char* input;
    const char* expected;
};

class NormalisationTest : public ::testing::TestWithParam<NormalisationCase> {};

TEST_P(NormalisationTest, FollowsTheFirstRuleThatApplies) {
    auto result = single::normalizeAddress(GetParam().input);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, NormalisationTest,
    ::testing::Values(
        // Rule 1: six characters or fewer always get the prefix, "://" or not.
        NormalisationCase{"page12", "http://page12"},
        NormalisationCase{"a://b", "http://a://b"},
        NormalisationCase{"x", "http://x"},
        // Six characters counted as UTF-16 code units: "é" is one unit in two bytes.
        NormalisationCase{"pagé12", "http://pagé12"},
        // Rule 2: "://" anywhere keeps the text.
        NormalisationCase{"ftp://x", "ftp://x"},
        NormalisationCase{"https://example.org/a b", "https://example.org/a b"},
        NormalisationCase{"see http://x", "see http://x"},
        // Rule 3: seven or eight characters get the prefix, even local-looking paths.
        NormalisationCase{"/Users/a", "http:///Users/a"},
        NormalisationCase{"example", "http://example"},
        // Rule 4: the three local prefixes from nine characters on.
        NormalisationCase{"/Users/ab", "file:///Users/ab"},
        NormalisationCase{"/Volumes/My Disk/page.html", "file:///Volumes/My%20Disk/page.html"},
        NormalisationCase{"/Volumes", "http:///Volumes"},  // eight characters: rule 3 first
        NormalisationCase{"/Volume_x/p", "file:///Volume_x/p"},  // only "/Volum" is compared
        NormalisationCase{"/Library/a&amp;b.html", "file:///Library/a&b.html"},
        NormalisationCase{"/Library/&#65;&#x42;&lt;&gt;&quot;&apos;", "file:///Library/AB<>\"'"},
        // An entity that is no XML entity, and characters that are left unescaped.
        NormalisationCase{"/Users/me/a&nbsp;#?%é.html", "file:///Users/me/a&nbsp;#?%é.html"},
        // A decoded space is escaped too (the replacement runs after the decoding).
        NormalisationCase{"/Users/me/a&#32;b", "file:///Users/me/a%20b"},
        // Rule 5: everything else, case-sensitive prefixes.
        NormalisationCase{"/private/tmp/page.html", "http:///private/tmp/page.html"},
        NormalisationCase{"/users/me/page.html", "http:///users/me/page.html"},
        NormalisationCase{"example.org", "http://example.org"},
        NormalisationCase{"docs/page", "http://docs/page"}));

TEST(Normalisation, InvalidUtf8CannotBeNormalised) {
    EXPECT_FALSE(single::normalizeAddress("example\xff.org").has_value());
}

TEST(XmlReferences, MalformedReferencesStayAsWritten) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a&b", "a&b"},
        {"a&amp", "a&amp"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#12a;", "&#12a;"},
        {"&AMP;", "&AMP;"},                 // names are case-sensitive
        {"& &amp;", "& &"},
        {"&&lt;", "&<"},                    // a stray "&" before a reference
        {"&#x1F600;", "\xF0\x9F\x98\x80"},  // beyond the basic plane
        {"&#233;", "\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(single::decodeXmlCharacterReferences(c.in), c.out) << c.in;
}

struct GoCase {
    const char* title;
    const char* text;
    int switchState;
    GoAction expected;
};

TEST(GoButton, ClassifiesTitleTextAndSwitch) {
    const GoCase cases[] = {
        // Pause and Continue forward whatever the field holds.
        {"Pause", "", 1, GoAction::ForwardToCrawlControl},
        {"Pause", "<p>html</p>", 1, GoAction::ForwardToCrawlControl},
        {"Continue", "example.org", 0, GoAction::ForwardToCrawlControl},
        {"Go", "", 1, GoAction::Nothing},
        {"Go", "", 0, GoAction::Nothing},
        // HTML wins over the switch state, and is tested before anything is normalised.
        {"Go", "page?x<y", 1, GoAction::ConvertPastedHtml},
        {"Go", "example.org\n", 1, GoAction::ConvertPastedHtml},
        {"Go", "a\rb", 0, GoAction::ConvertPastedHtml},
        {"Go", "example.org", 0, GoAction::StartCrawl},
        {"Go", "example.org", 2, GoAction::StartCrawl},  // only state 1 means single page
        {"Go", "example.org", 1, GoAction::ConvertSinglePage},
        {"Go", " ", 1, GoAction::ConvertSinglePage},  // not trimmed
        // A title other than the localised ones counts as Go.
        {"pause", "example.org", 1, GoAction::ConvertSinglePage},
    };
    for (const auto& c : cases) {
        single::GoInput in{c.title, "Pause", "Continue", c.text, c.switchState};
        EXPECT_EQ(single::classifyGo(in), c.expected) << c.title << " / " << c.text << " / " << c.switchState;
    }
}

TEST(GoButton, MissingTranslationsDoNotMakeGoForward) {
    // With an empty localised "Pause", only an empty title forwards.
    single::GoInput in{"Go", "", "", "example.org", 1};
    EXPECT_EQ(single::classifyGo(in), GoAction::ConvertSinglePage);
    in.buttonTitle = "";
    EXPECT_EQ(single::classifyGo(in), GoAction::ForwardToCrawlControl);
}

TEST(Drop, OnlyASingleFileIsAccepted) {
    EXPECT_FALSE(single::singleDroppedPath({}).has_value());
    EXPECT_FALSE(single::singleDroppedPath({"/a.html", "/b.html"}).has_value());
    EXPECT_EQ(single::singleDroppedPath({"/Users/me/a.html"}).value(), "/Users/me/a.html");
}

TEST(Drop, ADroppedFileIsConvertedAsASinglePageEvenDuringACrawl) {
    // The button read "Pause" before the drop; the drop retitles it "Go".
    auto effect = single::dropEffect("/Users/me/page.html", "Go");
    single::GoInput in{effect.buttonTitle, "Pause", "Continue", effect.fieldText, effect.singlePageSwitchState};
    EXPECT_EQ(single::classifyGo(in), GoAction::ConvertSinglePage);
    EXPECT_EQ(single::normalizeAddress(effect.fieldText).value(), "file:///Users/me/page.html");
}

platform::PlistValue webArchive(std::optional<std::string> mainResourceBytes) {
    platform::PlistValue data;
    data.kind = platform::PlistValue::Kind::Data;
    data.text = mainResourceBytes.value_or("");
    platform::PlistValue main;
    main.kind = platform::PlistValue::Kind::Dictionary;
    if (mainResourceBytes) main.dictionary["WebResourceData"] = data;
    main.dictionary["WebResourceMIMEType"].kind = platform::PlistValue::Kind::String;
    platform::PlistValue root;
    root.kind = platform::PlistValue::Kind::Dictionary;
    root.dictionary["WebMainResource"] = main;
    return root;
}

TEST(Paste, WebArchiveWinsOverPlainText) {
    for (bool binary : {false, true}) {
        single::PasteboardContents c;
        c.hasWebArchiveType = true;
        c.webArchiveData = platform::writePropertyList(webArchive("<p>caf\xC3\xA9</p>"), binary);
        c.firstString = "example.org";
        auto d = single::classifyPaste(c);
        EXPECT_EQ(d.action, PasteAction::ConvertHtml);
        EXPECT_EQ(d.text.value_or("-"), "<p>caf\xC3\xA9</p>") << "binary " << binary;
    }
}

TEST(Paste, UnreadableMainResourceConvertsNothing) {
    // Latin-1 bytes are not UTF-8, and a missing key gives no text either: the view is emptied.
    for (auto bytes : {std::optional<std::string>("<p>caf\xE9</p>"), std::optional<std::string>()}) {
        single::PasteboardContents c;
        c.hasWebArchiveType = true;
        c.webArchiveData = platform::writePropertyList(webArchive(bytes), false);
        c.firstString = "<p>ignored</p>";
        auto d = single::classifyPaste(c);
        EXPECT_EQ(d.action, PasteAction::ConvertHtml);
        EXPECT_FALSE(d.text.has_value());
    }
}

TEST(Paste, FallsBackToTextWhenTheArchiveIsMissingOrDamaged) {
    struct {
        bool hasType;
        std::optional<std::string> data;
    } archives[] = {{true, std::nullopt}, {true, std::string("not a property list")}, {false, std::nullopt}};
    for (const auto& a : archives) {
        single::PasteboardContents c;
        c.hasWebArchiveType = a.hasType;
        c.webArchiveData = a.data;
        c.firstString = "docs/page";
        auto d = single::classifyPaste(c);
        EXPECT_EQ(d.action, PasteAction::FillAddressField);
        EXPECT_EQ(d.text.value_or(""), "docs/page");
    }
}

TEST(Paste, PlainTextIsHtmlOnlyWithAnAngleBracketOrLineBreak) {
    struct {
        std::optional<std::string> html;
        std::optional<std::string> text;
        PasteAction action;
        const char* converted;
    } cases[] = {
        {std::nullopt, "docs/page", PasteAction::FillAddressField, "docs/page"},
        {std::nullopt, "line one\nline two", PasteAction::ConvertHtml, "line one\nline two"},
        {std::nullopt, "<b>x</b>", PasteAction::ConvertHtml, "<b>x</b>"},
        {std::nullopt, std::nullopt, PasteAction::Nothing, ""},
        {"<p>from html</p>", "plain", PasteAction::ConvertHtml, "<p>from html</p>"},
        {"", "plain", PasteAction::FillAddressField, "plain"},
    };
    for (const auto& c : cases) {
        single::PasteboardContents contents;
        contents.html = c.html;
        contents.firstString = c.text;
        auto d = single::classifyPaste(contents);
        EXPECT_EQ(d.action, c.action) << c.text.value_or("(none)");
        EXPECT_EQ(d.text.value_or(""), c.converted);
    }
}

TEST(MenuItems, OnlyTagOneIsEnabled) {
    EXPECT_TRUE(single::validatesMenuItemTag(1));
    EXPECT_FALSE(single::validatesMenuItemTag(0));
    EXPECT_FALSE(single::validatesMenuItemTag(2));
}

}  // namespace
