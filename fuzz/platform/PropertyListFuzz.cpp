// Property-list reading (XML and binary), as a pasted web archive is read.
#include "platform/PropertyList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto v = platform::parsePropertyList(std::string_view(reinterpret_cast<const char*>(data), size));
    if (v) {
        if (const auto* main = v->find("WebMainResource")) (void)main->find("WebResourceData");
    }
    return 0;
}
