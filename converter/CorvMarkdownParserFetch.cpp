// Construction by fetching: load the page (one request), check what came back, and settle the
// encoding and the base address before the usual conversion steps.
#include "converter/CorvMarkdownParser.h"
#include "converter/EncodingDetection.h"
#include "converter/PageLoader.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/Url.h"

#include <algorithm>

namespace converter {
namespace {

// Builds the line once, logs it and then moves it into the report, so the log and `failure` carry
// the same text. With no report the line is only logged.
template <typename... Args>
void logFailure(PageLoadReport* report, std::string_view format, Args&&... args) {
    std::string line = platform::formatLog(format, std::vector<platform::LogArg>{platform::LogArg(std::forward<Args>(args))...});
    platform::logLine(line);
    if (report) report->failure = std::move(line);
}

}  // namespace

// Works on the address as text, before it is parsed, and compares only the extension, ignoring
// ASCII case.
bool hasRefusedExtension(std::string_view address) {
    const std::string ext = platform::path::pathExtension(address);
    return std::any_of(kRefusedExtensions.begin(), kRefusedExtensions.end(),
                       [&](std::string_view refused) { return platform::equalsIgnoringAsciiCase(ext, refused); });
}

// A friend of the parser, which is how it reaches the private `fromUrl`.
std::unique_ptr<CorvMarkdownParser> loadPage(std::string_view address, std::string_view userAgent,
                                             const FetchOptions& fetch, PageLoadReport* report,
                                             const Options& options) {
    return CorvMarkdownParser::fromUrl(address, userAgent, fetch, report, options);
}

std::unique_ptr<CorvMarkdownParser> CorvMarkdownParser::initWithUrl(std::string_view address, std::string_view userAgent,
                                                                    const Options& options) {
    return fromUrl(address, userAgent, FetchOptions{}, nullptr, options);
}

std::unique_ptr<CorvMarkdownParser> CorvMarkdownParser::fromUrl(std::string_view address, std::string_view userAgent,
                                                                const FetchOptions& fetch, PageLoadReport* report,
                                                                const Options& conversion) {
    // Plain `new`, because `std::make_unique` cannot call the private constructor.
    std::unique_ptr<CorvMarkdownParser> p(new CorvMarkdownParser(conversion));
    p->plaintextmode = false;
    p->headContainsNofollow = false;

    // Checked before anything is requested. This refusal sets only its own flag: no log line and
    // no `failure` text.
    if (hasRefusedExtension(address)) {
        p->l = 0;
        if (report) report->refusedExtension = true;
        return nullptr;
    }

    auto url = platform::Url::parse(address);
    if (!url) {
        logFailure(report, "url is badly formed");
        return nullptr;
    }

    // One request: the encoding is decided from the same response that is converted.
    FetchResult fetched = fetchPage(*url, userAgent, fetch);
    // Only an absent body counts as a failed load here. A response with an error status and a body
    // goes on to be converted, with its status kept in the report and in `initialStatus`.
    if (!fetched.body) {
        logFailure(report, "unable to initialise data from %@ error: %@", url->absoluteString(), fetched.error);
        p->l = 0;
        return nullptr;
    }
    return parserForResponse(address, std::move(fetched), report, conversion);
}

namespace {

// The steps after a response: encoding, media type check, the page bytes (through `take`, which
// puts them into the parser), the base address.
template <typename Take>
std::unique_ptr<CorvMarkdownParser> parserFor(std::string_view address, const FetchResult& fetched, std::string_view body,
                                              PageLoadReport* report, std::unique_ptr<CorvMarkdownParser> p, Take take) {
    p->plaintextmode = false;
    p->headContainsNofollow = false;
    bool checkedValidUTF8 = false;
    // Must come before `take`: `body` may view the very string that `take` moves into the parser,
    // so it is not read again after that.
    const platform::StringEncoding encoding = detectEncoding(fetched.contentType, body, &checkedValidUTF8);
    // Filled in before the media type check, so a response refused there still reports its status,
    // final address and encoding.
    if (report) {
        report->status = fetched.status;
        report->finalUrl = fetched.finalUrl;
        report->encoding = encoding;
    }

    // The media type is searched case-sensitively for "html"; a response without one passes.
    if (fetched.mimeType && fetched.mimeType->find("html") == std::string::npos) {
        logFailure(report, "can't parse content type: %@", *fetched.mimeType);
        p->l = 0;
        return nullptr;
    }

    take(*p, encoding);
    // The bytes are in the parser as they were checked: the pre-processing need not check them again.
    if (checkedValidUTF8) p->takePageAsValidUTF8();
    p->initialStatus = static_cast<std::int32_t>(fetched.status);

    p->reset();
    std::optional<std::string> base = p->findBaseHref();
    if (!base || base->empty()) {
        std::string addressString(address);
        // Relative links resolve against everything up to the last slash. An address ending in
        // "/docs" becomes "/docs/", so "a.html" resolves to "/docs/a.html"; one ending in
        // "/docs/page.html" has a dot in its last component and stays as it is.
        if (addressString.size() >= 2 && addressString.back() != '/' &&
            platform::path::lastPathComponent(addressString).find('.') == std::string::npos) {
            addressString += '/';
        }
        // The address the response finally came from wins; the adjusted request address serves
        // only when that is empty.
        base = fetched.finalUrl.empty() ? addressString : fetched.finalUrl;
    }
    p->codebase = platform::Url::parse(*base);
    // `findBaseHref` moved the cursor, and the link walk has to start at byte 0.
    p->reset();
    return p;
}

}  // namespace

std::unique_ptr<CorvMarkdownParser> parserForResponse(std::string_view address, FetchResult fetched, PageLoadReport* report,
                                                      const Options& conversion) {
    std::unique_ptr<CorvMarkdownParser> p(new CorvMarkdownParser(conversion));
    // An absent body becomes an empty one, so the dereferences below are valid.
    if (!fetched.body) fetched.body.emplace();
    return parserFor(address, fetched, *fetched.body, report, std::move(p),
                     [&](CorvMarkdownParser& parser, platform::StringEncoding encoding) {
                         // Moves only the body out; `parserFor` still reads the status and final
                         // address from `fetched` afterwards.
                         parser.adoptPage(std::move(*fetched.body), encoding);
                     });
}

// Takes the body separately from the response's other fields and does not copy it up front: the
// caller must keep `body` alive until the pre-processing is done.
std::unique_ptr<CorvMarkdownParser> parserForResponseBody(std::string_view address, const FetchResult& head,
                                                          std::string_view body, PageLoadReport* report,
                                                          const Options& conversion) {
    std::unique_ptr<CorvMarkdownParser> p(new CorvMarkdownParser(conversion));
    return parserFor(address, head, body, report, std::move(p), [&](CorvMarkdownParser& parser, platform::StringEncoding encoding) {
        parser.adoptBorrowedPage(body, encoding);
    });
}

}  // namespace converter
