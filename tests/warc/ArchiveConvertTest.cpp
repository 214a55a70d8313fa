// `tolvex convert --warc` on archives made by real wget runs against a local server, and on
// hand-made damaged ones.
#include "platform/Files.h"
#include "tests/cli/CliRunner.h"
#include "warc/ArchiveConversion.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/warc/LibraryJsonLine.h"
#include "tests/warc/WarcTestFiles.h"
#include "warc/ArchiveConversion.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <tuple>

namespace {

using testsupport::CliResult;
using testsupport::runTolvex;
using testwarc::compress;
using testwarc::httpResponse;
using testwarc::record;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Runs a program (found on PATH) with its output thrown away; its exit status, or -1.
int runProgram(const std::vector<std::string>& args, const std::string& workingDirectory) {
    // Made before the fork: the child must not allocate before it execs (another thread may
    // hold the allocator's lock).
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(workingDirectory.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Splits the output at line ends and keys the parsed objects by address. A repeated address
// overwrites the earlier entry, so the size of the map counts distinct addresses, not lines. The
// map also hands the addresses back sorted, which the order test relies on.
std::map<std::string, nlohmann::json> pagesByUrl(const std::string& jsonl) {
    std::map<std::string, nlohmann::json> pages;
    std::size_t at = 0;
    while (at < jsonl.size()) {
        std::size_t end = jsonl.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "the last line has no line end";
        if (end == std::string::npos) break;
        auto j = nlohmann::json::parse(jsonl.substr(at, end - at));  // throws (fails the test) on bad JSON
        pages[j.at("url").get<std::string>()] = j;
        at = end + 1;
    }
    return pages;
}

// Gives each test a fresh folder and a running server with a small site. The pages differ in how
// they are sent and encoded, so that an archive of the site holds plain, compressed, chunked,
// redirected and non-HTML responses. Tests archive the site with wget and run the command line
// tool on the result.
class ArchiveConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server.server();
        // wget finds the site by following links from here, so a new page must be linked from a
        // page it already reaches, or it will be absent from the archives.
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><h1>Index</h1><ul><li><a href=\"a.html\">A</a></li>"
                            "<li><a href=\"docs/b.html\">B</a></li><li><a href=\"latin.html\">Latin</a></li>"
                            "<li><a href=\"meta.html\">Meta</a></li><li><a href=\"gz.html\">Gz</a></li>"
                            "<li><a href=\"chunked.html\">Chunked</a></li><li><a href=\"moved\">Moved</a></li>"
                            "<li><img src=\"img.png\"></li></ul></body></html>",
                            "text/html; charset=utf-8");
        });
        s.Get("/a.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><p>Page A with <a href=\"docs/b.html\">a relative link</a> and "
                            "<a href=\"/\">the root</a>, caf\xC3\xA9.</p><img src=\"img.png\" alt=\"pic\"></body></html>",
                            "text/html; charset=utf-8");
        });
        // The link to c.html has no handler behind it, so the archive also gets a response with an
        // error status. The links are relative to /docs/, which shows whether they are resolved
        // against the page's own address.
        s.Get("/docs/b.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>B</title></head><body><h2>Page B</h2><p><a href=\"../a.html\">up</a>"
                            " <a href=\"c.html?x=1#top\">c</a></p></body></html>",
                            "text/html");
        });
        // The bytes 0xE9 and 0xE8 are single accented letters in ISO-8859-1 and not valid UTF-8
        // here; only the charset in the header tells how to read them.
        s.Get("/latin.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><p>Latin: caf\xE9 cr\xE8me</p></body></html>", "text/html; charset=iso-8859-1");
        });
        // The header names no charset, so the meta element has to decide. In windows-1252 the
        // bytes 0x93, 0x94 and 0x80 are curly quotes and the euro sign.
        s.Get("/meta.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><meta charset=\"windows-1252\"></head><body><p>\x93quoted\x94 \x80 5</p></body></html>",
                            "text/html");
        });
        s.Get("/gz.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(compress("<html><body><p>Compressed page <a href=\"a.html\">A</a></p></body></html>"),
                            "text/html; charset=utf-8");
        });
        s.Get("/chunked.html", [](const httplib::Request&, httplib::Response& res) {
            // The library calls this again with the number of bytes sent so far as the offset,
            // until done() ends the response. No total length is announced up front.
            res.set_chunked_content_provider("text/html", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    std::string part = "<html><body><p>Sent in chunks</p>";
                    sink.write(part.data(), part.size());
                    return true;
                }
                if (offset < 100) {
                    std::string part = "<p>second <a href=\"docs/b.html\">chunk</a></p></body></html>";
                    sink.write(part.data(), part.size());
                    return true;
                }
                sink.done();
                return true;
            });
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/a.html", 301); });
        s.Get("/img.png", [](const httplib::Request&, httplib::Response& res) {
            // The length is given explicitly because the data contains zero bytes; without it the
            // string would stop at the first one, after 8 bytes.
            res.set_content(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png");
        });
        // The handlers are in place before serving begins, and the port in the addresses is known
        // only from here on.
        server.start();
        dir = testsupport::makeTempDir("warc");
    }

    // Archives the site with wget into `name` (.warc.gz, or .warc with `plain`); the path.
    std::string archiveSite(const std::string& name, bool plain = false, const std::vector<std::string>& more = {}) {
        // With robots=off wget does not ask for robots.txt, which would otherwise add a response
        // the exact address list in the order test does not expect. The mirror folder carries the
        // archive's name, so two runs in one test do not share downloaded files.
        std::vector<std::string> args = {"wget", "-q", "-r", "-l", "3", "-e", "robots=off", "--no-proxy",
                                         "-P", dir + "/mirror-" + name, "--warc-file=" + dir + "/" + name};
        if (plain) args.push_back("--no-warc-compression");
        // The extra options go in before the start address, which is added last.
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(server.url("/"));
        const int status = runProgram(args, dir);
        EXPECT_TRUE(status == 0 || status == 8) << "wget exited with " << status;  // 8: a page answered with an error
        const std::string path = dir + "/" + name + (plain ? ".warc" : ".warc.gz");
        EXPECT_TRUE(platform::files::exists(path)) << path;
        return path;
    }

    testsupport::LocalServer server;
    std::string dir;
    // The pages answered with status 200 as HTML. The redirect and the missing docs/c.html are
    // left out; the test that checks the full list adds them itself.
    const std::vector<std::string> htmlPaths = {"/", "/a.html", "/docs/b.html", "/latin.html", "/meta.html", "/gz.html", "/chunked.html"};
};

