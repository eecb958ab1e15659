/*
 * Turns one command line into a Command, or into the Reply that refuses it. ParseCommand rejects
 * stray control bytes, splits the line at its first space, looks up the verb and checks the rest
 * as that verb needs: ParsePath for MAIL and RCPT, ParseChunk for BDAT, short tests in place for
 * the others. ParsePath cuts out the bracketed path, splits it with AtSign and lets IsLocalPart
 * and IsDomain judge the halves. No state is kept between calls, and what is in `command` counts
 * only when the result is true.
 */
#include "hosts/mailchain/lmtp/command_parser.h"

#include <cstring>

namespace lmtp {

namespace {

// ASCII only and independent of the locale, so a byte above 0x7F is left unchanged.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    }
    return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsAtext(char c) {
    // strchr also finds the string's closing NUL, so without the first test a NUL byte would pass
    // as an atom character.
    return IsAlnum(c) || (c != '\0' && strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

Reply Syntax(const char* status, const std::string& text) {
    return {501, status, text};
}

// A domain (labels of letters, digits and hyphens) or an address literal ("[127.0.0.1]").
bool IsDomain(std::string_view domain) {
    if (domain.empty())
        return false;
    if (domain.front() == '[') {
        if (domain.size() < 3 || domain.back() != ']')
            return false;
        for (char c : domain.substr(1, domain.size() - 2)) {
            // Bytes above 0x7F fail here whether char is signed (below a space) or unsigned (above
            // "~").
            if (c <= ' ' || c > '~' || c == '[' || c == ']' || c == '\\')
                return false;
        }
        return true;
    }
    size_t label = 0;
    // The loop runs one step past the end so that the last label is checked like one closed by a
    // dot. "a..b" and "a." fail with a label of length 0, and "a-.b" fails on the hyphen before
    // the dot.
    for (size_t i = 0; i <= domain.size(); i++) {
        if (i == domain.size() || domain[i] == '.') {
            if (label == 0 || domain[i - 1] == '-')
                return false;
            label = 0;
        } else if (IsAlnum(domain[i]) || (domain[i] == '-' && label > 0)) {
            label++;
        } else {
            return false;
        }
    }
    return true;
}

// A local part: atoms and dots (dots in a row are taken, as mail systems make such names), or
// a quoted string.
bool IsLocalPart(std::string_view local) {
    if (local.empty())
        return false;
    if (local.front() == '"') {
        if (local.size() < 2 || local.back() != '"')
            return false;
        // Looks only between the outer quotes, hence the bound of i + 1.
        for (size_t i = 1; i + 1 < local.size(); i++) {
            char c = local[i];
            if (c == '\\') {
                // The escaped character must lie before the closing quote. In the four characters
                // "a\" the backslash is at 2, i becomes 3, and 3 + 1 reaches the size, so the
                // string is refused as unclosed.
                if (++i + 1 >= local.size() || local[i] < ' ' || local[i] > '~')
                    return false;
            } else if (c < ' ' || c > '~' || c == '"') {
                return false;
            }
        }
        return true;
    }
    for (char c : local) {
        if (c != '.' && !IsAtext(c))
            return false;
    }
    return true;
}

// The "@" that separates a mailbox's local part from its domain: the last one outside quotes.
size_t AtSign(std::string_view mailbox) {
    // For "a@b"@c, with its quotes, the "@" at 2 is skipped and 5 is returned. For a@b@c the
    // result is 3, and the local part a@b then fails in IsLocalPart.
    size_t at = std::string_view::npos;
    bool quoted = false;
    for (size_t i = 0; i < mailbox.size(); i++) {
        if (quoted && mailbox[i] == '\\')
            i++;
        else if (mailbox[i] == '"')
            quoted = !quoted;
        else if (!quoted && mailbox[i] == '@')
            at = i;
    }
    return at;
}

// "<path>" followed by the parameters. `nullAllowed`: "<>" is MAIL's null sender.
bool ParsePath(std::string_view text, bool nullAllowed, bool postmasterAllowed, Command* command,
               Reply* error) {
    if (!text.empty() && text.front() == ' ')
        text.remove_prefix(1); // "MAIL FROM: <a@b>", which some clients send
    if (text.empty() || text.front() != '<') {
        *error = Syntax("5.5.4", "the address goes in angle brackets: <local@domain>");
        return false;
    }
    // A ">" inside a quoted local part does not close the path: <"a>b"@c> closes at 8, not at 3. A
    // backslash inside quotes skips the next character, so an escaped quote does not end the
    // quoting.
    size_t close = std::string_view::npos;
    bool quoted = false;
    for (size_t i = 1; i < text.size(); i++) {
        if (quoted && text[i] == '\\') {
            i++;
        } else if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && text[i] == '>') {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos) {
        *error = Syntax("5.5.4", "no closing angle bracket");
        return false;
    }
    std::string_view path = text.substr(1, close - 1);
    // A source route ("@a,@b:local@domain") is taken and ignored.
    if (!path.empty() && path.front() == '@') {
        size_t colon = path.find(':');
        if (colon == std::string_view::npos) {
            *error = Syntax("5.1.3", "bad source route");
            return false;
        }
        path.remove_prefix(colon + 1);
    }
    // The empty path is tested after the route is removed, so a route with nothing behind its
    // colon is treated like "<>".
    if (path.empty()) {
        if (!nullAllowed) {
            *error = Syntax("5.1.3", "an empty address");
            return false;
        }
    } else if (postmasterAllowed && EqualsNoCase(path, "postmaster")) {
        // RFC 5321's one address without a domain.
    } else {
        // The test for npos must come first, because at + 1 would wrap to 0 and the whole path
        // would be taken as the domain.
        size_t at = AtSign(path);
        if (at == std::string_view::npos || !IsLocalPart(path.substr(0, at)) ||
            !IsDomain(path.substr(at + 1))) {
            *error = Syntax("5.1.3", "bad address syntax");
            return false;
        }
    }
    command->argument = std::string(path);

    std::string_view rest = text.substr(close + 1);
    // Each round takes one parameter. " SIZE=100 BODY=8BITMIME" gives the word "SIZE=100" and
    // leaves " BODY=8BITMIME", whose leading space satisfies the test at the top of the next
    // round.
    while (!rest.empty()) {
        if (rest.front() != ' ') {
            *error = Syntax("5.5.4", "parameters follow the address after a space");
            return false;
        }
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        // Spaces at the end of the line are allowed and add no parameter.
        if (rest.empty())
            break;
        size_t end = rest.find(' ');
        std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // Without "=", `equals` is npos, so the name is the whole word and the value is empty.
        // "SIZE" therefore passes here, while "SIZE=" is refused below; whether a bare name makes
        // sense is left to the caller.
        size_t equals = word.find('=');
        std::string_view name = word.substr(0, equals);
        std::string_view value =
            equals == std::string_view::npos ? std::string_view() : word.substr(equals + 1);
        bool good = !name.empty() && IsAlnum(name.front());
        for (char c : name)
            good = good && (IsAlnum(c) || c == '-');
        for (char c : value)
            good = good && c > ' ' && c <= '~' && c != '=';
        if (!good || (equals != std::string_view::npos && value.empty())) {
            *error = Syntax("5.5.4", "bad parameter " + std::string(word));
            return false;
        }
        // Names are stored in upper case so that the caller can compare them directly; values keep
        // the client's spelling.
        std::string upper;
        for (char c : name)
            upper += Upper(c);
        command->parameters.emplace_back(upper, std::string(value));
    }
    return true;
}

// Reads "100" or "100 LAST". The size is only a number here; it is not held against a message
// limit.
bool ParseChunk(std::string_view text, Command* command, Reply* error) {
    size_t digits = 0;
    uint64_t size = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        // Checked before multiplying: a size of at most 1844674407370955160 times 10, plus a digit
        // of up to 9, still fits in 64 bits. The few values just below the 64-bit maximum are
        // refused too.
        if (size > (UINT64_MAX - 9) / 10) {
            *error = Syntax("5.5.4", "chunk size out of range");
            return false;
        }
        size = size * 10 + uint64_t(text[digits] - '0');
        digits++;
    }
    std::string_view rest = text.substr(digits);
    // The space is part of the compared text, so exactly one must stand before LAST, and "100 "
    // with nothing after it is refused.
    if (digits == 0 || !(rest.empty() || EqualsNoCase(rest, " LAST"))) {
        *error = Syntax("5.5.4", "BDAT takes a size and, for the last chunk, LAST");
        return false;
    }
    command->chunkSize = size;
    command->lastChunk = !rest.empty();
    return true;
}

} // namespace

// Starts from a fresh Command, so nothing from an earlier line shows through. An empty line or one
// that begins with a space has an empty verb and ends as an unknown command.
bool ParseCommand(std::string_view line, Command* command, Reply* error) {
    *command = Command();
    for (char c : line) {
        if (c == '\0' || c == '\r' || c == '\n') {
            *error = {500, "5.5.2", "a command line holds no NUL, CR or LF"};
            return false;
        }
    }
    size_t space = line.find(' ');
    std::string_view verb = line.substr(0, space);
    std::string_view argument =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    static const std::pair<const char*, Verb> kVerbs[] = {
        {"LHLO", Verb::kLhlo}, {"HELO", Verb::kHelo}, {"EHLO", Verb::kHelo}, {"MAIL", Verb::kMail},
        {"RCPT", Verb::kRcpt}, {"DATA", Verb::kData}, {"BDAT", Verb::kBdat}, {"RSET", Verb::kRset},
        {"NOOP", Verb::kNoop}, {"QUIT", Verb::kQuit}, {"VRFY", Verb::kVrfy}, {"HELP", Verb::kHelp},
        {"EXPN", Verb::kExpn},
    };
    // A verb that matches no entry keeps the default, kUnknown.
    for (const auto& [name, value] : kVerbs) {
        if (EqualsNoCase(verb, name))
            command->verb = value;
    }
    // "DATA " with one space passes, because the text after that space is empty; with two spaces
    // the argument is a space and is refused.
    auto noArgument = [&]() {
        if (!argument.empty()) {
            *error = Syntax("5.5.4", std::string(verb) + " takes no argument");
            return false;
        }
        return true;
    };
    switch (command->verb) {
    case Verb::kUnknown:
        *error = {500, "5.5.2", "unknown command"};
        return false;
    case Verb::kLhlo:
    case Verb::kHelo:
        // Trailing spaces are dropped before the test for inner ones, so "LHLO host " is accepted
        // and "LHLO a b" is not.
        while (!argument.empty() && argument.back() == ' ')
            argument.remove_suffix(1);
        if (argument.empty() || argument.find(' ') != std::string_view::npos) {
            *error = Syntax("5.5.4", std::string(verb) + " takes the client's host name");
            return false;
        }
        command->argument = std::string(argument);
        return true;
    case Verb::kMail:
        if (!StartsNoCase(argument, "FROM:")) {
            *error = Syntax("5.5.4", "say MAIL FROM:<address>");
            return false;
        }
        // 5 is the length of "FROM:". MAIL may have the null sender but needs a domain in any
        // other address; RCPT below has the two flags the other way round.
        return ParsePath(argument.substr(5), true, false, command, error);
    case Verb::kRcpt:
        if (!StartsNoCase(argument, "TO:")) {
            *error = Syntax("5.5.4", "say RCPT TO:<address>");
            return false;
        }
        return ParsePath(argument.substr(3), false, true, command, error);
    case Verb::kBdat:
        return ParseChunk(argument, command, error);
    case Verb::kData:
    case Verb::kRset:
    case Verb::kQuit:
        return noArgument();
    // These verbs take free text, which is passed on unchecked and may be empty.
    case Verb::kNoop:
    case Verb::kVrfy:
    case Verb::kHelp:
    case Verb::kExpn:
        command->argument = std::string(argument);
        return true;
    }
    return true;
}

} // namespace lmtp
