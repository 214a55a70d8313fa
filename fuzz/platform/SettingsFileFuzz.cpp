// The settings file reader: any bytes on disk load as values or are moved aside, never crash.
#include "platform/Files.h"
#include "platform/SettingKeys.h"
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
    (void)s.boolForKey(platform::keys::unsavedChanges);
    (void)s.integerForKey(platform::keys::numberOfThreads);
    (void)s.floatForKey(platform::keys::delay);
    (void)s.stringValue(platform::keys::userAgentString);
    (void)s.stringArrayForKey(platform::keys::ignoreArray);
    s.setInteger(1, platform::keys::verbosity);
    platform::Settings again(file);  // what the store wrote is readable
    if (again.integerForKey(platform::keys::verbosity) != 1) __builtin_trap();
    return 0;
}
