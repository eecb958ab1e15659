// The query language's parser on any text: a query either parses or names a column within the
// text; a parsed one matches a record made from the same bytes and compiles to SQL whose
// placeholders its parameters fill.
#include <algorithm>
#include <cstdint>
#include <string>

#include "mailkit/query/query.h"
#include "mailkit/query/query_sql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Query query;
    QueryError error;
    if (ParseQuery(text, 1709283600, &query, &error) != B_OK) {
        // The column of an error lies within the text, or just past its end.
        if (error.column < 1 || error.column > text.size() + 1 || error.message.empty())
            __builtin_trap();
        return 0;
    }
    MailRecord record;
    for (int i = 0; i < kQueryAttributeCount; i++) {
        record.values[i].present = (size % (i + 2)) != 0;
        record.values[i].text = text.substr(0, std::min<size_t>(text.size(), 64));
        record.values[i].number = (int64_t)size * 1000 - 500;
    }
    MatchQuery(query, "/mail/in", record);
    SqlCondition condition = CompileQuerySql(query, [](const std::string&) {
        return std::vector<int64_t>{1, 2};
    });
    if ((size_t)std::count(condition.where.begin(), condition.where.end(), '?') !=
        condition.parameters.size())
        __builtin_trap();
    return 0;
}
