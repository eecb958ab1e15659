// ParseDateWithTimeZone: RFC 5322 dates, their obsolete forms and the ctime form.
#include <cstring>
#include <string>
#include <vector>

#include "mailkit/mail_util.h"

namespace {

// One lexical unit of the date text. The kind decides which fields mean something. For numbers the
// digit count matters as much as the value: it separates a day from a four-digit year, and "+08"
// from "+0800".
struct Token {
    enum Kind { kWord, kNumber, kSigned, kTime, kComma } kind;
    std::string word; // kWord: lower case, trailing '.' removed
    long value = 0;   // kNumber, kSigned: the digits' value; kTime: hours
    int digits = 0;   // kNumber, kSigned: how many digits
    char sign = 0;    // kSigned: '+' or '-'
    int minute = 0;   // kTime
    int second = 0;   // kTime
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads a run of digits (at most 9 counted, so nothing overflows).
long ReadNumber(const char*& p, int& digits) {
    long value = 0;
    digits = 0;
    while (IsDigit(*p)) {
        // Digits past the ninth are still consumed and counted but leave the value alone, so the
        // caller sees the true length of the run.
        if (digits < 9)
            value = value * 10 + (*p - '0');
        digits++;
        p++;
    }
    return value;
}

// Splits the text into words, numbers, signed numbers, times and commas. Comments in
// parentheses (nested) and any other punctuation are left out.
std::vector<Token> Tokenize(const char* p) {
    std::vector<Token> tokens;
    while (*p != '\0') {
        char c = *p;
        if (c == '(') {
            // Depth starts at 0 because the loop meets the opening parenthesis itself and raises
            // it to 1; in "(a (b) c)" only the last ")" brings it back to 0. A comment that is
            // never closed swallows the rest of the text.
            int depth = 0;
            while (*p != '\0') {
                // A backslash quotes the next character, so "\)" does not close the comment. The
                // NUL test keeps the double step from passing the end of the text.
                if (*p == '\\' && p[1] != '\0') {
                    p += 2;
                    continue;
                }
                if (*p == '(')
                    depth++;
                else if (*p == ')' && --depth == 0) {
                    p++;
                    break;
                }
                p++;
            }
        } else if (c == ',') {
            tokens.push_back(Token{Token::kComma, {}});
            p++;
        } else if (IsLetter(c)) {
            Token token{Token::kWord, {}};
            while (IsLetter(*p)) {
                // Setting bit 0x20 lowers an ASCII letter, and only letters get here. The name
                // tables are matched in lower case.
                token.word += static_cast<char>(*p | 0x20);
                p++;
            }
            if (*p == '.')
                p++;
            tokens.push_back(std::move(token));
        } else if (IsDigit(c)) {
            Token token{Token::kNumber, {}};
            token.value = ReadNumber(p, token.digits);
            // "01:05:34" gives value 1, minute 5, second 34; without a third part the second stays
            // 0.
            if (*p == ':' && IsDigit(p[1]) && token.digits <= 2) {
                int digits;
                p++;
                token.kind = Token::kTime;
                token.minute = static_cast<int>(ReadNumber(p, digits));
                if (digits > 2)
                    token.minute = 99; // out of range: rejected later
                if (*p == ':' && IsDigit(p[1])) {
                    p++;
                    token.second = static_cast<int>(ReadNumber(p, digits));
                    if (digits > 2)
                        token.second = 99;
                }
            }
            tokens.push_back(std::move(token));
        } else if ((c == '+' || c == '-') && IsDigit(p[1])) {
            // A sign counts only directly before a digit. In "3-Jan-96" the first hyphen is
            // dropped and "-96" becomes a signed number, which ParseDateWithTimeZone accepts as a
            // year.
            Token token{Token::kSigned, {}};
            token.sign = c;
            p++;
            token.value = ReadNumber(p, token.digits);
            // The tests run left to right and fail at the terminating NUL, so nothing beyond it is
            // read. "+05:30" turns 5 into 5 * 100 + 30 = 530 with four digits, the same token as
            // "+0530".
            if (token.digits == 2 && *p == ':' && IsDigit(p[1]) && IsDigit(p[2]) &&
                !IsDigit(p[3])) {
                // "+hh:mm"
                token.value = token.value * 100 + (p[1] - '0') * 10 + (p[2] - '0');
                token.digits = 4;
                p += 3;
            }
            tokens.push_back(std::move(token));
        } else {
            p++;
        }
    }
    return tokens;
}

// Three letters are the least that tell the names apart: "ju" could be June or July, "ma" March or
// May.
bool MatchesName(const std::string& word, const char* fullName) {
    // Three letters at least, and a prefix of the full name ("sep", "sept", "september").
    return word.size() >= 3 && word.size() <= strlen(fullName) &&
           strncmp(word.c_str(), fullName, word.size()) == 0;
}

// Gives 1 to 12, or 0 when the word is no month; the parser uses that 0 to reject the text or try
// another form.
int MonthOf(const std::string& word) {
    static const char* const kMonths[] = {"january",   "february", "march",    "april",
                                          "may",       "june",     "july",     "august",
                                          "september", "october",  "november", "december"};
    for (int i = 0; i < 12; i++) {
        if (MatchesName(word, kMonths[i]))
            return i + 1;
    }
    return 0;
}

bool IsDayName(const std::string& word) {
    static const char* const kDays[] = {"monday", "tuesday",  "wednesday", "thursday",
                                        "friday", "saturday", "sunday"};
    for (const char* day : kDays) {
        if (MatchesName(word, day))
            return true;
    }
    return false;
}

// Offset in minutes east of UTC for a zone name; every name that is not known counts as UTC
// (as do the military letters, whose sign was never used consistently).
int ZoneNameOffset(const std::string& word) {
    struct Zone {
        const char* name;
        int hours;
    };
    static const Zone kZones[] = {{"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},
                                  {"est", -5}, {"edt", -4}, {"cst", -6}, {"cdt", -5},
                                  {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
    for (const Zone& zone : kZones) {
        if (word == zone.name)
            return zone.hours * 60;
    }
    return 0;
}

// Narrower than the names ZoneNameOffset maps to 0, which include unknown words: only after these
// may a numeric offset replace the zone.
bool IsUniversalName(const std::string& word) {
    return word == "ut" || word == "utc" || word == "gmt" || word == "z";
}

bool IsLeapYear(long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month indexes the table and must be 1 to 12, so callers check it first.
int DaysInMonth(long year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long DaysFromCivil(long year, int month, int day) {
    // January and February count as the last months of the previous year, which puts the leap day
    // at the year's end. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080, and 4
    // * 146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    // Integer division truncates toward zero, so a negative year is shifted first: January of year
    // 0 counts in year -1, giving era -1 and yoe 399.
    long long era = (year >= 0 ? year : year - 399) / 400;
    long long yoe = year - era * 400;
    long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Goes by the digits as written: "49" is 2049, "50" is 1950, "103" is 2003, and four digits stand
// as they are.
long FullYear(const Token& token) {
    if (token.digits <= 2)
        return token.value < 50 ? 2000 + token.value : 1900 + token.value;
    if (token.digits == 3)
        return 1900 + token.value;
    return token.value;
}

// Year -1, month 0 and day 0 mean "not found" and fail the final range check, while a missing time
// or zone leaves midnight or UTC. badZone outlives the refused token and rejects the whole date.
struct DateParts {
    long year = -1;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int zoneMinutes = 0;
    bool haveTime = false;
    bool haveZone = false;
    bool badZone = false;
};

// Takes a time, a zone or (when `yearAllowed`) a year from the token at `i`; false when the
// token is none of these.
bool TakeTrailing(const std::vector<Token>& tokens, size_t& i, DateParts& parts, bool yearAllowed) {
    const Token& token = tokens[i];
    if (token.kind == Token::kTime && !parts.haveTime) {
        parts.hour = static_cast<int>(token.value);
        parts.minute = token.minute;
        parts.second = token.second;
        parts.haveTime = true;
        i++;
        return true;
    }
    if (token.kind == Token::kNumber && yearAllowed && parts.year < 0) {
        parts.year = FullYear(token);
        i++;
        return true;
    }
    if (!parts.haveTime)
        return false;
    // Has to precede the zone branch, which would take "pm" for a zone name. 12 am becomes hour 0,
    // 12 pm stays 12, 1 pm becomes 13; the 99 fails the final hour check.
    if (token.kind == Token::kWord && (token.word == "am" || token.word == "pm")) {
        if (parts.hour < 1 || parts.hour > 12)
            parts.hour = 99; // "13:00 PM" is no time
        else
            parts.hour = parts.hour % 12 + (token.word == "pm" ? 12 : 0);
        i++;
        return true;
    }
    if (parts.haveZone)
        return false;
    if (token.kind == Token::kSigned) {
        // "+08" is widened to 800 and gives 480 minutes; "+0530" gives 5 * 60 + 30 = 330.
        long hhmm = token.digits == 2 ? token.value * 100 : token.value;
        if ((token.digits != 4 && token.digits != 2) || hhmm % 100 >= 60) {
            parts.badZone = true;
            return false;
        }
        int minutes = static_cast<int>(hhmm / 100 * 60 + hhmm % 100);
        parts.zoneMinutes = token.sign == '-' ? -minutes : minutes;
        parts.haveZone = true;
        i++;
        return true;
    }
    if (token.kind == Token::kWord) {
        parts.zoneMinutes = ZoneNameOffset(token.word);
        parts.haveZone = true;
        i++;
        // "GMT+0100": a numeric offset written after the universal name wins.
        if (IsUniversalName(token.word) && i < tokens.size() && tokens[i].kind == Token::kSigned) {
            // The nested call refuses an offset while haveZone is set, so it is cleared first and
            // restored if the offset is not taken. On success the offset overwrites zoneMinutes.
            parts.haveZone = false;
            if (!TakeTrailing(tokens, i, parts, false))
                parts.haveZone = true;
        }
        return true;
    }
    return false;
}

} // namespace

time_t ParseDateWithTimeZone(const char* dateString) {
    if (dateString == nullptr)
        return -1;
    std::vector<Token> tokens = Tokenize(dateString);
    size_t i = 0;
    size_t n = tokens.size();
    DateParts parts;

    // The weekday is optional and is not compared with the date.
    if (i < n && tokens[i].kind == Token::kWord && IsDayName(tokens[i].word))
        i++;
    while (i < n && tokens[i].kind == Token::kComma)
        i++;
    if (i >= n)
        return -1;

    if (tokens[i].kind == Token::kNumber && tokens[i].digits <= 2) {
        // day month year [time [zone]]; "3-Jan-96" reads the same way.
        parts.day = static_cast<int>(tokens[i].value);
        i++;
        if (i >= n || tokens[i].kind != Token::kWord ||
            (parts.month = MonthOf(tokens[i].word)) == 0)
            return -1;
        i++;
        if (i >= n || (tokens[i].kind != Token::kNumber &&
                       !(tokens[i].kind == Token::kSigned && tokens[i].sign == '-')))
            return -1;
        parts.year = FullYear(tokens[i]);
        i++;
    } else if (tokens[i].kind == Token::kWord && (parts.month = MonthOf(tokens[i].word)) != 0) {
        // ctime and its relatives: month day, then time, zone and year in the order given
        // ("Jan  3 01:05:34 1996", "Jan 3 01:05:34 PST 1996", "Jan 3, 1996 01:05").
        i++;
        if (i >= n || tokens[i].kind != Token::kNumber || tokens[i].digits > 2)
            return -1;
        parts.day = static_cast<int>(tokens[i].value);
        i++;
        if (i < n && tokens[i].kind == Token::kComma)
            i++;
        // Before a time only a four-digit year is taken; a shorter one has to follow the time.
        if (i < n && tokens[i].kind == Token::kNumber && tokens[i].digits == 4) {
            parts.year = tokens[i].value;
            i++;
        }
    } else {
        return -1;
    }

    while (i < n && tokens[i].kind == Token::kComma)
        i++;
    // haveTime is read afresh for each token, so a bare number can be the year only once a time
    // was seen. The loop stops at the first token that fits nothing, and what follows is ignored.
    while (i < n && TakeTrailing(tokens, i, parts, parts.haveTime)) {
        while (i < n && tokens[i].kind == Token::kComma)
            i++;
    }

    // The month range is tested before DaysInMonth uses it as an index. Second 60 is let through
    // for leap seconds and lands on the first second of the next minute.
    if (parts.badZone || parts.year < 0 || parts.year > 9999 || parts.month < 1 ||
        parts.month > 12 || parts.day < 1 || parts.day > DaysInMonth(parts.year, parts.month) ||
        parts.hour > 23 || parts.minute > 59 || parts.second > 60)
        return -1;

    long long days = DaysFromCivil(parts.year, parts.month, parts.day);
    // The zone is east of UTC, so it is subtracted: "Jan 3 01:05:34 PST 1996" is 9498 days plus
    // 3934 seconds plus 28800, or 820659934.
    long long seconds = days * 86400 + parts.hour * 3600 + parts.minute * 60 + parts.second -
                        parts.zoneMinutes * 60LL;
    return static_cast<time_t>(seconds);
}