TEST_F(ArchiveConvertTest, PagesFromTheArchiveEqualThePagesFetchedFromTheServer) {
    // Both archives come from the same running server, so the port and with it the addresses
    // agree, and one lookup by URL serves both results.
    const std::string gz = archiveSite("site");
    const std::string plain = archiveSite("plain", true);
    CliResult fromGz = runTolvex({"convert", "--warc", "--jsonl", gz});
    CliResult fromPlain = runTolvex({"convert", "--warc", "--jsonl", plain});
    ASSERT_EQ(fromGz.status, 0) << fromGz.err;
    ASSERT_EQ(fromPlain.status, 0) << fromPlain.err;
    // Only the dates (and the addresses' order, which is the same) could differ between the two runs.
    auto pages = pagesByUrl(fromGz.out);
    auto plainPages = pagesByUrl(fromPlain.out);
    for (const std::string& path : htmlPaths) {
        const std::string url = server.url(path);
        ASSERT_TRUE(pages.count(url)) << url << " is missing from\n" << fromGz.out;
        // The live page is the reference: it is fetched and converted directly, and both archived
        // copies must give the same text to the last byte.
        CliResult fetched = runTolvex({"convert", url});
        ASSERT_EQ(fetched.status, 0) << fetched.err;
        EXPECT_EQ(pages[url]["markdown"].get<std::string>(), fetched.out) << url;
        EXPECT_EQ(plainPages[url]["markdown"].get<std::string>(), fetched.out) << url;
        EXPECT_EQ(pages[url]["status"], 200) << url;
        EXPECT_FALSE(pages[url]["date"].get<std::string>().empty());
    }
    // The three names come from different places: the header for latin.html and a.html, the meta
    // element for meta.html.
    EXPECT_EQ(pages[server.url("/latin.html")]["encoding"], "ISO-8859-1");
    EXPECT_EQ(pages[server.url("/meta.html")]["encoding"], "windows-1252");
    EXPECT_EQ(pages[server.url("/a.html")]["encoding"], "UTF-8");
    EXPECT_TRUE(contains(pages[server.url("/latin.html")]["markdown"].get<std::string>(), "caf\xC3\xA9 cr\xC3\xA8me"));
    // Relative links resolve against the archived address.
    EXPECT_TRUE(contains(pages[server.url("/docs/b.html")]["markdown"].get<std::string>(), server.url("/a.html")));
    // The image is not HTML; the redirect's own page is an HTML response like any other.
    EXPECT_FALSE(pages.count(server.url("/img.png")));
    EXPECT_TRUE(contains(fromGz.err, "converted")) << fromGz.err;
    EXPECT_TRUE(contains(fromGz.err, "not HTML")) << fromGz.err;
    // The space before the zero matters: without it "10 failed" would match as well.
    EXPECT_TRUE(contains(fromGz.err, " 0 failed")) << fromGz.err;
}

