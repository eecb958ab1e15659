/*
 * Builds the body of the query page as one HTML string. QueryBody parses the text, writes the form
 * with that text still in its box, and hands a query that parsed to ResultHtml. That function
 * brings the index up to date through OpenIndex, selects the matching rows, sorts them newest
 * first and cuts them to the limit before it writes the table. Failures become error paragraphs in
 * the page, below the form, so the caller gets a body to show in each case.
 */
#include "hosts/mailprefs/web/query_page.h"

#include <memory>
#include <vector>

#include "hosts/mailprefs/web/html_text.h"
#include "mailkit/query/folder_walk.h"
#include "mailkit/query/index_folders.h"
#include "mailkit/query/mail_index.h"
#include "mailkit/query/query.h"

namespace {

// An absent value still gives a cell, an empty one, so that the later columns stay under their
// headings.
std::string Cell(const QueryValue& value) {
    return "<td>" + HtmlEscape(value.present ? value.text : "") + "</td>";
}

std::string Error(const std::string& text) {
    return "<p class=\"error\" role=\"alert\">" + HtmlEscape(text) + "</p>\n";
}

// The index of the indexed folders, opened (made when missing, made anew when the file is no
// index) and brought up to date, as `mailquery` answers from it.
status_t OpenIndex(std::unique_ptr<MailIndex>* index, std::vector<std::string>* problems,
                   std::string* error) {
    std::vector<std::string> roots;
    for (const IndexedFolder& folder : ListIndexedFolders(problems))
        roots.push_back(folder.path);
    return MailIndex::OpenRepairing(MailIndexPath(), roots, DefaultReadThreads(), true, index,
                                    error);
}

// Folder problems do not stop the query: they are shown above whatever follows, be it the table or
// the index error.
std::string ResultHtml(const Query& query, size_t limit) {
    std::unique_ptr<MailIndex> index;
    std::vector<std::string> problems;
    std::string error;
    std::string html;
    status_t status = OpenIndex(&index, &problems, &error);
    for (const std::string& problem : problems)
        html += Error(problem + " (its folders are not indexed)");
    std::vector<QueryResultRow> rows;
    size_t count = 0;
    // One status carries both steps: Select runs only on an index that opened, and the check below
    // reports whichever of the two failed, with its text in `error`.
    if (status == B_OK)
        status = index->Select(query, {}, false, &rows, &count, &error);
    if (status != B_OK)
        return html + Error("The index cannot be read: " + error + ".");
    // Taken before the cut, so the page tells the number of all matches: 250 rows with a limit of
    // 200 read "250 messages, the newest 200 shown".
    count = rows.size();
    // The sort has to come before the cut, or the rows dropped would not be the oldest ones.
    SortResults(&rows, ResultOrder::kWhenDescending);
    if (rows.size() > limit)
        rows.resize(limit);
    html += "<p class=\"query-count\" role=\"status\">" + std::to_string(count) +
            (count == 1 ? " message" : " messages") +
            (count > rows.size() ? ", the newest " + std::to_string(rows.size()) + " shown" : "") +
            ".</p>\n";
    if (rows.empty())
        return html;
    html += "<div class=\"query-result\"><table>\n<thead><tr><th>Date</th><th>From</th>"
            "<th>Subject</th><th>Status</th><th>Folder</th></tr></thead>\n<tbody>\n";
    for (const QueryResultRow& row : rows)
        html += "<tr><td>" + HtmlEscape(ShownQueryDate(row.when)) + "</td>" + Cell(row.from) +
                Cell(row.subject) + Cell(row.status) + "<td>" + HtmlEscape(row.folder) +
                "</td></tr>\n";
    return html + "</tbody></table></div>\n";
}

} // namespace

std::string QueryBody(const std::string& text, int64_t now, size_t limit, bool* answered) {
    Query query;
    QueryError error;
    // Empty text never reaches the parser. It counts as not parsed, so an untouched form gets no
    // data-refresh.
    const bool parsed = !text.empty() && ParseQuery(text, now, &query, &error) == B_OK;
    *answered = parsed;
    // A result is kept current: the page's script reloads it every data-refresh seconds, but
    // not while the box has the focus or holds what was not sent yet.
    std::string html =
        "<h1>Find messages</h1>\n<p><a href=\"./\">Mail chains</a></p>\n"
        "<form method=\"get\" action=\"query\" class=\"query-form\"" +
        (parsed ? " data-refresh=\"" + std::to_string(kQueryRefreshSeconds) + "\"" : "") +
        ">\n<label for=\"query\">Query</label>\n"
        "<input type=\"search\" id=\"query\" name=\"query\" value=\"" +
        HtmlEscape(text) +
        "\" placeholder=\"subject ~= '*invoice*' &amp;&amp; when &gt; -7d\">\n"
        "<button type=\"submit\">Find</button>\n</form>\n";
    if (text.empty())
        return html;
    // Empty text has returned by now, so `error` was filled by the parser.
    if (!parsed)
        return html +
               Error("Bad query, column " + std::to_string(error.column) + ": " + error.message);
    return html + ResultHtml(query, limit);
}
