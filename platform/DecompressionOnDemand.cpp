// zlib and libdeflate loaded when the first compressed web archive is read, for the
// command-line executable: converting HTML files never decodes gzip, and loading and relocating
// the two libraries at every start costs about as much as converting a small page.
//
// The executable links this file and so needs neither library at start: each decoding function
// the project calls is defined here under the library's own name and forwards to the library's,
// resolved by dlopen and dlsym on first use. When a library cannot be loaded, every function
// fails the way that library reports a failure (an error code, a null decompressor), so reading
// the archive fails with a message and nothing is called through a null pointer.
#include <libdeflate.h>
#include <zlib.h>

#include <dlfcn.h>

#include "platform/LibraryOnDemand.h"

namespace {

// The sonames of the ABIs that zlib.h and libdeflate.h describe.
constexpr const char* kZlib = "libz.so.1";
constexpr const char* kLibdeflate = "libdeflate.so.0";

using platform::ondemand::bind;

struct Zlib {
    bool loaded = false;
    int (*inflateInit2_)(z_streamp, int, const char*, int);
    int (*inflate)(z_streamp, int);
    int (*inflateEnd)(z_streamp);
    int (*inflateReset)(z_streamp);
    int (*inflateReset2)(z_streamp, int);
};

const Zlib& zlib() {
    return platform::ondemand::loadOnce<Zlib>(kZlib, [](void* library, Zlib& z) {
        return bind(library, z.inflateInit2_, "inflateInit2_") && bind(library, z.inflate, "inflate") &&
               bind(library, z.inflateEnd, "inflateEnd") && bind(library, z.inflateReset, "inflateReset") &&
               bind(library, z.inflateReset2, "inflateReset2");
    });
}

struct Libdeflate {
    bool loaded = false;
    libdeflate_decompressor* (*alloc)();
    void (*free)(libdeflate_decompressor*);
    libdeflate_result (*gzipDecompressEx)(libdeflate_decompressor*, const void*, size_t, void*, size_t, size_t*, size_t*);
};

const Libdeflate& libdeflate() {
    return platform::ondemand::loadOnce<Libdeflate>(kLibdeflate, [](void* library, Libdeflate& d) {
        return bind(library, d.alloc, "libdeflate_alloc_decompressor") &&
               bind(library, d.free, "libdeflate_free_decompressor") &&
               bind(library, d.gzipDecompressEx, "libdeflate_gzip_decompress_ex");
    });
}

}  // namespace

extern "C" {

// A stream that was never started cannot reach the other functions: starting it fails first.
int inflateInit2_(z_streamp stream, int windowBits, const char* version, int streamSize) {
    return zlib().loaded ? zlib().inflateInit2_(stream, windowBits, version, streamSize) : Z_VERSION_ERROR;
}

int inflate(z_streamp stream, int flush) { return zlib().loaded ? zlib().inflate(stream, flush) : Z_STREAM_ERROR; }

int inflateEnd(z_streamp stream) { return zlib().loaded ? zlib().inflateEnd(stream) : Z_STREAM_ERROR; }

int inflateReset(z_streamp stream) { return zlib().loaded ? zlib().inflateReset(stream) : Z_STREAM_ERROR; }

int inflateReset2(z_streamp stream, int windowBits) {
    return zlib().loaded ? zlib().inflateReset2(stream, windowBits) : Z_STREAM_ERROR;
}

libdeflate_decompressor* libdeflate_alloc_decompressor() { return libdeflate().loaded ? libdeflate().alloc() : nullptr; }

void libdeflate_free_decompressor(libdeflate_decompressor* decompressor) {
    if (libdeflate().loaded) libdeflate().free(decompressor);
}

libdeflate_result libdeflate_gzip_decompress_ex(libdeflate_decompressor* decompressor, const void* in, size_t inBytes, void* out,
                                                size_t outBytesAvailable, size_t* actualInBytes, size_t* actualOutBytes) {
    if (!libdeflate().loaded) return LIBDEFLATE_BAD_DATA;
    return libdeflate().gzipDecompressEx(decompressor, in, inBytes, out, outBytesAvailable, actualInBytes, actualOutBytes);
}

}  // extern "C"
