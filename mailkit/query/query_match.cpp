// A query matched against one message's values: what a scan and `watch` decide, and what the
// SQL of query_sql.cpp must decide alike.
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "mailkit/chain/chain_paths.h"
#include "mailkit/query/query.h"

namespace {

// Expects a node that the parser has built: a text node holds a compiled matcher, and the operator
// is one that Applies accepts for the attribute's type. The default cases answer false for any
// other pair.
bool MatchCompare(const QueryNode& node, const QueryValue& value) {
    // A message without the attribute matches no comparison.
    if (!value.present)
        return false;
    const QueryType type = kQueryAttributes[node.attribute].type;
    if (type == QueryType::kText) {
        // The pattern's kind was fixed when it was compiled, so `==`, `~=` and `=~` share this
        // call and only `!=` turns the answer round.
        const bool matched = node.matcher->MatchUtf8(value.text.c_str(), value.text.size());
        return node.op == QueryOp::kNotEqual ? !matched : matched;
    }
    const int64_t number = value.number;
    if (type == QueryType::kTime) {
        // Each operator picks the edge that keeps the literal's span whole. With a day as the
        // literal, `<=` takes in that day to its last second and `>` begins at `high`, the next
        // midnight.
        switch (node.op) {
        case QueryOp::kEqual:
            return number >= node.low && number < node.high;
        case QueryOp::kNotEqual:
            return number < node.low || number >= node.high;
        case QueryOp::kLess:
            return number < node.low;
        case QueryOp::kLessEqual:
            return number < node.high;
        case QueryOp::kGreater:
            return number >= node.high;
        case QueryOp::kGreaterEqual:
            return number >= node.low;
        default:
            return false;
        }
    }
    switch (node.op) {
    case QueryOp::kEqual:
        return number == node.low;
    case QueryOp::kNotEqual:
        return number != node.low;
    case QueryOp::kLess:
        return number < node.low;
    case QueryOp::kLessEqual:
        return number <= node.low;
    case QueryOp::kGreater:
        return number > node.low;
    case QueryOp::kGreaterEqual:
        return number >= node.low;
    case QueryOp::kHas:
        // With `low` 6, a value of 7 matches (7 & 6 is 6) and 5 does not (5 & 6 is 4).
        return (number & node.low) == node.low;
    default:
        return false;
    }
}

bool MatchNode(const QueryNode& node, const std::string& folder, const MailRecord& record) {
    switch (node.kind) {
    case QueryNode::kAnd:
        return MatchNode(*node.children[0], folder, record) &&
               MatchNode(*node.children[1], folder, record);
    case QueryNode::kOr:
        return MatchNode(*node.children[0], folder, record) ||
               MatchNode(*node.children[1], folder, record);
    case QueryNode::kNot:
        // Negation takes in messages without the attribute: `!(from == x)` is true for them, while
        // `from != x` is false.
        return !MatchNode(*node.children[0], folder, record);
    case QueryNode::kExists:
        return record.values[node.attribute].present;
    case QueryNode::kIn:
        return IsInFolder(folder, node.text);
    case QueryNode::kCompare:
        return MatchCompare(node, record.values[node.attribute]);
    }
    return false;
}

// `path` without `.` and `..` steps, repeated and trailing slashes.
std::string Normalized(const std::string& path) {
    std::vector<std::string> steps;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        std::string step = path.substr(at, slash - at);
        // A `..` at the root has nothing to remove and is dropped: `/../a/./b/../c` gives `/a/c`.
        if (step == "..") {
            if (!steps.empty())
                steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        at = slash + 1;
    }
    std::string result;
    for (const std::string& step : steps)
        result += "/" + step;
    return result.empty() ? "/" : result;
}

} // namespace

bool MatchQuery(const Query& query, const std::string& folder, const MailRecord& record) {
    // A query without a tree, as ParseQuery leaves it after an error, matches nothing.
    return query.root && MatchNode(*query.root, folder, record);
}

bool IsInFolder(const std::string& path, const std::string& folder) {
    if (folder == "/")
        return true;
    // The byte after the prefix must end a step: `/mail/inbox` begins with `/mail/in`, but its
    // next byte is `b`, so it is not under that folder.
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string CanonicalFolder(const std::string& path) {
    std::string absolute;
    if (path == "~" || path.rfind("~/", 0) == 0) {
        absolute = ExpandMailPath(path);
    } else if (!path.empty() && path[0] == '/') {
        absolute = path;
    } else {
        char here[PATH_MAX];
        absolute = std::string(getcwd(here, sizeof here) != nullptr ? here : "/") + "/" + path;
    }
    char resolved[PATH_MAX];
    // realpath fails for a folder that does not exist; the path is then tidied as text alone,
    // without following links.
    if (realpath(absolute.c_str(), resolved) != nullptr)
        return resolved;
    return Normalized(absolute);
}
