// The window's plain rules: the progress bar's rectangle, the help popover's size and address,
// the help topics, and the desktop's local-folder addresses.
#include "tests/gui/GuiTestMain.h"

#include "platform/Encoding.h"
#include "single/gui/LoadStatus.h"
#include "single/gui/LocalPaths.h"
#include "single/gui/SaveName.h"
#include "ui/HelpTexts.h"
#include "ui/Rules.h"

#include <cmath>
#include <limits>
#include <set>

// QtTest runs each private slot as a test. A slot whose name ends in _data runs first and fills
// the table for the slot it is named after, which then runs once per row. The type in QFETCH must
// be exactly that of the column, which is why proportions are written as 1.0f and heights as 22.0.
class RulesTest : public QObject {
    Q_OBJECT
private slots:
    // The expected width is the given width times the proportion, less 4 for an inset of 2 on
    // either side: 300 × 0.5 − 4 = 146. A bar is drawn only when something remains, so 400 × 0.01
    // − 4 gives none. Nothing limits the proportion above 1, but NaN and infinity must yield no
    // bar, not a rectangle that cannot be painted.
    void progressBarRect_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<float>("proportion");
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<double>("barWidth");
        QTest::newRow("full bar") << 300.0 << 22.0 << 1.0f << true << 296.0;
        QTest::newRow("half bar") << 300.0 << 22.0 << 0.5f << true << 146.0;
        QTest::newRow("past the end is not clamped") << 300.0 << 22.0 << 1.5f << true << 446.0;
        QTest::newRow("zero") << 300.0 << 22.0 << 0.0f << false << 0.0;
        QTest::newRow("exactly the insets") << 400.0 << 22.0 << 0.01f << false << 0.0;
        QTest::newRow("negative") << 300.0 << 22.0 << -0.5f << false << 0.0;
        QTest::newRow("nothing known yet (NaN)") << 300.0 << 22.0 << std::numeric_limits<float>::quiet_NaN() << false << 0.0;
        QTest::newRow("infinite") << 300.0 << 22.0 << std::numeric_limits<float>::infinity() << false << 0.0;
        QTest::newRow("no width") << 0.0 << 22.0 << 1.0f << false << 0.0;
    }
    void progressBarRect() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(float, proportion);
        QFETCH(bool, drawn);
        QFETCH(double, barWidth);
        const auto bar = ui::progressBarRect(width, height, proportion);
        // Comes before the early return and before the dereferences: a failed QCOMPARE leaves the
        // function, so an empty result is not read below.
        QCOMPARE(bar.has_value(), drawn);
        if (!drawn) return;
        QCOMPARE(bar->x, 2.0);
        // The bar is 3 high and starts 5 above the bottom, which leaves 2 free beneath it: at
        // height 22 it covers 17 to 20.
        QCOMPARE(bar->y, height - 5.0);
        QCOMPARE(bar->width, barWidth);
        QCOMPARE(bar->height, 3.0);
    }

    // The height starts at 67 and grows by 17 for each full 55 characters. The rows sit on both
    // sides of a step: 54 gives 67 and 55 gives 84. For 1037, 55 goes in 18 times, so 67 + 18 × 17
    // = 373.
    void popoverSize_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<double>("height");
        QTest::newRow("empty") << 0 << 67.0;
        QTest::newRow("54") << 54 << 67.0;
        QTest::newRow("55") << 55 << 84.0;
        QTest::newRow("109") << 109 << 84.0;
        QTest::newRow("110") << 110 << 101.0;
        QTest::newRow("400") << 400 << 186.0;
        QTest::newRow("1037") << 1037 << 373.0;
    }
    void popoverSize() {
        QFETCH(int, length);
        QFETCH(double, height);
        // The width is 438 whatever the length; only the height follows the text.
        QCOMPARE(ui::popoverSize(static_cast<std::size_t>(length)), (ui::Size{438.0, height}));
    }

    // Blanks become underscores, and slashes and dashes pass unchanged, so the title can still be
    // read in the address.
    void helpAddress_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("address");
        QTest::newRow("slashes stay") << "Threads / timeout / delay" << "https://h.example/help/?subject=Threads_/_timeout_/_delay";
        QTest::newRow("dash") << "Robots- Sitemap" << "https://h.example/help/?subject=Robots-_Sitemap";
        QTest::newRow("two words") << "Useragent String" << "https://h.example/help/?subject=Useragent_String";
        QTest::newRow("no blank") << "Soft404" << "https://h.example/help/?subject=Soft404";
    }
    void helpAddress() {
        QFETCH(QString, title);
        QFETCH(QString, address);
        QCOMPARE(QString::fromStdString(ui::helpAddress("https://h.example/help/", title.toStdString())), address);
    }

    // Every topic has a distinct action, its own title and prose of its own; the long soft-404
    // explanation fills the popover's largest size.
    void helpTopics() {
        std::set<std::string_view> actions, titles;
        for (const auto& t : ui::helpTopics()) {
            // insert reports false for a value already in the set, so a repeated action fails here
            // and the message names it.
            QVERIFY2(actions.insert(t.action).second, std::string(t.action).c_str());
            QVERIFY(titles.insert(t.title).second);
            // The length is tested first, so back() is not called on an empty text.
            QVERIFY2(t.text.size() > 60 && t.text.back() == '.', std::string(t.action).c_str());
        }
        // The 32 topics of the help table and the two of the window's own settings.
        QCOMPARE(ui::helpTopics().size(), std::size_t{34});
        // Checked for null on the next line before its text is read. Further down, an action
        // without a topic must give a null pointer.
        const ui::HelpTopic* soft = ui::helpTopicForAction("soft404");
        QVERIFY(soft);
        // Measured in UTF-16 units, not with size(), which counts the bytes of the UTF-8 text and
        // would come out larger for characters beyond ASCII.
        QCOMPARE(ui::popoverSize(platform::utf16Length(soft->text)).height, 373.0);
        QVERIFY(ui::helpTopicForAction("gettingstarted") == nullptr);
    }

    // The name is looked for in order: the first heading, the file name in the address without its
    // extension, the host, and finally the word page. Each slash, colon and backslash becomes one
    // underscore, so a/b: c\d turns into a_b_ c_d. The cut at 80 characters is made before the
    // extension is added, so the extension survives it.
    void suggestedSaveNames_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("first heading") << "intro\n\n# Hello World\n\n## Later" << "http://h/x.html" << "Hello World.mdown";
        QTest::newRow("heading that is a link") << "# [Docs](http://h/docs)\n" << "" << "Docs.mdown";
        QTest::newRow("no heading: the address's file") << "text only" << "http://h/guide/start.html" << "start.mdown";
        QTest::newRow("no heading, no path: the host") << "text" << "http://example.org/" << "example.org.mdown";
        QTest::newRow("nothing to go by") << "" << "" << "page.mdown";
        QTest::newRow("separators replaced") << "# a/b: c\\d" << "" << "a_b_ c_d.mdown";
        QTest::newRow("leading dots dropped") << "# ..hidden" << "" << "hidden.mdown";
        QTest::newRow("cut to a readable length") << "# " + QString(120, 'x') << "" << QString(80, 'x') + ".mdown";
    }
    void suggestedSaveNames() {
        QFETCH(QString, markdown);
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(single::gui::suggestedFileName(markdown.toStdString(), address.toStdString(), "mdown")),
                 name);
    }

    // An ending already known for Markdown is kept even when the setting names another. Any other
    // ending is treated as part of the name and the extension is appended, so a.txt becomes
    // a.txt.mdown and nothing of the chosen name is lost. The comparison is case-sensitive, so .MD
    // counts as another ending.
    void savedExtensions_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("written");
        QTest::newRow("the setting's extension") << "/t/a.mdown" << "mdown" << "/t/a.mdown";
        QTest::newRow(".md kept") << "/t/a.md" << "mdown" << "/t/a.md";
        QTest::newRow(".markdown kept") << "/t/a.markdown" << "mdown" << "/t/a.markdown";
        QTest::newRow(".mdown kept with md set") << "/t/a.mdown" << "md" << "/t/a.mdown";
        QTest::newRow("other extension gets it added") << "/t/a.txt" << "mdown" << "/t/a.txt.mdown";
        QTest::newRow("no extension") << "/t/a" << "md" << "/t/a.md";
        QTest::newRow("case matters") << "/t/a.MD" << "mdown" << "/t/a.MD.mdown";
    }
    void savedExtensions() {
        QFETCH(QString, chosen);
        QFETCH(QString, extension);
        QFETCH(QString, written);
        QCOMPARE(QString::fromStdString(single::gui::withMarkdownExtension(chosen.toStdString(), extension.toStdString())),
                 written);
    }

    // The status bar's words for each kind of result (the reasons come from the shared result).
    void loadStatusTexts_data() {
        // The kind travels as an int, so the enum needs no registration as a Qt meta-type, and is
        // cast back in the test itself.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("status");
        using K = single::FailureKind;
        QTest::newRow("too large") << int(K::TooLarge) << "the page is too large to convert: 300 bytes" << "" << false
                                   << "Could not convert http://h/: the page is too large to convert: 300 bytes.";
        QTest::newRow("not HTML") << int(K::NotHtml) << "can't parse content type: image/png" << "image/png" << true
                                  << "Could not convert http://h/: it is not an HTML page (the server sent image/png). "
                                     "The previous Markdown stays.";
        // With a detail the sentence says "Could not load" and gives only the detail. Without one,
        // as in the next row, it falls back to "Could not convert" and the whole failure text, so
        // the user is not left without a reason.
        QTest::newRow("unreachable") << int(K::Unreachable) << "unable to initialise data from http://h/ error: Timeout"
                                     << "Timeout" << false << "Could not load http://h/: Timeout.";
        QTest::newRow("unreachable without detail") << int(K::Unreachable) << "url is badly formed" << "" << false
                                                    << "Could not convert http://h/: url is badly formed.";
    }
    void loadStatusTexts() {
        QFETCH(int, kind);
        QFETCH(QString, failure);
        QFETCH(QString, detail);
        // True when an earlier conversion is still shown; the status then ends with a sentence
        // saying so.
        QFETCH(bool, kept);
        QFETCH(QString, status);
        single::ConversionResult r;
        r.kind = static_cast<single::FailureKind>(kind);
        r.failure = failure.toStdString();
        r.detail = detail.toStdString();
        QCOMPARE(QString::fromStdString(single::gui::resultStatus("http://h/", r, kept)), status);
    }

    // Decides between a local file and a web address. A known folder prefix, including its closing
    // slash, makes a file address, so /tmpfiles/ does not pass for /tmp/. Very short text such as
    // /tmp/ab stays a web address, though /Users/ab, under a prefix of the shared rules, does not.
    // In a file address a blank becomes %20 and &amp; is turned back into &.
    void desktopAddresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::newRow("home folder") << "/home/me/page.html" << "file:///home/me/page.html";
        QTest::newRow("removable media") << "/media/usb/My Page.html" << "file:///media/usb/My%20Page.html";
        QTest::newRow("run media") << "/run/media/me/a&amp;b.html" << "file:///run/media/me/a&b.html";
        QTest::newRow("mnt") << "/mnt/data/x.htm" << "file:///mnt/data/x.htm";
        QTest::newRow("tmp") << "/tmp/page.html" << "file:///tmp/page.html";
        QTest::newRow("own home outside /home") << "/srv/users/me/p.html" << "file:///srv/users/me/p.html";
        QTest::newRow("short paths stay web addresses") << "/tmp/ab" << "http:///tmp/ab";
        QTest::newRow("prefix needs its slash") << "/tmpfiles/page.html" << "http:///tmpfiles/page.html";
        QTest::newRow("other folders stay web addresses") << "/private/tmp/page.html" << "http:///private/tmp/page.html";
        QTest::newRow("the shared prefixes still work") << "/Users/ab" << "file:///Users/ab";
        QTest::newRow("addresses pass") << "http://127.0.0.1/tmp/" << "http://127.0.0.1/tmp/";
        QTest::newRow("six characters") << "page12" << "http://page12";
    }
    void desktopAddresses() {
        QFETCH(QString, text);
        QFETCH(QString, address);
        // The home folder is passed in, so the row under /srv/users/me gives the same result
        // whoever runs the test.
        const auto out = single::gui::normalizeAddressOnDesktop(text.toStdString(), "/srv/users/me");
        QVERIFY(out.has_value());
        QCOMPARE(QString::fromStdString(*out), address);
    }
    void desktopAddressOfAFileOutsideTheKnownFolders() {
        // /etc/passwd exists on every system and lies outside the folders the prefixes name.
        QCOMPARE(QString::fromStdString(single::gui::normalizeAddressOnDesktop("/etc/passwd", "/root").value_or("")),
                 QStringLiteral("file:///etc/passwd"));
        // The same folder with a file that does not exist: outside the known prefixes, existence
        // on disk decides, and without it the text is taken as a web address.
        QCOMPARE(QString::fromStdString(single::gui::normalizeAddressOnDesktop("/etc/no-such-page.html", "/root").value_or("")),
                 QStringLiteral("http:///etc/no-such-page.html"));
    }
    void desktopAddressRefusesInvalidText() {
        // The bytes FF and FE never occur in UTF-8, so the text cannot be made into an address and
        // the result is empty.
        QVERIFY(!single::gui::normalizeAddressOnDesktop("/tmp/\xff\xfe.html", "/root").has_value());
    }
};

// Expands to the program's main, which prepares the environment before it creates the application.
// The class is declared in a .cpp file, so the code moc generates for it has to be included after
// it.
TOLVEX_GUI_TEST_MAIN(RulesTest)
#include "RulesTest.moc"
