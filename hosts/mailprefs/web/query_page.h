// The query page of `mailprefs serve`: a query box and the messages that match it, read from
// the mail index (mailkit/query), which it brings up to date first. It changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How often the page with a result asks for it again, in seconds.
constexpr int kQueryRefreshSeconds = 3;
// The most rows the page shows of a result.
constexpr size_t kQueryRowLimit = 200;

// The page's body for the query `text` (none yet when empty): the form, and the result as a
// table of at most `limit` rows with the number of all matches, or the parser's error with
// its column. `now` is the time relative dates count back from. `answered` tells whether the
// body holds a result (which the page keeps current: its form's data-refresh, for the page's
// script, and a <noscript> refresh that the caller asks PageHtml for).
std::string QueryBody(const std::string& text, int64_t now, size_t limit, bool* answered);
