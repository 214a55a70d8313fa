// JSON Lines on arbitrary field text: each line must be exactly what the JSON library writes for
// the same fields, and must parse back to them where the text is valid UTF-8.
#include "platform/Encoding.h"
#include "tests/warc/LibraryJsonLine.h"
#include "warc/ArchiveConversion.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // The first two bytes cut the rest into the address, the date and the Markdown; the third
    // picks the status (none for an even byte).
    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t urlEnd = std::min<std::size_t>(data[0], rest.size());
    const std::size_t dateEnd = std::min<std::size_t>(urlEnd + data[1], rest.size());
    warc::RecordResult r;
    r.url = std::string(rest.substr(0, urlEnd));
    r.date = std::string(rest.substr(urlEnd, dateEnd - urlEnd));
    if (data[2] % 2) r.status = data[2] * 3;
    r.encoding = "UTF-8";
    r.markdown = std::string(rest.substr(dateEnd));

    const std::string line = warc::jsonLine(r);
    if (line != testwarc::libraryJsonLine(r)) __builtin_trap();
    // A line that is not JSON throws here, which ends the run as a crash.
    const auto back = nlohmann::json::parse(line);
    for (const auto& [key, text] : {std::pair<const char*, const std::string&>{"url", r.url}, {"date", r.date}, {"markdown", r.markdown}}) {
        if (platform::isValidUTF8(text) && back[key].get<std::string>() != text) __builtin_trap();
    }
    return 0;
}
