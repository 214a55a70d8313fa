// Behaviour examples kept as data: every *.cases file in tests/data/converter holds cases of
// input bytes, settings and the expected bytes, run through the converter.
//
// Format:
//   === name of the case
//   stage: markdown | preprocess | extract | text | links   (default markdown; text is the
//          Markdown of the bytes as given, without pre-processing)
//   encoding: 4                                        (default 4)
//   brackets: YES | NO      (extract: insideBrackets when the pass starts; default NO)
//   set: key=value          (a setting for this case only; repeatable)
//   page: NAME.html         (the input is that page of tests/data/corpus/pages)
//   expect-file: PATH       (the expected bytes are that file, relative to the case folder)
//   --- input               (or "--- input escaped": \n \t \r \\ \xHH are interpreted)
//   ...bytes...
//   --- expect              (or "--- expect escaped")
//   ...bytes...
// A section ends before the line feed that precedes the next "=== " or "--- " line (or the end
// of the file), so a section that should end with a line feed has an empty last line.
// Stage "links" lists, one per line, what the link walk finds: the address, then " img" or
// " frame" when it came from an image or frame, then " | " and the link text.
#include "tests/converter/ConverterTestSupport.h"

#include "converter/ParserInternal.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "tests/support/TestEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

struct Case {
    std::string file;
    std::string name;
    std::string stage = "markdown";
    platform::StringEncoding encoding = 4;
    bool brackets = false;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string page;
    std::string expectFile;
    std::string input;
    std::string expect;
};

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else if (c == 'r') {
            out += '\r';
        } else if (c == 'x' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<Case> loadCases() {
    std::vector<Case> cases;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(TOLVEX_CONVERTER_CASES)) {
        if (entry.path().extension() == ".cases") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        auto text = platform::files::readFile(path.string());
        if (!text) continue;
        std::vector<std::string_view> lines;
        std::string_view rest(*text);
        while (!rest.empty()) {
            std::size_t nl = rest.find('\n');
            lines.push_back(rest.substr(0, nl));
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        }
        Case* current = nullptr;
        std::string* section = nullptr;
        bool escaped = false;
        bool firstLine = true;
        auto closeSection = [&] {
            if (section && escaped) *section = unescape(*section);
            section = nullptr;
        };
        for (std::string_view line : lines) {
            if (line.rfind("=== ", 0) == 0) {
                closeSection();
                cases.push_back(Case{});
                current = &cases.back();
                current->file = path.filename().string();
                current->name = std::string(line.substr(4));
                continue;
            }
            if (!current) continue;
            if (line.rfind("--- ", 0) == 0) {
                closeSection();
                std::string_view what = line.substr(4);
                escaped = what.find(" escaped") != std::string_view::npos;
                section = what.rfind("input", 0) == 0 ? &current->input : &current->expect;
                firstLine = true;
                continue;
            }
            if (section) {
                if (!firstLine) *section += '\n';
                *section += line;
                firstLine = false;
                continue;
            }
            if (line.rfind("stage: ", 0) == 0) current->stage = std::string(line.substr(7));
            if (line.rfind("encoding: ", 0) == 0) current->encoding = std::stoull(std::string(line.substr(10)));
            if (line.rfind("brackets: ", 0) == 0) current->brackets = line.substr(10) == "YES";
            if (line.rfind("page: ", 0) == 0) current->page = std::string(line.substr(6));
            if (line.rfind("expect-file: ", 0) == 0) current->expectFile = std::string(line.substr(13));
            if (line.rfind("set: ", 0) == 0) {
                std::string_view kv = line.substr(5);
                std::size_t eq = kv.find('=');
                current->settings.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
            }
        }
        closeSection();
    }
    return cases;
}

const std::vector<Case>& allCases() {
    static const std::vector<Case> cases = loadCases();
    return cases;
}