TEST_F(ArchiveConvertTest, FolderOutputUsesTheArchivePageNamesAndMatchesTheJsonLines) {
    const std::string gz = archiveSite("site");
    const std::string out = dir + "/out";
    CliResult folder = runTolvex({"convert", "--warc", "-d", out, gz});
    ASSERT_EQ(folder.status, 0) << folder.err;
    CliResult lines = runTolvex({"convert", "--warc", "--jsonl", gz});
    auto pages = pagesByUrl(lines.out);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out)) names.push_back(e.path().filename().string());
    // Equal counts mean that no two pages were written to the same file name and that nothing
    // extra was left in the folder.
    EXPECT_EQ(names.size(), pages.size());
    // The archive names a page after its address past the host, "/" written as "%2F".
    const std::string port = std::to_string(server.port());
    const std::string b = platform::files::readFile(out + "/" + port + "%2Fdocs%2Fb.mdown").value_or("<missing>");
    EXPECT_EQ(b, pages[server.url("/docs/b.html")]["markdown"].get<std::string>());
    for (const auto& n : names) EXPECT_FALSE(n.starts_with(platform::files::kTemporaryFilePrefix)) << n;
}

TEST_F(ArchiveConvertTest, JobsKeepTheInputOrderAndStandardInputIsReadByContent) {
    const std::string gz = archiveSite("site");
    // The archive is passed twice, so the six jobs have two inputs whose lines must not mix.
    // Comparing the raw output, not the parsed map, is what checks the order.
    CliResult one = runTolvex({"convert", "--warc", "--jsonl", "-j", "1", gz, gz});
    CliResult many = runTolvex({"convert", "--warc", "--jsonl", "-j", "6", gz, gz});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(many.out, one.out);
    // Every HTML response, error pages and the redirect's included, and nothing else.
    std::vector<std::string> urls, expected;
    for (const auto& [url, page] : pagesByUrl(one.out)) urls.push_back(url);
    for (const auto& p : htmlPaths) expected.push_back(server.url(p));
    expected.push_back(server.url("/moved"));
    // The link was written with #top, but a fragment is not part of a request, so the archived
    // address ends after the query. Together with the redirect this makes nine addresses.
    expected.push_back(server.url("/docs/c.html?x=1"));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(urls, expected);
    // A compressed archive under any name, or on standard input.
    const std::string renamed = dir + "/archive.bin";
    std::filesystem::copy_file(gz, renamed);
    // Standard input has no file name, so the compression can only be recognised from the bytes
    // themselves; the same holds for the .bin copy.
    CliResult stdinRun = runTolvex({"convert", "--warc", "--jsonl", "-"}, platform::files::readFile(gz).value_or(""));
    CliResult renamedRun = runTolvex({"convert", "--warc", "--jsonl", renamed});
    CliResult single = runTolvex({"convert", "--warc", "--jsonl", gz});
    EXPECT_EQ(stdinRun.out, single.out);
    EXPECT_EQ(renamedRun.out, single.out);
}

TEST_F(ArchiveConvertTest, RevisitRecordsAreCountedNotConverted) {
    // The extra option makes wget write an index of what it archived, and the second run needs
    // that index to recognise unchanged bodies.
    const std::string first = archiveSite("first", false, {"--warc-cdx"});
    const std::string cdx = dir + "/first.cdx";
    ASSERT_TRUE(platform::files::exists(cdx));
    // Bodies already listed in the index are stored as revisit records, which refer to the earlier
    // record and do not repeat the content. They therefore have nothing to convert.
    const std::string second = archiveSite("second", false, {"--warc-dedup=" + cdx});
    CliResult r = runTolvex({"convert", "--warc", "--jsonl", second});
    EXPECT_EQ(r.status, 0) << r.err;
    // Every page with a body was the same as in the first run; only the empty redirect is archived again.
    auto pages = pagesByUrl(r.out);
    for (const auto& p : htmlPaths) EXPECT_FALSE(pages.count(server.url(p))) << p;
    std::smatch m;
    // The number of revisits is captured from the summary line. It is compared with "at least"
    // because the image has a body too and may add to the seven pages.
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("skipped \\([0-9]+ not HTML, ([0-9]+) revisits")) ) << r.err;
    EXPECT_GE(std::stoul(m[1].str()), htmlPaths.size()) << r.err;
    (void)first;
}

