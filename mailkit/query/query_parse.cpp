// The query language's parser: recursive descent over the text itself, so that a regular
// expression's slashes and a pattern's brackets need no tokens of their own.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "mailkit/charset_convert.h"
#include "mailkit/query/query.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that end a bare word: space, quotes, parentheses and the first bytes of operators.
bool EndsWord(const char* at) {
    const char c = *at;
    if (c == '\0' || IsSpace(c) || strchr("()\"'=<>!&|", c) != nullptr)
        return true;
    // A `~` ends the word only as the start of `~=`, so `from~=x` splits after `from` while the
    // folder `~/mail` stays one word. at[1] can be read because `*at` is not the final NUL here.
    return c == '~' && at[1] == '=';
}

// Turns a byte offset into a column by counting the bytes that start a UTF-8 character and passing
// over continuation bytes (10xxxxxx). After a two-byte `é` at the start of the text, offset 2 is
// column 2, not 3.
size_t ColumnOf(const std::string& text, size_t offset) {
    size_t column = 1;
    for (size_t i = 0; i < offset && i < text.size(); i++) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            column++;
    }
    return column;
}

// A calendar time in the local zone; -1 when the fields name no such time.
int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime work out whether summer time applies on that date; 0 would read
    // a summer time as standard time.
    fields.tm_isdst = -1;
    // mktime rewrites its argument in place, so the request is copied first to have something to
    // compare with.
    struct tm asked = fields;
    time_t when = mktime(&fields);
    // mktime carries an out-of-range field over (February 30th into March): refused.
    if (fields.tm_year != asked.tm_year || fields.tm_mon != asked.tm_mon ||
        fields.tm_mday != asked.tm_mday || fields.tm_hour != asked.tm_hour ||
        fields.tm_min != asked.tm_min)
        return -1;
    return (int64_t)when;
}

// Reads exactly `count` digits and moves `p` past them. On failure `p` stays on the byte that is
// not a digit, which may be the final NUL, so the scan does not run past the end.
bool TakeDigits(const char*& p, int count, int* value) {
    *value = 0;
    for (int i = 0; i < count; i++, p++) {
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        *value = *value * 10 + (*p - '0');
    }
    return true;
}

// A time literal: a date (a day), a date and time of day to the minute or second, or a time
// back from `now` (`-7d`). The span [low, high) it names.
bool ParseTimeLiteral(const std::string& word, int64_t now, int64_t* low, int64_t* high) {
    const char* p = word.c_str();
    if (*p == '-') {
        char* end = nullptr;
        errno = 0;
        long long count = strtoll(p + 1, &end, 10);
        // strtoll would also accept spaces or a second sign after the `-`, hence the digit test on
        // p[1]. The unit is exactly one letter, and end[0] is tested before end[1] so that `-7`,
        // which has no unit, is not read past its NUL.
        if (end == p + 1 || errno != 0 || count < 0 || end[0] == '\0' || end[1] != '\0' ||
            !isdigit(static_cast<unsigned char>(p[1])))
            return false;
        int64_t unit = 0;
        switch (*end) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        case 'w':
            unit = 7 * 86400;
            break;
        default:
            return false;
        }
        // Half the range leaves room for the product and for taking it from a `now` of ordinary
        // size. For `-7d` the product is 7 * 86400, so `low` lies 604800 seconds before `now` and
        // the span is that single second.
        if (count > INT64_MAX / unit / 2)
            return false;
        *low = now - count * unit;
        *high = *low + 1;
        return true;
    }
    int year, month, day, hour = 0, minute = 0, second = 0;
    // The tests run left to right and stop at the first mismatch, so a word that ends early, such
    // as `2024-03`, fails at its NUL before anything beyond it is read.
    if (!TakeDigits(p, 4, &year) || *p++ != '-' || !TakeDigits(p, 2, &month) || *p++ != '-' ||
        !TakeDigits(p, 2, &day))
        return false;
    // The span follows the last field written: a day, a minute or a second. `2024-03-01T09:00`
    // therefore runs from 09:00:00 up to, but not including, 09:01:00.
    int64_t span = 86400;
    if (*p == 'T') {
        p++;
        if (!TakeDigits(p, 2, &hour) || *p++ != ':' || !TakeDigits(p, 2, &minute))
            return false;
        span = 60;
        if (*p == ':') {
            p++;
            if (!TakeDigits(p, 2, &second) || second > 59)
                return false;
            span = 1;
        }
    }
    // Text left over after the last field refuses the literal. The day is only held to 31 here;
    // one that the month lacks is found by LocalTime.
    if (*p != '\0' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
        return false;
    *low = LocalTime(year, month, day, hour, minute, second);
    if (*low == -1)
        return false;
    if (span == 86400) {
        // The next midnight, not 24 hours on: a day of a clock change is longer or shorter.
        struct tm next = {};
        next.tm_year = year - 1900;
        next.tm_mon = month - 1;
        // mktime carries the extra day over, so January 32nd becomes February 1st. LocalTime
        // cannot be used for this, as it refuses carried fields.
        next.tm_mday = day + 1;
        next.tm_isdst = -1;
        *high = (int64_t)mktime(&next);
    } else {
        *high = *low + span;
    }
    return true;
}