std::string runCase(const Case& c) {
    auto& store = platform::Settings::standard();
    for (const auto& [key, value] : c.settings) {
        auto parsed = platform::parseValueText(value, store.objectForKey(key));
        if (parsed) store.setOverride(key, *parsed);
    }
    if (c.stage == "markdown") return converter::convertToMarkdown(c.input, c.encoding, converter::optionsFrom(store)).value_or("(no parser)");
    auto p = convtest::parserFor(c.input, c.encoding);
    if (!p) return "(no parser)";
    if (c.stage == "preprocess") {
        p->preProcessForMarkdown();
        return std::string(p->bytes());
    }
    if (c.stage == "text") return p->getPostProcessedTextContent();
    if (c.stage == "extract") {
        p->insideBrackets = c.brackets;
        return p->getTextContent();
    }
    if (c.stage == "links") {
        std::string out;
        p->reset();
        while (auto address = p->getNextHref(true, false)) {
            out += *address;
            if (p->getlastWasImg()) out += " img";
            if (p->getlastWasFrame()) out += " frame";
            auto text = p->getLinkText();
            out += text ? " | " + *text : " | (none)";
            out += "\n";
        }
        if (!out.empty()) out.pop_back();
        return out;
    }
    return "(unknown stage " + c.stage + ")";
}

class CaseFileTest : public convtest::ConverterTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CaseFileTest, GivesExpectedBytes) {
    Case c = allCases()[GetParam()];
    SCOPED_TRACE(c.file + ": " + c.name);
    if (!c.page.empty()) {
        auto bytes = platform::files::readFile(std::string(TOLVEX_TEST_PAGES) + "/" + c.page);
        ASSERT_TRUE(bytes) << c.page;
        c.input = *bytes;
    }
    if (!c.expectFile.empty()) {
        auto bytes = platform::files::readFile(std::string(TOLVEX_CONVERTER_CASES) + "/" + c.expectFile);
        ASSERT_TRUE(bytes) << c.expectFile;
        c.expect = *bytes;
    }
    std::string got = runCase(c);
    EXPECT_EQ(convtest::visible(got), convtest::visible(c.expect));
}

// The same conversions through the command line: `tolvex convert --encoding N --set ... -`
// with the page on standard input (only when the program's path is given).
class CommandLineCaseTest : public convtest::ConverterTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CommandLineCaseTest, GivesExpectedBytes) {
    const char* program = std::getenv("TOLVEX_CLI");
    if (!program) GTEST_SKIP() << "TOLVEX_CLI not set";
    Case c = allCases()[GetParam()];
    if (c.stage != "markdown") GTEST_SKIP() << "not a whole conversion";
    SCOPED_TRACE(c.file + ": " + c.name);
    if (!c.page.empty()) {
        c.input = platform::files::readFile(std::string(TOLVEX_TEST_PAGES) + "/" + c.page).value_or("");
    }
    if (!c.expectFile.empty()) c.expect = platform::files::readFile(std::string(TOLVEX_CONVERTER_CASES) + "/" + c.expectFile).value_or("");
    std::string dir = testsupport::makeTempDir("cli");
    ASSERT_TRUE(platform::files::writeFile(dir + "/in.html", c.input));
    std::string command = std::string("'") + program + "' convert --encoding " + std::to_string(c.encoding);
    for (const auto& [key, value] : c.settings) command += " --set '" + key + "=" + value + "'";
    command += " - < '" + dir + "/in.html' > '" + dir + "/out.md' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(convtest::visible(platform::files::readFile(dir + "/out.md").value_or("(no output)")), convtest::visible(c.expect));
}

std::string caseName(const ::testing::TestParamInfo<std::size_t>& info) {
    const Case& c = allCases()[info.param];
    std::string name = std::filesystem::path(c.file).stem().string() + "_" + c.name;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name + "_" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseFileTest, ::testing::Range<std::size_t>(0, allCases().size()), caseName);
INSTANTIATE_TEST_SUITE_P(CommandLine, CommandLineCaseTest, ::testing::Range<std::size_t>(0, allCases().size()), caseName);

TEST(CaseFiles, AreFound) {
    ASSERT_FALSE(allCases().empty()) << "no case files in " << TOLVEX_CONVERTER_CASES;
}

}  // namespace