TEST_F(ArchiveConvertTest, DamagedRecordsAreReportedAndTheOthersConverted) {
    const std::string page = httpResponse("<p>fine</p>");
    const std::string a = compress(record("response", "<urn:a>", "http://example.org/a", page));
    std::string b = compress(record("response", "<urn:b>", "http://example.org/b", page));
    // XOR with a non-zero value is certain to change the byte, and the middle of the member lies
    // in its compressed data, away from the gzip header.
    b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x55);
    // This member unpacks without trouble; the error sits one layer deeper, in the status code
    // "2x0", so the message can name the record.
    const std::string badHead = compress(record("response", "<urn:h>", "http://example.org/h", "HTTP/1.1 2x0 OK\r\n\r\n<p>x</p>"));
    const std::string c = compress(record("response", "<urn:c>", "http://example.org/c", page));
    const std::string d = compress(record("response", "<urn:d>", "http://example.org/d", page));
    const std::string garbage = "not gzip";
    // Good records stand between the bad stretches, so the reader has to find the next member
    // after garbage and after damage. The last one loses 10 bytes: the 8-byte gzip trailer and 2
    // bytes of compressed data.
    const std::string bytes = a + garbage + b + badHead + c + d.substr(0, d.size() - 10);
    const std::string file = dir + "/damaged.warc.gz";
    ASSERT_TRUE(platform::files::writeFile(file, bytes));

    CliResult r = runTolvex({"convert", "--warc", "--jsonl", file});
    // One failed record is enough for status 1, even though the good pages are still written out.
    EXPECT_EQ(r.status, 1);
    auto pages = pagesByUrl(r.out);
    EXPECT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages.count("http://example.org/a"));
    EXPECT_TRUE(pages.count("http://example.org/c"));
    // Offsets count bytes of the compressed file, where each member starts. The garbage is 8 bytes
    // long, so record b begins at a.size() + 8.
    const std::size_t offB = a.size() + garbage.size(), offH = offB + b.size(), offD = offH + badHead.size() + c.size();
    EXPECT_TRUE(contains(r.err, file + ": offset " + std::to_string(a.size()) + ": bytes that are not a gzip member")) << r.err;
    EXPECT_TRUE(contains(r.err, file + ": offset " + std::to_string(offB) + ": a damaged gzip member")) << r.err;
    EXPECT_TRUE(contains(r.err, file + ": offset " + std::to_string(offH) + ", record <urn:h>: an HTTP status line that does not parse")) << r.err;
    EXPECT_TRUE(contains(r.err, file + ": offset " + std::to_string(offD) + ", record <urn:d>: the file ends inside a gzip member")) << r.err;
    // The four failures are the garbage, the altered member b, the bad status line h and the cut
    // member d.
    EXPECT_TRUE(contains(r.err, "2 converted, 0 skipped, 4 failed")) << r.err;
}

// With several jobs the pages are written on the workers and named in record order: the same
// files and the same lines, in the same order, as one job, also when a page cannot take its name
// (a folder holds it) and when members are damaged; no temporary file is left behind.
TEST_F(ArchiveConvertTest, SeveralJobsWriteWhatOneJobWrites) {
    std::string bytes;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        std::string member = compress(record("response", "<urn:" + n + ">", "http://example.org/p" + n,
                                             httpResponse("<p>page " + n + " <a href=\"p" + n + "x\">on</a></p>")));
        if (i == 7) member[member.size() / 2] = static_cast<char>(member[member.size() / 2] ^ 0x55);
        if (i == 21) member = "garbage" + member;
        bytes += member;
    }
    const std::string file = dir + "/many.warc.gz";
    ASSERT_TRUE(platform::files::writeFile(file, bytes));
    auto run = [&](const std::string& jobs) {
        const std::string out = dir + "/out-" + jobs;
        std::filesystem::create_directories(out + "/p12.mdown/inside");
        CliResult r = runTolvex({"convert", "--warc", "-d", out, "-j", jobs, file});
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(out)) {
            const std::string name = e.path().filename().string();
            EXPECT_FALSE(name.starts_with(platform::files::kTemporaryFilePrefix)) << name;
            files[name] = e.is_regular_file() ? platform::files::readFile(e.path().string()).value_or("<unreadable>") : "<folder>";
        }
        // The error lines name the folder; the rest must match.
        std::string err = std::regex_replace(r.err, std::regex(out), "OUT");
        return std::make_tuple(r.status, err, files);
    };
    const auto [status1, err1, files1] = run("1");
    const auto [status6, err6, files6] = run("6");
    EXPECT_EQ(status1, 1);
    EXPECT_EQ(status6, status1);
    EXPECT_EQ(err6, err1);
    EXPECT_EQ(files6, files1);
    EXPECT_EQ(files1.size(), 39u) << err1;  // 38 pages and the folder
    EXPECT_TRUE(contains(err1, "record <urn:12>: cannot write OUT/p12.mdown: ")) << err1;
    EXPECT_TRUE(contains(err1, "a damaged gzip member")) << err1;
    EXPECT_TRUE(contains(err1, "bytes that are not a gzip member")) << err1;
    EXPECT_TRUE(contains(err1, "38 converted, 0 skipped, 3 failed")) << err1;
}

