// The settings file reader: any bytes on disk load as values or are moved aside, never crash.
#include "platform/Files.h"
#include "platform/Settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = [] {
        char pattern[] = "/tmp/tolvex-fuzz-settings-XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    const std::string file = dir + "/settings.json";
    platform::files::removeTree(file + ".corrupt");
    platform::files::writeFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
    platform::Settings s(file);
    (void)s.boolForKey("unsavedChanges");
    (void)s.integerForKey("numberOfThreads");
    (void)s.floatForKey("delay");
    (void)s.stringValue("userAgentString");
    (void)s.stringArrayForKey("ignoreArray");
    s.setInteger(1, "verbosity");
    platform::Settings again(file);  // what the store wrote is readable
    if (again.integerForKey("verbosity") != 1) __builtin_trap();
    return 0;
}
