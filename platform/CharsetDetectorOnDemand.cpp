// ICU's charset detector loaded when it is first asked, for the command-line executable. The
// detector is the only part of the program taken from libicui18n, and only a page with no
// declared charset that is not valid UTF-8 asks it; loading and relocating that large library
// at every start costs more than converting a small page.
//
// The executable links this file and so never needs libicui18n at start: each detector function
// the project calls is defined here under ICU's own (versioned) name and forwards to the
// library's, resolved by dlopen and dlsym on first use. When the library cannot be loaded,
// opening a detector fails as ICU reports a failure (a null detector and an error status), and a
// page that would have been guessed is read as UTF-8.
#include <unicode/ucsdet.h>
#include <unicode/uvernum.h>

#include <dlfcn.h>

#include "platform/LibraryOnDemand.h"

namespace {

#define TOLVEX_TEXT(x) #x
#define TOLVEX_EXPANDED_TEXT(x) TOLVEX_TEXT(x)
// The renamed symbol of an ICU function ("ucsdet_open" is "ucsdet_open_72" in ICU 72).
#define ICU_SYMBOL(function) TOLVEX_EXPANDED_TEXT(function)

// The soname of the ICU whose headers this file is compiled with.
constexpr const char* kLibrary = "libicui18n.so." TOLVEX_EXPANDED_TEXT(U_ICU_VERSION_MAJOR_NUM);

struct Api {
    bool loaded = false;
    UCharsetDetector* (*open)(UErrorCode*);
    void (*close)(UCharsetDetector*);
    UBool (*enableInputFilter)(UCharsetDetector*, UBool);
    void (*setText)(UCharsetDetector*, const char*, int32_t, UErrorCode*);
    const UCharsetMatch* (*detect)(UCharsetDetector*, UErrorCode*);
    int32_t (*getConfidence)(const UCharsetMatch*, UErrorCode*);
    const char* (*getName)(const UCharsetMatch*, UErrorCode*);
};

using platform::ondemand::bind;

const Api& api() {
    return platform::ondemand::loadOnce<Api>(kLibrary, [](void* library, Api& a) {
        return bind(library, a.open, ICU_SYMBOL(ucsdet_open)) && bind(library, a.close, ICU_SYMBOL(ucsdet_close)) &&
               bind(library, a.enableInputFilter, ICU_SYMBOL(ucsdet_enableInputFilter)) &&
               bind(library, a.setText, ICU_SYMBOL(ucsdet_setText)) && bind(library, a.detect, ICU_SYMBOL(ucsdet_detect)) &&
               bind(library, a.getConfidence, ICU_SYMBOL(ucsdet_getConfidence)) &&
               bind(library, a.getName, ICU_SYMBOL(ucsdet_getName));
    });
}

}  // namespace

// Only an opened detector reaches the other functions, and none opens without the library.
U_CAPI UCharsetDetector* U_EXPORT2 ucsdet_open(UErrorCode* status) {
    if (api().loaded) return api().open(status);
    if (status && U_SUCCESS(*status)) *status = U_MISSING_RESOURCE_ERROR;
    return nullptr;
}

U_CAPI void U_EXPORT2 ucsdet_close(UCharsetDetector* detector) {
    if (api().loaded) api().close(detector);
}

U_CAPI UBool U_EXPORT2 ucsdet_enableInputFilter(UCharsetDetector* detector, UBool filter) {
    return api().loaded ? api().enableInputFilter(detector, filter) : false;
}

U_CAPI void U_EXPORT2 ucsdet_setText(UCharsetDetector* detector, const char* text, int32_t length, UErrorCode* status) {
    if (api().loaded) api().setText(detector, text, length, status);
    else if (status && U_SUCCESS(*status)) *status = U_MISSING_RESOURCE_ERROR;
}

U_CAPI const UCharsetMatch* U_EXPORT2 ucsdet_detect(UCharsetDetector* detector, UErrorCode* status) {
    if (api().loaded) return api().detect(detector, status);
    if (status && U_SUCCESS(*status)) *status = U_MISSING_RESOURCE_ERROR;
    return nullptr;
}

U_CAPI int32_t U_EXPORT2 ucsdet_getConfidence(const UCharsetMatch* match, UErrorCode* status) {
    if (api().loaded) return api().getConfidence(match, status);
    if (status && U_SUCCESS(*status)) *status = U_MISSING_RESOURCE_ERROR;
    return 0;
}

U_CAPI const char* U_EXPORT2 ucsdet_getName(const UCharsetMatch* match, UErrorCode* status) {
    if (api().loaded) return api().getName(match, status);
    if (status && U_SUCCESS(*status)) *status = U_MISSING_RESOURCE_ERROR;
    return nullptr;
}