// An archive of small pages with two addresses that share a file name (numbered) and one
// address archived twice (its later page wins).
std::string pagesArchive(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const std::string url = i == 5 ? "http://example.net/p4" : i == 9 ? "http://example.org/p3" : "http://example.org/p" + n;
        bytes += compress(record("response", "<urn:" + n + ">", url, httpResponse("<p>page " + n + " <a href=\"x" + n + "\">on</a></p>")));
    }
    return bytes;
}

// A folder's files by name; no writer's temporary file may be among them.
std::map<std::string, std::string> filesIn(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        EXPECT_FALSE(name.starts_with(platform::files::kTemporaryFilePrefix)) << name;
        files[name] = platform::files::readFile(e.path().string()).value_or("<unreadable>");
    }
    return files;
}

// Pages wait for their turn in unnamed files while few enough are open, in named temporary
// files beyond that and in a folder that holds files already: with descriptors to spare, with
// few (some of each) and with almost none (none unnamed), into a new folder and again into the
// folder that holds the files (names replaced, none numbered), several jobs write what one job
// writes into a new folder.
TEST_F(ArchiveConvertTest, PagesAreTheSameFilesWhateverDescriptorsAreFreeAndWhenWrittenAgain) {
    const std::string file = dir + "/pages.warc.gz";
    ASSERT_TRUE(platform::files::writeFile(file, pagesArchive(80)));
    const CliResult reference = runTolvex({"convert", "--warc", "-d", dir + "/reference", "-j", "1", file});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const auto expected = filesIn(dir + "/reference");
    ASSERT_EQ(expected.size(), 79u);  // 80 records, one address twice
    EXPECT_TRUE(contains(expected.at("p3.mdown"), "page 9")) << expected.at("p3.mdown");
    for (rlim_t limit : {rlim_t(0), rlim_t(40), rlim_t(20)}) {
        SCOPED_TRACE("descriptor limit " + std::to_string(limit));
        const std::string out = dir + "/out-" + std::to_string(limit);
        for (const char* pass : {"new folder", "again"}) {
            SCOPED_TRACE(pass);
            const CliResult r = runTolvex({"convert", "--warc", "-d", out, "-j", "4", file}, {}, {}, limit);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, reference.err);
            EXPECT_EQ(filesIn(out), expected);
        }
    }
}

// The lines stay valid UTF-8 JSON whatever bytes the archive holds in its fields.
TEST_F(ArchiveConvertTest, JsonLinesAreValidUtf8WhateverTheFieldsHold) {
    const std::string file = dir + "/odd.warc";
    const std::string page = httpResponse("<p>\"quoted\" \\ tab\there</p>", "Content-Type: text/html; charset=windows-1252\r\n");
    // The byte 0xE9 is followed by 0x01, which cannot continue a UTF-8 sequence, so the address is
    // malformed. The body adds quotes, a backslash and a tab, which JSON has to escape.
    platform::files::writeFile(file, record("response", "<odd>", "http://example.org/caf\xE9\x01", page));
    CliResult r = runTolvex({"convert", "--warc", "--jsonl", file});
    ASSERT_EQ(r.status, 0) << r.err;
    auto pages = pagesByUrl(r.out);  // parses every line
    ASSERT_EQ(pages.size(), 1u);
    const std::string url = pages.begin()->first;
    EXPECT_EQ(url, "http://example.org/caf\xEF\xBF\xBD\x01");  // the bad byte replaced, the control kept
    EXPECT_TRUE(contains(pages.begin()->second["markdown"].get<std::string>(), "\"quoted\""));
    EXPECT_EQ(pages.begin()->second["encoding"], "windows-1252");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);  // no raw line break inside a line
}

