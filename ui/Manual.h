// The help buttons beside the settings: each topic action shows its text in a small popup
// attached to the button, which closes when the user clicks elsewhere; "More help" opens the
// online help for the same topic.
#pragma once

#include "ui/ModalThings.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <optional>
#include <string>
#include <string_view>

class QFrame;
class QLabel;
class QToolButton;
class QWidget;

namespace ui {

class Manual : public QObject {
    Q_OBJECT
public:
    explicit Manual(ModalThings& modal, QObject* parent = nullptr);
    ~Manual() override;

    // The label with the topic's text inside the popup's content, the content itself, the popup
    // shown last and the title of the topic shown last (nothing until one was shown).
    QLabel* textField() const { return textField_; }
    QWidget* hintView() const { return hintView_; }
    QFrame* hintPopover() const { return hintPopover_; }
    const std::optional<std::string>& context() const { return context_; }

    // A small "?" button beside a setting that shows the topic of `action` ("threads", ...).
    QToolButton* makeHelpButton(std::string_view action, QWidget* parent);

    // Shows the topic named by its action; actions without a topic do nothing.
    void showTopic(std::string_view action, QWidget* sender);

    void aboveDomain(QWidget* sender) { showTopic("aboveDomain", sender); }
    void archive(QWidget* sender) { showTopic("archive", sender); }
    void blacklisting(QWidget* sender) { showTopic("blacklisting", sender); }
    void customheaders(QWidget* sender) { showTopic("customheaders", sender); }
    void customposts(QWidget* sender) { showTopic("customposts", sender); }
    void finishctions(QWidget* sender) { showTopic("finishctions", sender); }
    void formactions(QWidget* sender) { showTopic("formactions", sender); }
    void images(QWidget* sender) { showTopic("images", sender); }
    void loadImages(QWidget* sender) { showTopic("loadImages", sender); }
    void renderjs(QWidget* sender) { showTopic("renderjs", sender); }
    void linksinpdfs(QWidget* sender) { showTopic("linksinpdfs", sender); }
    void keywords(QWidget* sender) { showTopic("keywords", sender); }
    void linkedfiles(QWidget* sender) { showTopic("linkedfiles", sender); }
    void internal(QWidget* sender) { showTopic("internal", sender); }
    void linkslimit(QWidget* sender) { showTopic("linkslimit", sender); }
    void levelslimit(QWidget* sender) { showTopic("levelslimit", sender); }
    void localdefault(QWidget* sender) { showTopic("localdefault", sender); }
    void missing(QWidget* sender) { showTopic("missing", sender); }
    void noresults(QWidget* sender) { showTopic("noresults", sender); }
    void occurrenceslimit(QWidget* sender) { showTopic("occurrenceslimit", sender); }
    void nofollow(QWidget* sender) { showTopic("nofollow", sender); }
    void querystring(QWidget* sender) { showTopic("querystring", sender); }
    void redirectcolour(QWidget* sender) { showTopic("redirectcolour", sender); }
    void robots(QWidget* sender) { showTopic("robots", sender); }
    void sitemapFilenameOption(QWidget* sender) { showTopic("sitemapFilenameOption", sender); }
    void soft404(QWidget* sender) { showTopic("soft404", sender); }
    void subdomain(QWidget* sender) { showTopic("subdomain", sender); }
    void threads(QWidget* sender) { showTopic("threads", sender); }
    void trustinvalid(QWidget* sender) { showTopic("trustinvalid", sender); }
    void trailingSlash(QWidget* sender) { showTopic("trailingSlash", sender); }
    void useragent(QWidget* sender) { showTopic("useragent", sender); }
    void wordpressthing(QWidget* sender) { showTopic("wordpressthing", sender); }

    // Topics kept for the menus that have no help of their own: they do nothing.
    void gettingstarted(QWidget*) {}
    void index(QWidget*) {}
    void local(QWidget*) {}
    void list(QWidget*) {}
    void seo(QWidget*) {}
    void settings(QWidget*) {}
    void sitemap(QWidget*) {}
    void validation(QWidget*) {}

    // Opens the article about crawling sites that need a login; shows no popup.
    void authentication(QWidget* sender);

    // Builds the popup for `text`, sizes it by the size rule and shows it beside `sender`.
    void display(const std::string& text, QWidget* sender);
    // The frame with its origin kept and the size of the size rule for `text`.
    static QRectF resizeFrameForString(const QRectF& frame, const std::string& text);
    // The view's origin on the screen with the view's size; all zero without a view.
    static QRectF convertToScreen(const QWidget* view);

    void closePopover();
    void morehelp();

    // The address `authentication` opens.
    static std::string authenticationArticleUrl();

private:
    ModalThings& modal_;
    QPointer<QWidget> hintView_;
    QLabel* textField_ = nullptr;
    QPointer<QFrame> hintPopover_;
    std::optional<std::string> context_;
};

}  // namespace ui
