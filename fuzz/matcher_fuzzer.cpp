// The wildcard translation, its compilation and Match. The input's first byte chooses the
// mode; the text up to the first newline is the pattern, the rest the value matched.
#include <cstdint>
#include <cstring>
#include <locale.h>
#include <regex.h>
#include <string>
#include <vector>

#include "StringMatcher.h"
#include "mailkit/charset_convert.h"

namespace {

// The engine's verdict on the translation of a wildcard pattern, in the matcher's locale.
bool EngineMatches(const std::string& pattern, const std::string& value) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0))
        __builtin_trap();
    const locale_t previous = uselocale(utf8);
    regex_t expression;
    bool matched = false;
    if (regcomp(&expression, TranslateWildcardPattern(pattern.c_str()).c_str(), 0) == 0) {
        matched = regexec(&expression, value.c_str(), 0, nullptr, 0) == 0;
        regfree(&expression);
    }
    uselocale(previous);
    return matched;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    bool wildcard = (data[0] & 1) == 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t cut = rest.find('\n');
    std::string pattern = rest.substr(0, cut);
    std::string value = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    pattern.resize(strlen(pattern.c_str()));
    value.resize(strlen(value.c_str()));

    std::string expression = TranslateWildcardPattern(pattern.c_str());
    if (expression.size() < 6 || expression.compare(0, 3, "^\\(") != 0 ||
        expression.compare(expression.size() - 3, 3, "\\)$") != 0)
        __builtin_trap(); // every translation is anchored at both ends

    StringMatcher matcher;
    bool compiled = matcher.SetPattern(pattern.c_str(), wildcard);
    bool matched = matcher.Match(value.c_str());
    if (!compiled && matched)
        __builtin_trap(); // no expression, no match
    // A plain pattern, matched without the engine, decides a UTF-8 value as the engine does.
    std::vector<std::string> pieces;
    if (wildcard && SplitPlainWildcardPattern(pattern.c_str(), &pieces) && value.size() <= 1024 &&
        mailkit::IsUtf8(value.data(), value.size()) && matched != EngineMatches(pattern, value))
        __builtin_trap();
    // Setting a second pattern releases the first.
    matcher.SetPattern("*", true);
    if (!matcher.Match(value.c_str()))
        __builtin_trap();
    return 0;
}