TEST_F(ArchiveConvertTest, ARecordOverTheCapIsPassedOverWithALine) {
    // A sparse file: the record's block claims 300 MB of which only the HTTP head is written.
    const std::string file = dir + "/large.warc";
    const std::uint64_t length = 300'000'000;
    std::string head = "WARC/1.0\r\nWARC-Type: response\r\nWARC-Record-ID: <urn:big>\r\nWARC-Target-URI: http://example.org/big\r\n"
                       "Content-Length: " + std::to_string(length) + "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>";
    // A resource record holds the page itself without an HTTP head, so its type is given in the
    // record's own header. Its conversion shows that reading goes on at the right place after the
    // large one.
    const std::string next = record("resource", "<urn:small>", "http://example.org/small", "<p>small</p>", "text/html");
    {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Only the part before the HTTP head is the record's header; the claimed length starts
        // counting after it, so the block ends at header.size() + length.
        const std::string header = head.substr(0, head.find("HTTP/1.1"));
        ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        // Writing far past the end leaves a hole that reads as zeros. The four bytes are the two
        // line ends that close a WARC record, and the next record must start right behind them.
        ASSERT_EQ(pwrite(fd, "\r\n\r\n", 4, static_cast<off_t>(header.size() + length)), 4);
        ASSERT_EQ(pwrite(fd, next.data(), next.size(), static_cast<off_t>(header.size() + length + 4)), static_cast<ssize_t>(next.size()));
        close(fd);
    }
    CliResult r = runTolvex({"convert", "--warc", "--jsonl", file});
    // Passing over a record that is too large counts as skipped, not as failed, so the status
    // stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, file + ": offset 0, record <urn:big>: a record of 300000000 bytes")) << r.err;
    EXPECT_TRUE(contains(r.err, "1 converted, 1 skipped (0 not HTML, 0 revisits, 1 too large), 0 failed")) << r.err;
    auto pages = pagesByUrl(r.out);
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages.count("http://example.org/small"));
}

// The README's recipe for GNU parallel, run with this machine as the only host: one output
// file per archive, together equal to one run over all of them; a rerun redoes the failed one.
TEST_F(ArchiveConvertTest, TheParallelRecipeOfTheReadmeGivesTheSingleRunsOutput) {
    if (runProgram({"parallel", "--version"}, dir) != 0) GTEST_SKIP() << "GNU parallel is not installed";
    const std::string readme = platform::files::readFile(TOLVEX_SOURCE_DIR "/README.md").value_or("");
    const std::string marker = "<!-- recipe: parallel";
    // The recipe is found by this marker and the first sh block after it, so both must stay in the
    // README for the test to run.
    std::size_t at = readme.find(marker);
    ASSERT_NE(at, std::string::npos);
    at = readme.find("```sh\n", at);
    ASSERT_NE(at, std::string::npos);
    // Skips the opening fence: three backticks, "sh" and the line end are 6 characters.
    at += 6;
    std::string recipe = readme.substr(at, readme.find("```", at) - at);
    // This machine only, and the binary under test.
    const std::size_t hostsEnd = recipe.find('\n');
    ASSERT_TRUE(recipe.starts_with("hosts="));
    // A lone colon is GNU parallel's name for the local machine. The rest is taken from the line
    // end onwards, so the line break after the assignment is kept.
    recipe = "hosts=:" + recipe.substr(hostsEnd);
    const std::size_t call = recipe.find("tolvex convert");
    ASSERT_NE(call, std::string::npos);
    // Replaces the 6 letters of "tolvex" and leaves " convert" and its options as the README has
    // them.
    recipe.replace(call, 6, TOLVEX_BINARY);

    const std::string work = dir + "/recipe";
    std::filesystem::create_directories(work + "/archives");
    archiveSite("site");
    std::filesystem::copy_file(dir + "/site.warc.gz", work + "/archives/a.warc.gz");
    std::filesystem::copy_file(dir + "/site.warc.gz", work + "/archives/c.warc.gz");
    const std::string page = httpResponse("<p>Only <a href=\"x\">one</a></p>");
    platform::files::writeFile(work + "/archives/b.warc.gz", compress(record("response", "<b>", "http://example.org/b/", page)));
    // The first record is whole and the second is cut after 30 bytes, so this archive yields one
    // page and one failure.
    const std::string damaged = compress(record("response", "<d1>", "http://example.org/d1", page)) +
                                compress(record("response", "<d2>", "http://example.org/d2", page)).substr(0, 30);
    platform::files::writeFile(work + "/archives/d.warc.gz", damaged);
    platform::files::writeFile(work + "/recipe.sh", recipe);

    EXPECT_EQ(runProgram({"bash", "recipe.sh"}, work), 1);  // the damaged archive's job failed
    // The archives are named in the same order as the output files are joined below, since the
    // comparison is byte for byte.
    CliResult single = runTolvex({"convert", "--warc", "--jsonl", work + "/archives/a.warc.gz", work + "/archives/b.warc.gz",
                                  work + "/archives/c.warc.gz", work + "/archives/d.warc.gz"});
    EXPECT_EQ(single.status, 1);
    std::string combined;
    for (const char* name : {"a", "b", "c", "d"}) {
        auto out = platform::files::readFile(work + "/out/" + name + ".warc.jsonl");
        EXPECT_TRUE(out) << name;
        combined += out.value_or("");
    }
    EXPECT_EQ(combined, single.out);
    // The failed job's output still ends up under its final name, with the page converted before
    // the damage, and no partial file remains.
    EXPECT_FALSE(platform::files::exists(work + "/out/d.warc.jsonl.part"));
    EXPECT_TRUE(contains(platform::files::readFile(work + "/out/d.warc.jsonl").value_or(""), "http://example.org/d1"));

    // A second run of the same command redoes only the failed archive.
    EXPECT_EQ(runProgram({"bash", "recipe.sh"}, work), 1);
    const std::string log = platform::files::readFile(work + "/convert.joblog").value_or("");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6) << log;  // the heading, four jobs, one rerun
    // a and c are copies of one archive. The two fallbacks differ, so two missing files cannot
    // pass as equal.
    EXPECT_EQ(platform::files::readFile(work + "/out/a.warc.jsonl").value_or(""), platform::files::readFile(work + "/out/c.warc.jsonl").value_or("-"));
}

