/*
 * Writes rows that are already sorted and cut to length, as bare paths, JSON or an aligned table.
 * ShownAttributes tells the caller beforehand which attributes the chosen format needs, and
 * PrintResult then reads them from the rows, so the two must change together. Paths go out byte
 * for byte, while JSON strings and table cells are escaped first. Write errors are not reported
 * here; the caller checks the stream afterwards.
 */
#include "tools/mailquery/result_output.h"

#include <algorithm>
#include <string>

#include "mailkit/query/mail_record.h"
#include "platform/support/json_text.h"
#include "platform/support/printable_text.h"

namespace {

// ISO 8601 with the zone's offset, for JSON.
std::string IsoDate(const QueryValue& when) {
    // strftime's zone is +hhmm; ISO 8601 writes +hh:mm.
    std::string iso = LocalQueryDate(when, "%Y-%m-%dT%H:%M:%S%z");
    // Turns "+0200" at the end into "+02:00". The size test keeps the unsigned subtraction from
    // wrapping on a very short text.
    if (iso.size() > 2)
        iso = iso.substr(0, iso.size() - 2) + ":" + iso.substr(iso.size() - 2);
    return iso;
}

std::string Text(const QueryValue& value) {
    return value.present ? value.text : "";
}

// Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte "é"
// counts as one.
size_t Width(const std::string& text) {
    size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// A JSON string; bytes that are not UTF-8 (a file name can hold any) read as Windows-1252,
// as the query's matcher reads them, and DEL escaped with the controls.
std::string Json(const std::string& raw) {
    return JsonString(raw, {.nonUtf8 = JsonStringRules::NonUtf8::kWindows1252,
                            .shortBackspaceAndFormFeed = false,
                            .escapeDelete = true});
}

// A missing attribute becomes a bare null, which a reader can tell from one that is present but
// empty ("").
std::string JsonValue(const QueryValue& value) {
    return value.present ? Json(value.text) : "null";
}

} // namespace

AttributeMask ShownAttributes(OutputFormat format) {
    if (format == OutputFormat::kPaths)
        return 0;
    return 1u << kAttrWhen | 1u << kAttrFrom | 1u << kAttrSubject | 1u << kAttrStatus;
}

void PrintResult(FILE* out, const std::vector<QueryResultRow>& rows, OutputFormat format,
                 bool nulEnds) {
    switch (format) {
    case OutputFormat::kPaths:
        for (const QueryResultRow& row : rows) {
            const std::string path = row.Path();
            fwrite(path.data(), 1, path.size(), out);
            fputc(nulEnds ? '\0' : '\n', out);
        }
        return;
    case OutputFormat::kJson:
        fputs("[", out);
        for (size_t i = 0; i < rows.size(); i++) {
            const QueryResultRow& row = rows[i];
            // The comma goes before each object but the first, so none trails the last. The
            // temporary strings behind c_str() live until the call ends.
            fprintf(
                out,
                "%s\n{\"path\": %s, \"from\": %s, \"subject\": %s, \"date\": %s, \"status\": %s}",
                i == 0 ? "" : ",", Json(row.Path()).c_str(), JsonValue(row.from).c_str(),
                JsonValue(row.subject).c_str(),
                row.when.present ? Json(IsoDate(row.when)).c_str() : "null",
                JsonValue(row.status).c_str());
        }
        fputs(rows.empty() ? "]\n" : "\n]\n", out);
        return;
    case OutputFormat::kTable: {
        struct Line {
            std::string cells[5];
        };
        std::vector<Line> lines;
        // The headings are a line like the others, so a column is never narrower than its title.
        lines.push_back({{"DATE", "STATUS", "FROM", "SUBJECT", "PATH"}});
        for (const QueryResultRow& row : rows)
            lines.push_back({{ShownQueryDate(row.when), PrintableText(Text(row.status)),
                              PrintableText(Text(row.from)), PrintableText(Text(row.subject)),
                              PrintableText(row.Path())}});
        size_t widths[5] = {};
        for (const Line& line : lines) {
            // Only the first four columns are measured; the path comes last and needs no padding.
            for (int i = 0; i < 4; i++)
                widths[i] = std::max(widths[i], Width(line.cells[i]));
        }
        for (const Line& line : lines) {
            std::string text;
            for (int i = 0; i < 5; i++) {
                text += line.cells[i];
                // Pads to the widest cell plus a gap of two: in a column 6 wide, a cell of 3 gets
                // 5 spaces. No cell exceeds its column's width, so the subtraction cannot wrap.
                if (i < 4)
                    text += std::string(widths[i] - Width(line.cells[i]) + 2, ' ');
            }
            fprintf(out, "%s\n", text.c_str());
        }
        return;
    }
    }
}
