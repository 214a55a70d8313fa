// Strict and lossy decoding in every table encoding, charset-name lookup, and round trips.
#include "platform/Encoding.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const platform::StringEncoding encodings[] = {
        1, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 21, 30, 0x90000100, 0x94000100, 0x8c000100, 0x80000632, 0x80000A03};
    // The first byte picks the table entry modulo its length, so all byte values are usable; the
    // rest, possibly empty, is the text.
    platform::StringEncoding e = encodings[data[0] % (sizeof encodings / sizeof encodings[0])];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    // Refusing the bytes is a valid outcome; only text that is returned must be UTF-8. Encoding it
    // back is run just for crashes, and its result is not compared.
    if (auto text = platform::decode(bytes, e)) {
        if (!platform::isValidUTF8(*text)) __builtin_trap();
        (void)platform::encode(*text, e);
    }
    bool replaced = false;
    if (auto lossy = platform::decodeLossy(bytes, e, &replaced)) {
        if (!platform::isValidUTF8(*lossy)) __builtin_trap();
    }
    (void)platform::encodingForCharsetName(bytes);
    return 0;
}