// Accepts -2147483648 to 4294967295, so a 32-bit value can be written as signed or unsigned. The
// sign comes before the base prefix: `-0x10` gives -16.
bool ParseInteger(const std::string& word, int64_t* value) {
    const char* p = word.c_str();
    bool negative = *p == '-';
    if (negative)
        p++;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // strtoull would itself skip spaces and take another sign, as in `--5`, so a digit must come
    // first. A letter that starts a decimal number passes this test, but strtoull stops at it and
    // the check of `*end` refuses the word.
    if (!isxdigit(static_cast<unsigned char>(*p)))
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long magnitude = strtoull(p, &end, base);
    if (*end != '\0' || errno != 0 || magnitude > 0xFFFFFFFFull ||
        (negative && magnitude > 0x80000000ull))
        return false;
    *value = negative ? -(int64_t)magnitude : (int64_t)magnitude;
    return true;
}

const char* OpText(QueryOp op) {
    switch (op) {
    case QueryOp::kEqual:
        return "==";
    case QueryOp::kNotEqual:
        return "!=";
    case QueryOp::kEqualNoCase:
        return "~=";
    case QueryOp::kRegex:
        return "=~";
    case QueryOp::kLess:
        return "<";
    case QueryOp::kLessEqual:
        return "<=";
    case QueryOp::kGreater:
        return ">";
    case QueryOp::kGreaterEqual:
        return ">=";
    case QueryOp::kHas:
        return "has";
    }
    return "?";
}

const char* TypeText(QueryType type) {
    switch (type) {
    case QueryType::kText:
        return "text";
    case QueryType::kTime:
        return "time";
    case QueryType::kInteger:
        return "integer";
    }
    return "?";
}

// Largest count of a bound (`{n,m}`) that an expression may hold: POSIX's least RE_DUP_MAX.
constexpr long kMaxBound = 255;

