// A parsed query over the mail attributes (the language is in docs/queries.md): a tree of
// comparisons joined by `&&`, `||` and `!`. Parsing checks everything that can be checked
// before a message is seen: attribute names and types, dates, numbers, and that every pattern
// compiles. The same tree is matched against a message's values (a scan, `watch`) and
// compiled to SQL for the index (query_sql.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailkit/pattern_matcher.h"
#include "mailkit/query/mail_record.h"
#include "platform/support/status.h"

enum class QueryOp {
    kEqual,       // ==  text: wildcard pattern; time: within the span; integer: equal
    kNotEqual,    // !=  the opposite, for a message that has the attribute
    kEqualNoCase, // ~=  wildcard pattern, ASCII letters of either case
    kRegex,       // =~  extended expression, found anywhere in the value
    kLess,
    kLessEqual,
    kGreater,
    kGreaterEqual,
    kHas, // integer: every bit of the number is set
};

struct QueryNode {
    enum Kind { kAnd, kOr, kNot, kCompare, kExists, kIn };
    Kind kind = kCompare;
    std::vector<std::unique_ptr<QueryNode>> children; // two for kAnd and kOr, one for kNot

    int attribute = -1; // kCompare, kExists: an index into kQueryAttributes
    QueryOp op = QueryOp::kEqual;
    std::string text; // the pattern or expression as written; kIn: the folder, absolute
    // A time compared with: the span [low, high) in seconds that the literal names (a day, a
    // minute, a second). An integer: `low`.
    int64_t low = 0;
    int64_t high = 0;
    std::unique_ptr<PatternMatcher> matcher; // text comparisons
    size_t column = 0;                       // where the node starts in the query, from 1
};

struct QueryError {
    size_t column = 0; // the character of the query, from 1, where it went wrong
    std::string message;
};

struct Query {
    std::unique_ptr<QueryNode> root;
    // The attributes that the query reads.
    AttributeMask attributes = 0;
    bool hasFolderTests = false; // it holds `in FOLDER`
};

// The longest query text and the deepest nesting of parentheses and `!` that are taken.
constexpr size_t kMaxQueryLength = 65536;
constexpr int kMaxQueryDepth = 200;

// Parses `text`. Relative times (`-7d`) count back from `now`; dates and times of day are in
// the local time zone. Folders of `in` are made absolute as mail paths are (`~` is $HOME) and
// resolved through symbolic links where they exist. B_BAD_VALUE with `error` set when the
// query is not valid.
status_t ParseQuery(const std::string& text, int64_t now, Query* query, QueryError* error);

// Whether a message in the folder `folder` (absolute) with the values of `record` is in the
// result. Only the attributes of query.attributes need to have been read.
bool MatchQuery(const Query& query, const std::string& folder, const MailRecord& record);

// Whether `path` is `folder` or lies under it; both absolute, without trailing slashes.
bool IsInFolder(const std::string& path, const std::string& folder);

// `path` made absolute (`~` and `~/...` start at $HOME, a relative path at the current
// folder), without `.`, `..` and trailing slashes, and resolved through symbolic links where
// it exists.
std::string CanonicalFolder(const std::string& path);