// Wrong use of the options ends with status 2, an input that cannot be read with status 1. In both
// cases standard output stays empty, so a caller that reads the lines never finds a message among
// them.
TEST_F(ArchiveConvertTest, UsageErrorsAndUnreadableInputs) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"convert", "--warc", "x.warc"}, 2, "--warc needs -d DIR or --jsonl"},
        {{"convert", "--jsonl", "x.warc"}, 2, "--jsonl needs --warc"},
        {{"convert", "--warc", "--jsonl", "-d", "out", "x.warc"}, 2, "-d and --jsonl cannot be used together"},
        {{"convert", "--warc", "--jsonl", "-o", "f", "x.warc"}, 2, "-o cannot be used with --warc"},
        {{"convert", "--warc", "--jsonl"}, 2, "no web archive file given"},
        {{"convert", "--warc", "--jsonl", dir + "/missing.warc"}, 1, "missing.warc: cannot open: No such file or directory"},
        {{"convert", "--warc", "--jsonl", dir}, 1, "is a folder, not a web archive file"},
    };
    for (const auto& c : cases) {
        CliResult r = runTolvex(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace

namespace {

std::size_t openDescriptors() {
    std::size_t n = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (const dirent* e = fds ? readdir(fds) : nullptr) n += e->d_name[0] != '.';
    if (fds) closedir(fds);
    return n;
}

// A run whose pages cannot take their names part-way (a folder takes one page's name, then the
// whole folder goes away while pages wait for their turn in files of it, open or named) reports
// each page it cannot write, the same on several jobs as on one, and leaves no descriptor open.
TEST(ArchivePipeline, ARunThatFailsPartWayClosesEveryFile) {
    const std::string dir = testsupport::makeTempDir("failing");
    const std::string archive = dir + "/pages.warc.gz";
    ASSERT_TRUE(platform::files::writeFile(archive, pagesArchive(300)));
    std::map<unsigned, std::vector<std::string>> lines;
    for (unsigned jobs : {1u, 6u}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        const std::string out = dir + "/out";
        ASSERT_TRUE(platform::files::createDirectory(out, false));
        const std::size_t before = openDescriptors();
        warc::ArchiveJob job;
        job.inputs = {archive};
        job.jobs = jobs;
        job.directory = out;
        job.report = [&](const std::string& line) { lines[jobs].push_back(line); };
        warc::ArchiveSummary summary;
        job.progress = [&] {
            if (summary.converted == 10) std::filesystem::create_directories(out + "/p20.mdown/inside");
            // Again while the workers still make files in it.
            for (int attempt = 0; summary.converted == 40 && attempt < 100 && platform::files::exists(out); ++attempt) {
                platform::files::removeTree(out);
            }
        };
        warc::convertArchives(job, summary);
        EXPECT_EQ(openDescriptors(), before);
        EXPECT_EQ(summary.converted, 40u);
        EXPECT_EQ(summary.failed, 300u - 40u + 1u);  // and the folder's flush at the end
        ASSERT_EQ(lines[jobs].size(), summary.failed);
        EXPECT_TRUE(contains(lines[jobs].front(), "record <urn:20>: cannot write " + out + "/p20.mdown: Is a directory")) << lines[jobs].front();
        EXPECT_TRUE(contains(lines[jobs][lines[jobs].size() - 2], "record <urn:299>: cannot write " + out + "/p299.mdown: No such file or directory"));
        EXPECT_TRUE(contains(lines[jobs].back(), "cannot flush the files written in " + out)) << lines[jobs].back();
        EXPECT_FALSE(platform::files::exists(out));
    }
    EXPECT_EQ(lines[6], lines[1]);
}

// The gzip decoders (zlib and libdeflate) are loaded only for a compressed archive: converting
// HTML loads neither, and a .warc.gz still converts.
TEST(ArchiveDecoders, AreLoadedOnlyForACompressedArchive) {
    const std::string dir = testsupport::tempHome() + "/decoders";
    ASSERT_TRUE(platform::files::createDirectory(dir, true));
    ASSERT_TRUE(platform::files::writeFile(dir + "/page.html", "<p>Plain words</p>"));
    ASSERT_TRUE(platform::files::writeFile(
        dir + "/packed.warc.gz", compress(record("response", "<urn:a>", "http://example.org/a", httpResponse("<p>Packed words</p>")))));
    // A member cut short is not decoded whole: the streaming decoder (zlib) says where it ends.
    ASSERT_TRUE(platform::files::writeFile(
        dir + "/cut.warc.gz", compress(record("response", "<urn:b>", "http://example.org/b", httpResponse("<p>Cut</p>"))).substr(0, 30)));
    setenv("LD_DEBUG", "libs", 1);
    const CliResult html = runTolvex({"convert", dir + "/page.html"});
    const CliResult packed = runTolvex({"convert", "--warc", "--jsonl", dir + "/packed.warc.gz"});
    const CliResult cut = runTolvex({"convert", "--warc", "--jsonl", dir + "/cut.warc.gz"});
    unsetenv("LD_DEBUG");
    EXPECT_EQ(html.status, 0) << html.err;
    EXPECT_TRUE(contains(html.out, "Plain words")) << html.out;
    EXPECT_FALSE(contains(html.err, "libz.so")) << html.err;
    EXPECT_FALSE(contains(html.err, "libdeflate")) << html.err;
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_TRUE(contains(packed.out, "Packed words")) << packed.out;
    EXPECT_TRUE(contains(packed.err, "libdeflate.so")) << "the loader saw no libdeflate at all";
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_TRUE(contains(cut.err, "the file ends inside a gzip member")) << cut.err;
    EXPECT_TRUE(contains(cut.err, "libz.so")) << "the loader saw no zlib at all";
}

// A line of JSON Lines is what the JSON library itself writes for the same fields, whatever the
// text holds: every byte below 0x80, quotes, backslashes and line breaks at each place of a
// 16-byte block and across blocks, UTF-8 of each length, and bytes that are not UTF-8 (the
// library replaces them).
TEST(JsonLine, IsWhatTheJsonLibraryWritesForTheSameFields) {
    std::string everyAscii;
    for (int c = 0; c < 0x80; ++c) everyAscii += static_cast<char>(c);
    std::vector<std::string> texts = {"", "plain words", everyAscii, everyAscii + everyAscii + "tail",
                                      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \"\xC3\xA9\"\n \xE2\x82\xAC\t\xF0\x9D\x84\x9E caf\xC3\xA9\x01", "# Title\n\nA line\r\n\ttabbed \"q\" \\ /",
                                      "\xC3", "\x80 lone", "a\xE9" "b", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\xF0\x9F\x98",
                                      "\xFF\xFE", std::string(40, 'x') + "\xE9" + std::string(40, '"')};
    for (const char special : {'"', '\\', '\n', '\x01', '\x1F', '\x7F'}) {
        for (std::size_t at = 0; at < 40; ++at) {
            std::string text(40, 'a');
            text[at] = special;
            texts.push_back(text);
        }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        warc::RecordResult r;
        r.url = "http://example.org/" + texts[i];
        r.date = texts[i];
        if (i % 2 == 0) r.status = 200 + static_cast<long>(i);
        r.encoding = "UTF-8";
        r.markdown = texts[i];
        EXPECT_EQ(warc::jsonLine(r), testwarc::libraryJsonLine(r)) << "text " << i;
    }
}

}  // namespace