// Refuses what would make the expression engine build an automaton of unbounded size before
// a single value is matched: a quantifier right after another (`a++`, undefined in POSIX
// anyway), a bound above kMaxBound, and a bound on a group that holds a bound (sizes that
// multiply). False with the offset in `expression` and the reason.
bool CheckExtendedExpression(const std::string& expression, size_t* at, std::string* why) {
    // In `(a{2}){3}` the first bound sets the group's flag, `)` moves that flag to
    // lastGroupHadBound, and the second `{` is then refused.
    std::vector<bool> boundInside = {false}; // per open group, and the whole expression
    bool afterQuantifier = false;
    bool lastGroupHadBound = false; // the atom before is a group holding a bound
    for (size_t i = 0; i < expression.size(); i++) {
        const char c = expression[i];
        if (c == '*' || c == '+' || c == '?' || c == '{') {
            if (afterQuantifier) {
                *at = i;
                *why = "a quantifier follows another";
                return false;
            }
            if (c == '{') {
                const size_t end = expression.find('}', i);
                if (end == std::string::npos)
                    return true; // the engine says what is wrong
                const std::string counts = expression.substr(i + 1, end - i - 1);
                // Checks each count between commas by itself. An open bound such as `{2,}` has an
                // empty second part, which atol reads as 0.
                for (size_t from = 0; from <= counts.size();) {
                    size_t comma = counts.find(',', from);
                    if (comma == std::string::npos)
                        comma = counts.size();
                    // The length is tested first, so atol is given four characters at most and
                    // cannot overflow.
                    if (comma - from > 4 ||
                        atol(counts.substr(from, comma - from).c_str()) > kMaxBound) {
                        *at = i;
                        *why = "a bound above " + std::to_string(kMaxBound);
                        return false;
                    }
                    from = comma + 1;
                }
                if (lastGroupHadBound) {
                    *at = i;
                    *why = "a bound on a group that holds a bound";
                    return false;
                }
                boundInside.back() = true;
                // Leaves `i` on the `}`; the loop's own step then moves past it, and the counts
                // are not scanned as part of the expression.
                i = end;
            }
            afterQuantifier = true;
            lastGroupHadBound = false;
            continue;
        }
        // Any other character ends the run, so `a+b+` passes where `a++` does not.
        afterQuantifier = false;
        lastGroupHadBound = false;
        if (c == '\\') {
            // The escaped character is skipped, so `\{` opens no bound and `\(` no group.
            i++;
        } else if (c == '[') {
            // A bracket expression: a `]` first is itself; [:...:], [=...=], [. .] hold brackets.
            size_t j = i + 1;
            if (j < expression.size() && expression[j] == '^')
                j++;
            if (j < expression.size() && expression[j] == ']')
                j++;
            for (; j < expression.size() && expression[j] != ']'; j++) {
                if (expression[j] == '[' && j + 1 < expression.size() &&
                    strchr(":=.", expression[j + 1]) != nullptr) {
                    const size_t close =
                        expression.find(std::string(1, expression[j + 1]) + "]", j + 2);
                    if (close == std::string::npos)
                        break;
                    j = close + 1;
                }
            }
            // Everything inside the brackets is literal and has been stepped over: `[*+]+` holds
            // one quantifier, the last.
            i = j;
        } else if (c == '(') {
            boundInside.push_back(false);
        } else if (c == ')' && boundInside.size() > 1) {
            // The flag is handed on to the enclosing group, so `((a{2})){3}` is refused too. The
            // bottom entry is not popped even for a `)` without a partner, which keeps back()
            // valid.
            lastGroupHadBound = boundInside.back();
            boundInside.pop_back();
            if (lastGroupHadBound)
                boundInside.back() = true;
        }
    }
    return true;
}

// Each parsing method starts at fPos, moves it past what it reads, and returns a node, or null
// once Fail has recorded the error. Precedence comes from the order of calls: ParseOr asks
// ParseAnd for its operands and ParseAnd asks ParseUnary, so `a || b && c` groups as `a || (b &&
// c)`. The attributes read and the presence of folder tests are noted in fQuery along the way.
class Parser {
  public:
    Parser(const std::string& text, int64_t now, Query* query)
        : fText(text), fNow(now), fQuery(query) {}

    bool Parse(QueryError* error) {
        fError = error;
        SkipSpace();
        if (AtEnd())
            return Fail(fPos, "the query is empty");
        fQuery->root = ParseOr(0);
        if (!fQuery->root)
            return false;
        SkipSpace();
        // ParseOr stops at the first thing it cannot join, such as a stray `)` or a second
        // comparison with no operator before it, so a finished tree does not yet mean a valid
        // query.
        if (!AtEnd())
            return Fail(fPos, "expected `&&`, `||` or the end of the query");
        return true;
    }

  private:
    using Node = std::unique_ptr<QueryNode>;

