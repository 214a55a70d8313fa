// A paste whose web-archive data is arbitrary bytes (XML or binary property list, or neither).
#include "platform/PropertyList.h"
#include "single/Dispatch.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    single::PasteboardContents contents;
    contents.hasWebArchiveType = true;
    contents.webArchiveData = bytes;
    contents.html = "<p>fallback</p>";
    single::PasteDecision d = single::classifyPaste(contents);
    if (d.action != single::PasteAction::ConvertHtml) __builtin_trap();  // a web archive or the HTML
    if (auto archive = platform::parsePropertyList(bytes)) {
        // A readable archive decides the paste; its text is the main resource's, or nothing.
        auto text = single::webArchiveMainResourceText(*archive);
        if (text != d.text) __builtin_trap();
    } else if (d.text != contents.html) {
        __builtin_trap();  // data that is not a property list falls through to the HTML
    }
    return 0;
}
