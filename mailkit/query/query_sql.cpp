#include "mailkit/query/query_sql.h"

namespace {

class Compiler {
  public:
    Compiler(SqlCondition* out, const FolderIdLookup& folders) : fOut(out), fFolders(folders) {}

    void Node(const QueryNode& node) {
        std::string& sql = fOut->where;
        switch (node.kind) {
        case QueryNode::kAnd:
        case QueryNode::kOr:
            sql += "(";
            Node(*node.children[0]);
            sql += node.kind == QueryNode::kAnd ? " AND " : " OR ";
            Node(*node.children[1]);
            sql += ")";
            return;
        case QueryNode::kNot:
            sql += "(NOT ";
            fNegated++;
            Node(*node.children[0]);
            fNegated--;
            sql += ")";
            return;
        case QueryNode::kExists:
            sql += std::string("(m.") + Column(node) + " IS NOT NULL)";
            return;
        case QueryNode::kIn: {
            std::vector<int64_t> ids = fFolders(node.text);
            if (ids.empty()) {
                sql += "(1 = 0)";
                return;
            }
            sql += "(m.folder IN (";
            for (size_t i = 0; i < ids.size(); i++)
                sql += (i == 0 ? "" : ", ") + std::to_string(ids[i]);
            sql += "))";
            return;
        }
        case QueryNode::kCompare:
            Compare(node);
            return;
        }
    }

  private:
    static const char* Column(const QueryNode& node) {
        return kQueryAttributes[node.attribute].column;
    }

    void Number(int64_t value) {
        fOut->where += "?";
        SqlParameter parameter;
        parameter.number = value;
        fOut->parameters.push_back(parameter);
    }
    void Text(const std::string& value) {
        fOut->where += "?";
        SqlParameter parameter;
        parameter.isText = true;
        parameter.text = value;
        fOut->parameters.push_back(parameter);
    }
    // `column OP value` for a number.
    void NumberTerm(const std::string& column, const char* op, int64_t value) {
        fOut->where += column + " " + op + " ";
        Number(value);
    }

    // The smallest text above every text that starts with `prefix`, for a range that an index
    // can serve; false when there is none (a prefix of 0xFF bytes only).
    static bool PrefixEnd(std::string prefix, std::string* end) {
        while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF)
            prefix.pop_back();
        if (prefix.empty())
            return false;
        prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
        *end = prefix;
        return true;
    }

    void Compare(const QueryNode& node) {
        const std::string column = std::string("m.") + Column(node);
        std::string& sql = fOut->where;
        sql += "(";
        if (fNegated > 0)
            sql += column + " IS NOT NULL AND ";
        const QueryType type = kQueryAttributes[node.attribute].type;
        if (type == QueryType::kText) {
            TextCompare(node, column);
        } else if (type == QueryType::kTime) {
            switch (node.op) {
            case QueryOp::kEqual:
                NumberTerm(column, ">=", node.low);
                sql += " AND ";
                NumberTerm(column, "<", node.high);
                break;
            case QueryOp::kNotEqual:
                sql += "(";
                NumberTerm(column, "<", node.low);
                sql += " OR ";
                NumberTerm(column, ">=", node.high);
                sql += ")";
                break;
            case QueryOp::kLess:
                NumberTerm(column, "<", node.low);
                break;
            case QueryOp::kLessEqual:
                NumberTerm(column, "<", node.high);
                break;
            case QueryOp::kGreater:
                NumberTerm(column, ">=", node.high);
                break;
            default:
                NumberTerm(column, ">=", node.low);
                break;
            }
        } else {
            static const struct {
                QueryOp op;
                const char* sql;
            } kOps[] = {{QueryOp::kEqual, "="},   {QueryOp::kNotEqual, "<>"},
                        {QueryOp::kLess, "<"},    {QueryOp::kLessEqual, "<="},
                        {QueryOp::kGreater, ">"}, {QueryOp::kGreaterEqual, ">="}};
            if (node.op == QueryOp::kHas) {
                sql += "(" + column + " & ";
                Number(node.low);
                sql += ") = ";
                Number(node.low);
            } else {
                for (const auto& op : kOps) {
                    if (op.op == node.op)
                        NumberTerm(column, op.sql, node.low);
                }
            }
        }
        sql += ")";
    }

    void TextCompare(const QueryNode& node, const std::string& column) {
        std::string& sql = fOut->where;
        const std::vector<std::string>* pieces = node.matcher->PlainPieces();
        const bool plainCase = node.op == QueryOp::kEqual || node.op == QueryOp::kNotEqual;
        // Stored values are UTF-8 as the matcher reads them, so a plain pattern's pieces
        // compare as bytes: a whole value is `=`, a prefix a range, both served by an index.
        if (plainCase && pieces != nullptr && pieces->size() == 1) {
            sql += column + (node.op == QueryOp::kEqual ? " = " : " <> ");
            Text(pieces->front());
            return;
        }
        std::string end;
        if (node.op == QueryOp::kEqual && pieces != nullptr && pieces->size() == 2 &&
            pieces->back().empty() && PrefixEnd(pieces->front(), &end)) {
            sql += column + " >= ";
            Text(pieces->front());
            sql += " AND " + column + " < ";
            Text(end);
            return;
        }
        // A plain pattern's longest piece must be in every value that it matches: `LIKE`
        // finds it natively (ASCII letters in either case), so that the matcher sees only the
        // values that hold it. Only a filter: the matcher decides.
        std::string like;
        if (node.op != QueryOp::kNotEqual && LikeFilter(node.text, &like)) {
            sql += column + " LIKE ";
            Text(like);
            sql += " ESCAPE '\\' AND ";
        }
        sql += "mail_match(" + std::to_string(fOut->matchers.size()) + ", " + column + ") = ";
        sql += node.op == QueryOp::kNotEqual ? "0" : "1";
        fOut->matchers.push_back(node.matcher.get());
    }

    // `%piece%` for the longest piece of the plain wildcard `pattern`, with LIKE's own
    // wildcards escaped; false when it has none worth it, or one too long for LIKE.
    static bool LikeFilter(const std::string& pattern, std::string* like) {
        std::vector<std::string> pieces;
        if (!SplitPlainWildcardPattern(pattern.c_str(), &pieces))
            return false;
        const std::string* longest = &pieces.front();
        for (const std::string& piece : pieces)
            longest = piece.size() > longest->size() ? &piece : longest;
        if (longest->size() < 2 || longest->size() > 1000)
            return false;
        *like = "%";
        for (char c : *longest) {
            if (c == '%' || c == '_' || c == '\\')
                *like += '\\';
            *like += c;
        }
        *like += '%';
        return true;
    }

    SqlCondition* fOut;
    const FolderIdLookup& fFolders;
    int fNegated = 0; // the `!`s above the node being compiled
};

} // namespace

SqlCondition CompileQuerySql(const Query& query, const FolderIdLookup& folders) {
    SqlCondition condition;
    if (query.root) {
        Compiler compiler(&condition, folders);
        compiler.Node(*query.root);
    }
    return condition;
}
