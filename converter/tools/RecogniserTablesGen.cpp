// Writes the source file of the text extraction's recogniser tables (converter/Recognisers.h):
// the automaton for each combination of the two settings that switch rows on, as constant
// arrays. Usage: recogniser_tables_gen OUTPUT.cpp
#include "converter/Recognisers.h"

#include <cstdio>
#include <string>

namespace {

using namespace converter::recognisers;

// Turns one vector into the text of a constant array, 16 values to a line. The type is given
// without "std::" and must hold every value, because the braces of the generated array reject a
// constant that doesn't fit. std::to_string writes even uint8_t values as decimal numbers, not as
// characters.
template <typename T>
void writeArray(std::string& out, const char* type, const std::string& name, const std::vector<T>& values) {
    out += "alignas(64) constexpr std::" + std::string(type) + " " + name + "[] = {";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i % 16 == 0) out += "\n";
        out += std::to_string(values[i]);
        out += ",";
    }
    out += "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    std::string out =
        "// Made by recogniser_tables_gen from converter/Recognisers.h at build time.\n"
        "#include \"converter/Recognisers.h\"\n\n"
        "namespace converter::recognisers {\n\nnamespace {\n\n";
    std::string entries;
    // Bit 0 is navigation and bit 1 is header, so combination 2 builds with ignoreNav false and
    // ignoreHeader true. The lookup function emitted at the end packs its arguments the same way;
    // change both together.
    for (int combination = 0; combination < 4; ++combination) {
        const bool ignoreNav = (combination & 1) != 0, ignoreHeader = (combination & 2) != 0;
        const Automaton a = buildAutomaton(ignoreNav, ignoreHeader);
        const std::string n = std::to_string(combination);
        writeArray(out, "uint16_t", "kNext" + n, a.next);
        // The completed rows as an index into their distinct sets (set 0 is none).
        std::vector<std::uint32_t> sets{0};
        std::vector<std::uint8_t> index;
        index.reserve(a.completed.size());
        for (std::uint32_t rows : a.completed) {
            // A linear search gives each distinct set the number of its first appearance:
            // completed rows 0, 5, 0, 9, 5 give the sets {0, 5, 9} and the index 0, 1, 0, 2, 1.
            std::size_t k = 0;
            while (k < sets.size() && sets[k] != rows) ++k;
            if (k == sets.size()) sets.push_back(rows);
            // The index is stored in one byte, so 255 is the last usable set number.
            if (k > 255) {
                std::fprintf(stderr, "more than 256 sets of completed rows\n");
                return 1;
            }
            index.push_back(static_cast<std::uint8_t>(k));
        }
        writeArray(out, "uint8_t", "kCompletedIndex" + n, index);
        writeArray(out, "uint32_t", "kCompletedRows" + n, sets);
        writeArray(out, "uint16_t", "kOpened" + n, a.opened);
        writeArray(out, "uint16_t", "kPair" + n, a.pair);
        // The initialiser is positional: this order has to match the members of Tables. Entries
        // are appended in combination order, which makes the combination the subscript into
        // kTables.
        entries += "    {kNext" + n + ", kCompletedIndex" + n + ", kCompletedRows" + n + ", kOpened" + n + ", kPair" + n + ", " +
                   std::to_string(a.opening) + ", " + std::to_string(a.opened.size()) + "},\n";
    }
    out += "\n// By combination: 1 for \"ignore navigation\", 2 for \"ignore header and footer\".\n";
    out += "constexpr Tables kTables[4] = {\n" + entries + "};\n\n}  // namespace\n\n";
    out += "const Tables& automatonTables(bool ignoreNav, bool ignoreHeader) {\n"
           "    return kTables[(ignoreNav ? 1 : 0) | (ignoreHeader ? 2 : 0)];\n}\n\n"
           "}  // namespace converter::recognisers\n";

    // Written to a temporary file first, so a failed run leaves no partial source behind.
    const std::string path = argv[1], temporary = path + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) {
        std::perror(temporary.c_str());
        return 1;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes first so the file is closed even after a short write, and because flushing
    // buffered data can still fail. The rename runs only when both succeeded.
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