    bool AtEnd() const { return fPos >= fText.size(); }
    // Gives NUL beyond the end. ParseQuery refuses a text that holds a NUL, so here it can only
    // mean the end.
    char Peek(size_t ahead = 0) const {
        return fPos + ahead < fText.size() ? fText[fPos + ahead] : '\0';
    }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(fText[fPos]))
            fPos++;
    }
    // Looks only at the token's own bytes, not at what follows, so a caller must try `<=` before
    // `<`. The cursor moves only on a match.
    bool Take(const char* token) {
        size_t length = strlen(token);
        if (fText.compare(fPos, length, token) != 0)
            return false;
        fPos += length;
        return true;
    }
    // Keeps the first error: a later call leaves the recorded column and message alone, so the
    // place closest to the mistake is what gets reported. The constant false lets a caller fail
    // and return in one statement.
    bool Fail(size_t offset, const std::string& message) {
        if (fError != nullptr && fError->message.empty()) {
            fError->column = ColumnOf(fText, offset);
            fError->message = message;
        }
        return false;
    }
    Node Failed(size_t offset, const std::string& message) {
        Fail(offset, message);
        return nullptr;
    }

    Node MakeNode(QueryNode::Kind kind, size_t offset) {
        auto node = std::make_unique<QueryNode>();
        node->kind = kind;
        node->column = ColumnOf(fText, offset);
        return node;
    }
    Node Join(QueryNode::Kind kind, Node left, Node right) {
        auto node = std::make_unique<QueryNode>();
        node->kind = kind;
        // Must be read before `left` is moved into the children, after which the pointer is null.
        node->column = left->column;
        node->children.push_back(std::move(left));
        node->children.push_back(std::move(right));
        return node;
    }

    Node ParseOr(int depth) {
        Node left = ParseAnd(depth);
        // Joins to the left: `a || b || c` becomes `(a || b) || c`. A null `left` skips the loop
        // and passes the failure up. `depth` is handed on unchanged, so the nesting limit counts
        // parentheses and `!`, not the length of a chain.
        while (left) {
            SkipSpace();
            if (!Take("||"))
                break;
            Node right = ParseAnd(depth);
            if (!right)
                return nullptr;
            left = Join(QueryNode::kOr, std::move(left), std::move(right));
        }
        return left;
    }

    Node ParseAnd(int depth) {
        Node left = ParseUnary(depth);
        while (left) {
            SkipSpace();
            if (!Take("&&"))
                break;
            Node right = ParseUnary(depth);
            if (!right)
                return nullptr;
            left = Join(QueryNode::kAnd, std::move(left), std::move(right));
        }
        return left;
    }

    Node ParseUnary(int depth) {
        SkipSpace();
        const size_t start = fPos;
        // Every `!` and `(` adds a level of recursion through this method, so testing here bounds
        // how deep those calls can go.
        if (depth >= kMaxQueryDepth)
            return Failed(start, "the query is nested more than " + std::to_string(kMaxQueryDepth) +
                                     " levels deep");
        // `!` covers only the unary part after it: `!a == 1 && b == 2` negates the first
        // comparison alone. A `!=` at this place is no negation; it falls through to ParsePrimary,
        // which reports that an attribute was expected.
        if (Peek() == '!' && Peek(1) != '=') {
            fPos++;
            Node inner = ParseUnary(depth + 1);
            if (!inner)
                return nullptr;
            Node node = MakeNode(QueryNode::kNot, start);
            node->children.push_back(std::move(inner));
            return node;
        }
        if (Peek() == '(') {
            fPos++;
            Node inner = ParseOr(depth + 1);
            if (!inner)
                return nullptr;
            SkipSpace();
            // An unclosed parenthesis is reported at the `(` itself; any other unexpected text is
            // reported where it stands.
            if (AtEnd())
                return Failed(start, "`(` is not closed");
            if (!Take(")"))
                return Failed(fPos, "expected `)`");
            return inner;
        }
        return ParsePrimary();
    }

    // A bare word at the cursor; empty when there is none.
    std::string TakeWord() {
        size_t start = fPos;
        while (!AtEnd() && !EndsWord(fText.c_str() + fPos))
            fPos++;
        return fText.substr(start, fPos - start);
    }

    // A value: a quoted string ('...' as written; "..." where \" is a quote), or a bare word.
    bool TakeValue(std::string* value, const char* what) {
        SkipSpace();
        const size_t start = fPos;
        const char quote = Peek();
        if (quote == '\'' || quote == '"') {
            fPos++;
            value->clear();
            while (!AtEnd() && fText[fPos] != quote) {
                if (quote == '"' && fText[fPos] == '\\' && Peek(1) == '"') {
                    *value += '"';
                    fPos += 2;
                    continue;
                }
                // The pair stays as two backslashes, so the pattern still holds an escape. Taking
                // both at once matters for `"a\\"`: otherwise the second backslash would join the
                // closing quote and the string would run on.
                if (quote == '"' && fText[fPos] == '\\' && Peek(1) == '\\') {
                    *value += "\\\\";
                    fPos += 2;
                    continue;
                }
                *value += fText[fPos++];
            }
            if (AtEnd())
                return Fail(start,
                            std::string("the string is not closed (expected ") + quote + ")");
            fPos++;
            return true;
        }
        *value = TakeWord();
        // Only a bare value has to be non-empty; a quoted `''` has already returned above with an
        // empty value.
        if (value->empty())
            return Fail(start, std::string("expected ") + what);
        return true;
    }

    // An expression between slashes, where \/ is a slash; `i` after it folds case.
    bool TakeRegex(std::string* value, bool* ignoreCase) {
        SkipSpace();
        const size_t start = fPos;
        *ignoreCase = false;
        if (Peek() != '/')
            return TakeValue(value, "an expression (/.../ or a string)");
        fPos++;
        value->clear();
        while (!AtEnd() && fText[fPos] != '/') {
            // The slash needs its escape only to get past this loop, so the backslash is dropped.
            // Brackets are not treated specially: a slash in `[/]` ends the expression unless it
            // is escaped.
            if (fText[fPos] == '\\' && Peek(1) == '/') {
                *value += '/';
                fPos += 2;
                continue;
            }
            // Copies the backslash here and the character after it below, as a pair. In `/a\\/`
            // the second backslash is thus used up and the slash closes the expression.
            if (fText[fPos] == '\\' && Peek(1) != '\0') {
                *value += fText[fPos++];
            }
            *value += fText[fPos++];
        }
        if (AtEnd())
            return Fail(start, "the expression is not closed (expected /)");
        fPos++;
        // The `i` counts only when the word ends after it, so `/x/i&&` folds case, while in
        // `/x/in` the letters stay unread and are reported as unexpected text.
        if (Peek() == 'i' && EndsWord(fText.c_str() + fPos + 1)) {
            *ignoreCase = true;
            fPos++;
        }
        return true;
    }

    Node ParsePrimary() {
        const size_t start = fPos;
        std::string word = TakeWord();
        if (word.empty())
            return Failed(start, AtEnd()
                                     ? "the query ends where a comparison was expected"
                                     : "expected an attribute, `exists(...)`, `in`, `!` or `(`");
        // `in` and `exists` are recognised before attribute names are looked up, so an attribute
        // with either name could not be queried in its short form.
        if (word == "in") {
            Node node = MakeNode(QueryNode::kIn, start);
            std::string folder;
            if (!TakeValue(&folder, "a folder"))
                return nullptr;
            // The folder is resolved once, here, so that matching only compares strings. A link or
            // $HOME that changes later does not alter a query already parsed.
            node->text = CanonicalFolder(folder);
            fQuery->hasFolderTests = true;
            return node;
        }
        if (word == "exists") {
            SkipSpace();
            if (!Take("("))
                return Failed(fPos, "expected `(` after exists");
            SkipSpace();
            const size_t nameAt = fPos;
            std::string name = TakeWord();
            Node node = MakeNode(QueryNode::kExists, start);
            if ((node->attribute = FindAttribute(name, nameAt)) < 0)
                return nullptr;
            // The index is not negative here, since FindAttribute's -1 has returned above;
            // shifting by it would be undefined.
            fQuery->attributes |= 1u << node->attribute;
            SkipSpace();
            if (!Take(")"))
                return Failed(fPos, "expected `)`");
            return node;
        }
        Node node = MakeNode(QueryNode::kCompare, start);
        if ((node->attribute = FindAttribute(word, start)) < 0)
            return nullptr;
        SkipSpace();
        const size_t opAt = fPos;
        // The two-character operators come before `<` and `>`. Were `<` tried first, `<=` would be
        // taken as `<` and its `=` left at the start of the value.
        if (Take("==")) {
            node->op = QueryOp::kEqual;
        } else if (Take("!=")) {
            node->op = QueryOp::kNotEqual;
        } else if (Take("~=")) {
            node->op = QueryOp::kEqualNoCase;
        } else if (Take("=~")) {
            node->op = QueryOp::kRegex;
        } else if (Take("<=")) {
            node->op = QueryOp::kLessEqual;
        } else if (Take(">=")) {
            node->op = QueryOp::kGreaterEqual;
        } else if (Take("<")) {
            node->op = QueryOp::kLess;
        } else if (Take(">")) {
            node->op = QueryOp::kGreater;
        } else if (fText.compare(fPos, 3, "has") == 0 && EndsWord(fText.c_str() + fPos + 3)) {
            // Unlike the signs, `has` must end as a word: `has 4` is an operator with its number,
            // while `has4` is not recognised.
            fPos += 3;
            node->op = QueryOp::kHas;
        } else {
            return Failed(opAt,
                          "expected an operator (==, !=, ~=, =~, <, <=, >, >=, has) after " + word);
        }
        const QueryAttribute& attribute = kQueryAttributes[node->attribute];
        // Checked before the value is read, so that a wrong pairing is reported at the operator
        // and not as a malformed value. MatchCompare relies on this check having been made.
        if (!Applies(attribute.type, node->op))
            return Failed(opAt, std::string("`") + OpText(node->op) + "` does not apply to " +
                                    attribute.name + ", a " + TypeText(attribute.type) +
                                    " attribute");
        SkipSpace();
        const size_t valueAt = fPos;
        if (!ParseOperand(node.get(), valueAt))
            return nullptr;
        // Added only once the operand is valid. Several comparisons of one attribute set the same
        // bit.
        fQuery->attributes |= 1u << node->attribute;
        return node;
    }

    static bool Applies(QueryType type, QueryOp op) {
        switch (type) {
        case QueryType::kText:
            return op == QueryOp::kEqual || op == QueryOp::kNotEqual ||
                   op == QueryOp::kEqualNoCase || op == QueryOp::kRegex;
        case QueryType::kTime:
            return op != QueryOp::kEqualNoCase && op != QueryOp::kRegex && op != QueryOp::kHas;
        case QueryType::kInteger:
            return op != QueryOp::kEqualNoCase && op != QueryOp::kRegex;
        }
        return false;
    }

    // Fills in what MatchCompare reads for the attribute's type: the matcher for a text, `low` and
    // `high` for a time, `low` alone for an integer. `valueAt` is the value's start, kept because
    // the cursor has moved on by the time an error is found.
    bool ParseOperand(QueryNode* node, size_t valueAt) {
        const QueryAttribute& attribute = kQueryAttributes[node->attribute];
        std::string value;
        switch (attribute.type) {
        case QueryType::kText: {
            node->matcher = std::make_unique<PatternMatcher>();
            bool compiled;
            if (node->op == QueryOp::kRegex) {
                bool ignoreCase = false;
                if (!TakeRegex(&value, &ignoreCase))
                    return false;
                size_t at = 0;
                std::string why;
                // Must come before SetPattern, because compiling is the step whose size this check
                // limits. The byte reported counts within the extracted expression, where `\/` has
                // already become `/`, so it can differ from the position in the query.
                if (!CheckExtendedExpression(value, &at, &why))
                    return Fail(valueAt, "the expression is refused: " + why + " (at its byte " +
                                             std::to_string(at + 1) + ")");
                compiled =
                    node->matcher->SetPattern(value.c_str(), PatternMatcher::kExtended, ignoreCase);
            } else {
                if (!TakeValue(&value, "a pattern"))
                    return false;
                compiled = node->matcher->SetPattern(value.c_str(),
                                                     node->op == QueryOp::kEqualNoCase
                                                         ? PatternMatcher::kWildcardAsciiCase
                                                         : PatternMatcher::kWildcard);
            }
            if (memchr(value.data(), '\0', value.size()) != nullptr)
                return Fail(valueAt, "a pattern cannot hold a NUL byte");
            if (!compiled)
                return Fail(valueAt, "the pattern does not compile: " + node->matcher->Error());
            node->text = value;
            return true;
        }
        case QueryType::kTime:
            if (!TakeValue(&value, "a time (2024-03-01, 2024-03-01T09:00 or -7d)"))
                return false;
            if (!ParseTimeLiteral(value, fNow, &node->low, &node->high))
                return Fail(valueAt, "\"" + value +
                                         "\" is not a time (2024-03-01, 2024-03-01T09:00, "
                                         "2024-03-01T09:00:30, or back from now: -7d, -12h, "
                                         "-30m, -2w)");
            node->text = value;
            return true;
        case QueryType::kInteger:
            if (!TakeValue(&value, "a number"))
                return false;
            if (!ParseInteger(value, &node->low))
                return Fail(valueAt, "\"" + value +
                                         "\" is not a 32-bit number (decimal, or hexadecimal "
                                         "after 0x)");
            node->text = value;
            return true;
        }
        return false;
    }

    int FindAttribute(const std::string& name, size_t at) {
        // The comma operator throws away Fail's false and returns -1. Returned as an int, false
        // would be 0, which is the valid index of kAttrWhen.
        if (name.empty())
            return Fail(at, "expected an attribute name"), -1;
        int index = FindQueryAttribute(name);
        // The message lists the short names from the table itself, so a new attribute appears in
        // it without a change here. The -1 is then passed on to the caller.
        if (index < 0) {
            std::string known;
            for (const QueryAttribute& attribute : kQueryAttributes)
                known += std::string(known.empty() ? "" : ", ") + attribute.shortName;
            Fail(at, "unknown attribute \"" + name + "\" (known: " + known + ")");
        }
        return index;
    }

    // A reference, not a copy: the text given to the constructor must outlive the parser.
    const std::string& fText;
    // One fixed moment for the whole query, so that two relative times in it count back from the
    // same point.
    const int64_t fNow;
    Query* fQuery;
    QueryError* fError = nullptr;
    // The cursor, a byte offset that must stay at or below fText.size(); Take's compare would
    // throw beyond that. Columns are worked out from it only when a node or an error needs one.
    size_t fPos = 0;
};

} // namespace

