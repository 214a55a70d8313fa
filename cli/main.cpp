// The `tolvex` command. With no command (or with only a file or address, as a desktop entry
// passes it) it opens the desktop window, which is a separate executable beside this one, so the
// command line itself never needs a display or the widget libraries.
#include "cli/Command.h"
#include "platform/Defaults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <iostream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <vector>

namespace cli {

namespace {
std::vector<Command>& table() {
    static std::vector<Command> t;
    return t;
}

void printUsage(std::ostream& out) {
    out << "Usage: tolvex [COMMAND] [OPTIONS]\n"
           "Turns web pages into Markdown.\n\n"
           "With no command, opens the desktop window (a file or address given alone is\n"
           "converted in the window).\n\n"
           "Commands:\n";
    for (const auto& c : commands()) {
        out << "  " << c.name << std::string(c.name.size() < 10 ? 10 - c.name.size() : 1, ' ') << c.summary << "\n";
    }
    out << "\nOptions:\n"
           "  -h, --help     show this help\n"
           "  --version      show the version\n\n"
           "Run 'tolvex COMMAND --help' for a command's options.\n";
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt aborts when it finds no display to open; a platform named in QT_QPA_PLATFORM (offscreen,
// a virtual screen) is the caller's choice and is left to Qt.
bool hasDisplay() { return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM"); }

int openWindow(char** argv, int argc) {
    if (!hasDisplay()) {
        std::cerr << "tolvex: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                     "use 'tolvex convert' or 'tolvex crawl' without one, see 'tolvex --help'\n";
        return 2;
    }
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::filesystem::path gui = self.parent_path() / "tolvex-gui";
    if (!std::filesystem::exists(gui)) {
        std::cerr << "tolvex: the desktop window is not installed (" << gui.string() << " is missing)\n";
        return 1;
    }
    std::vector<char*> args;
    args.push_back(const_cast<char*>(gui.c_str()));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(gui.c_str(), args.data());
    std::cerr << "tolvex: cannot start the desktop window: " << std::strerror(errno) << "\n";
    return 1;
}

// The heap is grown once to its padded size (M_TOP_PAD below) and that memory is marked for
// transparent huge pages where the system offers them on request. The buffers of a batch of
// pages then come from a few faults of 2 MB instead of hundreds of 4 kB faults, each of which
// the kernel takes and zero-fills on its own. Blocks below the allocator's mapping threshold
// come from the heap, so one of them beyond the initial heap's free space grows it.
void adviseHugePagesForHeap() {
    constexpr std::uintptr_t kHugePage = 2u * 1024 * 1024;
    char* const before = static_cast<char*>(::sbrk(0));
    char* after = before;
    void* blocks[4] = {};
    for (void*& block : blocks) {
        block = std::malloc(120 * 1024);
        after = static_cast<char*>(::sbrk(0));
        if (after - before >= 32 * 1024 * 1024) break;
    }
    for (void* block : blocks) std::free(block);
    const auto lo = (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
    const auto hi = reinterpret_cast<std::uintptr_t>(after) & ~(kHugePage - 1);
    if (before != reinterpret_cast<char*>(-1) && hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

}  // namespace

void registerCommand(Command command) { table().push_back(std::move(command)); }
const std::vector<Command>& commands() { return table(); }

}  // namespace cli

int main(int argc, char** argv) {
    // A conversion allocates and frees buffers of a page's size several times over. By default
    // the allocator hands freed memory at the top of the heap back to the system, and the next
    // page faults it in again; a command that ends soon keeps it instead.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    cli::adviseHugePagesForHeap();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return cli::openWindow(argv, argc);
    const std::string& first = args[0];
    if (first == "-h" || first == "--help" || first == "help") {
        cli::printUsage(std::cout);
        return 0;
    }
    if (first == "--version" || first == "-V") {
        std::cout << "tolvex " << platform::versionString() << " (" << platform::bundleVersionString() << ")\n";
        return 0;
    }
    for (const auto& c : cli::commands()) {
        if (c.name == first) return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (first.size() > 1 && first[0] == '-') {
        std::cerr << "tolvex: unknown option '" << first << "'\n";
        cli::printUsage(std::cerr);
        return 2;
    }
    // A lone source (as a file manager passes it): open it in the window.
    if (args.size() == 1) return cli::openWindow(argv, argc);
    std::cerr << "tolvex: unknown command '" << first << "'\n";
    cli::printUsage(std::cerr);
    return 2;
}
