/*
 * Turns property list bytes into a PlistValue tree and back, with libplist doing the parsing and
 * printing. parsePropertyList first scans the raw bytes for NUL characters, choosing the binary or
 * the XML scan by the leading magic, then lets the library parse and copies its nodes out through
 * convert. writePropertyList goes the other way through build. In both directions PlistPtr owns
 * the library's tree, so callers receive plain C++ values.
 */
#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>

namespace platform {
namespace {

// plist_free releases a node with all its children, so only a root may be held this way.
struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Deeply nested input must not exhaust the stack.
constexpr int kMaxDepth = 256;

// Copies one node and its descendants into out. False means the nesting went past kMaxDepth: the
// root has depth 0, so 256 levels below it pass and the next one fails the whole conversion. On
// false, out may be partly filled, and parsePropertyList discards it.
bool convert(plist_t node, PlistValue& out, int depth) {
    if (depth > kMaxDepth) return false;
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        out.kind = PlistValue::Kind::Dictionary;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null value marks the end of the dictionary. The key is a copy that must be freed
            // on each path, while the value still belongs to the dictionary.
            if (!value) {
                std::free(key);
                break;
            }
            PlistValue child;
            bool ok = convert(value, child, depth + 1);
            if (ok && key) out.dictionary[key] = std::move(child);
            std::free(key);
            if (!ok) {
                std::free(it);
                return false;
            }
        }
        std::free(it);
        return true;
    }
    case PLIST_ARRAY: {
        out.kind = PlistValue::Kind::Array;
        std::uint32_t n = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < n; ++i) {
            PlistValue child;
            if (!convert(plist_array_get_item(node, i), child, depth + 1)) return false;
            out.array.push_back(std::move(child));
        }
        return true;
    }
    case PLIST_STRING: {
        out.kind = PlistValue::Kind::String;
        // The pointer form honours the stored length (a string may hold NUL bytes).
        std::uint64_t len = 0;
        if (const char* s = plist_get_string_ptr(node, &len)) out.text.assign(s, static_cast<std::size_t>(len));
        return true;
    }
    case PLIST_DATA: {
        out.kind = PlistValue::Kind::Data;
        std::uint64_t len = 0;
        if (const char* d = plist_get_data_ptr(node, &len)) out.text.assign(d, static_cast<std::size_t>(len));
        return true;
    }
    case PLIST_UINT: {
        out.kind = PlistValue::Kind::Integer;
        std::uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Values above the signed maximum wrap to negative: 2^64-1 becomes -1. build casts back,
        // so the same 64 bits are written.
        out.integer = static_cast<std::int64_t>(v);
        return true;
    }
    case PLIST_REAL: {
        out.kind = PlistValue::Kind::Real;
        plist_get_real_val(node, &out.real);
        return true;
    }
    case PLIST_BOOLEAN: {
        out.kind = PlistValue::Kind::Boolean;
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        out.boolean = b != 0;
        return true;
    }
    case PLIST_DATE: out.kind = PlistValue::Kind::Date; return true;
    default: out.kind = PlistValue::Kind::Other; return true;
    }
}

// Builds a library tree that the caller must free. Each child is handed over to its dictionary or
// array, so freeing the root is enough.
plist_t build(const PlistValue& v) {
    switch (v.kind) {
    case PlistValue::Kind::Dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [k, child] : v.dictionary) plist_dict_set_item(d, k.c_str(), build(child));
        return d;
    }
    case PlistValue::Kind::Array: {
        plist_t a = plist_new_array();
        for (const auto& child : v.array) plist_array_append_item(a, build(child));
        return a;
    }
    case PlistValue::Kind::String: return plist_new_string(v.text.c_str());
    case PlistValue::Kind::Data: return plist_new_data(v.text.data(), v.text.size());
    case PlistValue::Kind::Integer: return plist_new_uint(static_cast<std::uint64_t>(v.integer));
    case PlistValue::Kind::Real: return plist_new_real(v.real);
    case PlistValue::Kind::Boolean: return plist_new_bool(v.boolean);
    default: return plist_new_string("");
    }
}