status_t ParseQuery(const std::string& text, int64_t now, Query* query, QueryError* error) {
    *query = Query();
    // Takes the error when the caller passes null, so the code below can fill in `failure` without
    // testing for it.
    QueryError scratch;
    QueryError& failure = error != nullptr ? *error : scratch;
    failure = QueryError();
    if (text.size() > kMaxQueryLength) {
        failure.column = ColumnOf(text, kMaxQueryLength);
        failure.message = "the query is longer than " + std::to_string(kMaxQueryLength) + " bytes";
        return B_BAD_VALUE;
    }
    // Runs before the parser, so that ColumnOf counts whole characters there. The valid prefix's
    // length is also the offset of the first bad byte, and so gives the error its column.
    const size_t utf8 = mailkit::Utf8PrefixLength(text.data(), text.size());
    if (utf8 != text.size()) {
        failure.column = ColumnOf(text, utf8);
        failure.message = "the query is not UTF-8 text";
        return B_BAD_VALUE;
    }
    // The parser takes a NUL for the end of the text, and the patterns are handed on as C strings,
    // so one inside the query would cut it short unnoticed.
    if (memchr(text.data(), '\0', text.size()) != nullptr) {
        failure.column = ColumnOf(
            text, (size_t)((const char*)memchr(text.data(), '\0', text.size()) - text.data()));
        failure.message = "the query holds a NUL byte";
        return B_BAD_VALUE;
    }
    Parser parser(text, now, query);
    // The parser writes attribute bits and the folder flag into `query` as it goes, so after a
    // failure the query is reset and the caller is not left with a half-filled one.
    if (!parser.Parse(&failure)) {
        *query = Query();
        return B_BAD_VALUE;
    }
    return B_OK;
}
