// Text put into the pages of `mailprefs serve`: every text that comes from a chain file, a
// panel or the user passes through HtmlEscape, so that it shows as text and never as markup.
#pragma once

#include <string>

// `text` with & < > " ' as character references: safe in element content and in quoted
// attribute values.
std::string HtmlEscape(const std::string& text);

// `text` percent-encoded for a URL's query value (unreserved characters stay as they are).
std::string QueryEncode(const std::string& text);

// The pages' links and form actions are relative ("panel?id=1", "./"): every page is served
// one level under the guard's path (see HttpGuard::Path), so they stay under it.

// A whole page: the document head with the served style sheet and script, a style element
// carrying `nonce` with the page's own `css` (the views' frames), and `body`. With
// `refreshSeconds` and no script, the browser loads the page again that often (a refresh in
// <noscript>); with script, the page's own script refreshes it (page_assets.h).
std::string PageHtml(const std::string& title, const std::string& nonce, const std::string& css,
                     const std::string& body, int refreshSeconds = 0);
