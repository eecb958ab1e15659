// A query compiled to SQL for the index: one condition over the table `messages` (as `m`),
// its parameters in order, and the pattern matchers that it calls. This is the only place
// where the language meets SQL; the condition is plain SQL but for one function,
// mail_match(N, value), which the engine must provide: 1 when matchers[N] matches the value,
// 0 when not, NULL for no value. A wildcard's longest piece is looked for first with `LIKE`,
// as a filter before mail_match: it must match ASCII letters in either case (SQLite's
// does; another engine's case-insensitive form, such as ILIKE, would take its place). A comparison
// on a missing attribute is NULL, which the WHERE of the result takes as false; under a `!` every
// comparison is made two-valued (the attribute IS NOT NULL first), so that `!` matches messages
// that lack it, as the language says. Outside a `!`, the comparisons stay bare, so that an index
// can serve them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mailkit/query/query.h"

struct SqlParameter {
    bool isText = false;
    int64_t number = 0;
    std::string text;
};

struct SqlCondition {
    std::string where;
    std::vector<SqlParameter> parameters; // for the ?s of `where`, in order
    std::vector<const PatternMatcher*> matchers;
};

// The ids of the index's folders that are `folder` or lie under it.
using FolderIdLookup = std::function<std::vector<int64_t>(const std::string& folder)>;

// The condition of `query` (which must outlive it: the matchers are its own).
SqlCondition CompileQuerySql(const Query& query, const FolderIdLookup& folders);