// The library aborts (an assertion) when a dictionary key holds a NUL byte, which a damaged
// or hostile list can make. Such lists are refused before the library sees them.
std::uint64_t readBigEndian(const unsigned char* p, std::size_t n) {
    // The bytes 01 02 give 0x0102, or 258. n must be at most 8, or the leading bytes are shifted
    // out of v.
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Walks the objects listed in the offset table. True also covers a structure that points outside
// the bytes. Strings are tested whether or not they are keys, because the table does not tell
// which ones serve as keys.
bool binaryListHasStringWithNul(std::string_view bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 8 + 32) return false;  // too short to parse; the library refuses it
    const unsigned char* trailer = b + size - 32;
    const std::size_t offsetSize = trailer[6];
    const std::uint64_t count = readBigEndian(trailer + 8, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || tableOffset >= size || count > size) return true;
    // The bounds on count and tableOffset in the line before keep this product from overflowing
    // and the subtraction from wrapping.
    if (count * offsetSize > size - tableOffset) return true;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t off = readBigEndian(b + tableOffset + i * offsetSize, offsetSize);
        if (off >= size) return true;
        const unsigned char marker = b[off];
        const unsigned kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6) continue;
        std::uint64_t length = marker & 0x0F;
        std::uint64_t pos = off + 1;
        if (length == 0x0F) {  // the length follows as an integer object
            if (pos >= size || (b[pos] >> 4) != 0x1) return true;
            // The low four bits are a power of two. For the bytes 5F 10 14, the 10 means a
            // one-byte integer, length becomes 20 and the text starts at off + 3.
            std::size_t intSize = std::size_t{1} << (b[pos] & 0x0F);
            if (intSize > 8 || pos + 1 + intSize > size) return true;
            length = readBigEndian(b + pos + 1, intSize);
            pos += 1 + intSize;
        }
        const std::uint64_t unit = kind == 0x5 ? 1 : 2;
        if (length > size || pos + length * unit > size) return true;
        for (std::uint64_t j = 0; j < length; ++j) {
            // A UTF-16 unit is NUL only if both of its bytes are zero: 00 41 is the letter A.
            if (unit == 1 ? b[pos + j] == 0 : (b[pos + 2 * j] == 0 && b[pos + 2 * j + 1] == 0)) return true;
        }
    }
    return false;
}

// "&#0;", "&#x00;" and the like in an XML list decode to a NUL byte.
bool xmlListHasNulReference(std::string_view bytes) {
    for (std::size_t i = bytes.find("&#"); i != std::string_view::npos; i = bytes.find("&#", i + 2)) {
        std::size_t j = i + 2;
        bool hex = j < bytes.size() && (bytes[j] == 'x' || bytes[j] == 'X');
        if (hex) ++j;
        std::size_t digits = j;
        while (j < bytes.size() && bytes[j] == '0') ++j;
        // At least one zero followed directly by the semicolon is required. In "&#x00;" digits is
        // 3 and j stops at 5, on the semicolon; "&#10;" and "&#;" do not match.
        if (j > digits && j < bytes.size() && bytes[j] == ';') return true;
    }
    return false;
}

}  // namespace

// The pointer refers into this value's own map, so it lasts only as long as that entry.
const PlistValue* PlistValue::find(const std::string& key) const {
    if (kind != Kind::Dictionary) return nullptr;
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

std::optional<PlistValue> parsePropertyList(std::string_view bytes) {
    // plist_from_memory takes a 32-bit length, so the cast below would cut a longer input short.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const bool binary = bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00";
    if (binary ? binaryListHasStringWithNul(bytes) : xmlListHasNulReference(bytes)) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    // Taking ownership before convert frees the tree on the failure return too.
    PlistPtr holder(root);
    PlistValue out;
    if (!convert(root, out, 0)) return std::nullopt;
    return out;
}

std::string writePropertyList(const PlistValue& value, bool binary) {
    PlistPtr root(build(value));
    char* out = nullptr;
    std::uint32_t len = 0;
    if (binary) plist_to_bin(root.get(), &out, &len);
    else plist_to_xml(root.get(), &out, &len);
    std::string s = out ? std::string(out, len) : std::string();
    std::free(out);
    return s;
}

}  // namespace platform
