/*
 * Builds synthetic mail for the benchmarks: whole mailbox messages through AppendMessage, or bare
 * header blocks through HeaderBlock. Each choice is drawn from one pseudo-random stream, fRandom,
 * so adding, dropping or reordering a draw changes what follows it for a given seed. A normal
 * message is a separator line, then headers, then a body; fMessageNumber and fClock stay fixed
 * while it is written and move on afterwards, which keeps its parts consistent. The adversarial
 * option replaces people, dates and subjects with constants, while the rough option takes a
 * separate path that ignores the clock.
 */
#include "bench/mailbox_generator.h"

#include <cstdarg>
#include <cstdio>

namespace quillbench {

// The state is only a counter stepped by an odd constant; the shifts and multiplications (the
// SplitMix64 mixer) turn it into the output. A state of 0 therefore needs no special treatment.
uint64_t Random::Next() {
    uint64_t z = (fState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Scales the upper 32 bits of a draw into 0 to bound - 1 without a division: with bound 100, upper
// bits of 0x80000000 give 50. The product of two 32-bit values fits in 64 bits. One draw is used
// up whatever the bound is, and a bound of 0 gives 0.
uint32_t Random::Below(uint32_t bound) {
    return static_cast<uint32_t>((Next() >> 32) * bound >> 32);
}

namespace {

// Indexed by Civil::weekday, so Sunday has to stay first. The month table below is indexed by
// month - 1.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Given names and family names, some with letters outside ASCII (UTF-8), so that encoded words
// carry real text.
const char* const kGivenNames[] = {
    "Marta", "Jonas", "Ines",  "Pavel",  "Lena",   "Tomas", "Greta",  "Jürgen", "Zoë",
    "Åsa",   "Hugo",  "Nora",  "Ólafur", "Esther", "Mats",  "Ruth",   "Felix",  "Chloé",
    "Ivo",   "Dana",  "Björn", "Ada",    "Kees",   "Liv",   "Amélie", "Oskar",  "Mira",
};
// The 27 given names and 24 family names make 648 pairs, enough for the person numbers below 600
// to have a pair each. Shortening either table can make two people share a name.
const char* const kFamilyNames[] = {
    "Keller", "Brandt", "Novak", "Müller",   "Lindqvist", "Roth",   "Varga",    "Dubois",
    "Okafor", "Tanaka", "Weiß",  "Ferreira", "Janssen",   "Moreau", "Sørensen", "Quist",
    "Hale",   "Ibarra", "Kowal", "Lund",     "Nyberg",    "Pérez",  "Stahl",    "Yilmaz",
};
const char* const kDomains[] = {
    "example.org",       "example.com",     "example.net",      "mail.example.org",
    "lists.example.net", "uni.example.edu", "corp.example.com",
};
// SubjectText puts these in square brackets and AppendHeaders cuts them out again at the first
// ']', so an entry must not contain that character.
const char* const kLists[] = {"quill-dev", "mbox-users", "announce", "garden-club", "ham-radio"};
const char* const kMailers[] = {
    "Pine 4.64 (LINUX)", "Mutt/1.5.21", "Sylpheed 3.7", "Evolution 3.22", "Claws Mail 3.17",
};
// The words are lower-case ASCII. A plain body line therefore can't begin with "From " by
// accident, and a subject can't begin with '[' unless it has a list tag.
const char* const kWords[] = {
    "the",      "mail",     "store",   "message",  "folder", "archive", "meeting", "report",
    "draft",    "budget",   "release", "version",  "server", "backup",  "garden",  "weekend",
    "thanks",   "please",   "review",  "attached", "notes",  "agenda",  "project", "update",
    "question", "answer",   "problem", "fixed",    "build",  "test",    "results", "numbers",
    "about",    "with",     "from",    "into",     "after",  "before",  "again",   "soon",
    "today",    "tomorrow", "monday",  "friday",   "office", "coffee",  "train",   "late",
    "we",       "you",      "they",    "should",   "could",  "would",   "will",    "can",
    "new",      "old",      "large",   "small",    "quick",  "slow",    "final",   "first",
    "and",      "or",       "but",     "so",       "if",     "when",    "then",    "also",
    "a",        "an",       "of",      "to",       "in",     "on",      "at",      "for",
};
const char* const kPriorities[] = {"1 (Highest)", "2 (High)", "3 (Normal)", "4 (Low)",
                                   "5 (Lowest)"};

// Takes the array by reference, so that passing a pointer fails to compile instead of giving a
// wrong length.
template <typename T, size_t N> constexpr uint32_t Count(T (&)[N]) {
    return static_cast<uint32_t>(N);
}

// Month and day count from 1, the weekday from 0 for Sunday, and the year is the full number.
struct Civil {
    int year, month, day, hour, minute, second, weekday;
};

// The calendar date of a count of seconds since 1970 (proleptic Gregorian, no leap seconds).
Civil ToCivil(int64_t seconds) {
    Civil c;
    // Division truncates toward zero, so the split into days and rest holds for times from 1970
    // on. The generator's clock starts in 1996.
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    c.weekday = static_cast<int>((days + 4) % 7); // 1970-01-01 was a Thursday
    // Counts days from 1 March of year 0, so that a leap day falls at the end of its year. An era
    // is 400 years, or 146097 days, after which the calendar repeats. For 852076800 seconds, days
    // is 9862, z is 729330, era is 4 and dayOfEra is 144942.
    int64_t z = days + 719468;
    int64_t era = z / 146097;
    int64_t dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing by 365, which gives a year from 0 to 399. In the
    // example, (144942 - 99 + 3 - 0) / 365 is 396, and dayOfYear below becomes 306.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months are numbered from March as 0; 153 is the length of five months in a row from March or
    // August. Day 306 gives shifted 10, so day 1 of month 1. January and February belong to the
    // next calendar year, hence the added 1: 396 + 1600 + 1 is 1997.
    int64_t shifted = (5 * dayOfYear + 2) / 153;
    c.day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    c.month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    c.year = static_cast<int>(yearOfEra + era * 400 + (c.month <= 2 ? 1 : 0));
    return c;
}

// Formats into a fixed buffer and appends the result, cut to 511 bytes, since vsnprintf returns
// the length that the whole text would have had. Text that can be longer has to be appended
// directly. The separate declaration carries the attribute, which GCC does not accept at this
// place in a definition, and lets the compiler check the arguments.
void AppendFormat(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string* out, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (length > 0)
        out->append(buffer,
                    static_cast<size_t>(length) < sizeof(buffer) ? length : sizeof(buffer) - 1);
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::string& bytes) {
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for an input of fewer than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The uint8_t casts keep bytes from 0x80 up from being sign-extended into the bits of
        // their neighbours.
        uint32_t v =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    // One or two bytes are left over. The missing ones count as zero bits and are marked with '=':
    // a lone "M" (0x4D) gives indexes 19 and 16, so "TQ==". Two bytes give three characters and
    // one '='.
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= uint8_t(bytes[i + 1]) << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool IsAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// UTF-8 text of Latin-1 letters as a Q-encoded ISO-8859-1 word body.
std::string QEncodeLatin1(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); i++) {
        unsigned char c = utf8[i];
        // The letters U+00C0 to U+00FF are 0xC3 and a second byte in UTF-8, and their Latin-1 code
        // is that byte plus 0x40: "ü" is C3 BC and becomes "=FC". After 0xC2 the second byte is
        // already the code. A letter beyond Latin-1 would come out as its separate UTF-8 bytes, so
        // the name tables must stay within it.
        if (c == 0xC3 && i + 1 < utf8.size()) {
            AppendFormat(&out, "=%02X", static_cast<unsigned char>(utf8[++i]) + 0x40);
        } else if (c == 0xC2 && i + 1 < utf8.size()) {
            AppendFormat(&out, "=%02X", static_cast<unsigned char>(utf8[++i]));
        } else if (c == ' ') {
            // In the Q encoding '_' stands for a space, which is why a real underscore is escaped
            // below.
            out += '_';
        } else if (c == '=' || c == '?' || c == '_' || c >= 0x80) {
            AppendFormat(&out, "=%02X", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

MailboxGenerator::MailboxGenerator(const GeneratorOptions& options)
    : fOptions(options), fRandom(options.seed) {
    // 1996-01-01 plus up to a year, so that different seeds start on different days.
    fClock = 820454400 + fRandom.Below(365 * 86400);
}

std::string MailboxGenerator::Word() {
    return kWords[fRandom.Below(Count(kWords))];
}

std::string MailboxGenerator::Sentence(uint32_t minWords, uint32_t maxWords) {
    std::string text;
    uint32_t words = fRandom.Between(minWords, maxWords);
    for (uint32_t i = 0; i < words; i++) {
        if (i > 0)
            text += ' ';
        text += Word();
    }
    return text;
}

// The address of one of the people: a few write most of the mail.
std::string MailboxGenerator::Mailbox(uint32_t person) {
    // The remainder picks the given name and the quotient the family name. AddressText repeats
    // this arithmetic for the display name, so the two must change together.
    std::string given = kGivenNames[person % Count(kGivenNames)];
    std::string family = kFamilyNames[person / Count(kGivenNames) % Count(kFamilyNames)];
    std::string local;
    for (char c : given + "." + family) {
        if (static_cast<unsigned char>(c) < 0x80)
            local += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return local + "@" + kDomains[person % Count(kDomains)];
}

std::string MailboxGenerator::AddressText() {
    // Drawing below a bound that is itself drawn favours low numbers, so low-numbered people turn
    // up most. The + 1 keeps the bound from being 0. The adversarial setting uses person 7
    // throughout, without a draw.
    uint32_t person = fOptions.adversarial ? 7 : fRandom.Below(fRandom.Below(600) + 1);
    std::string given = kGivenNames[person % Count(kGivenNames)];
    std::string family = kFamilyNames[person / Count(kGivenNames) % Count(kFamilyNames)];
    std::string name = given + " " + family;
    std::string address = Mailbox(person);
    if (fOptions.adversarial)
        return name + " <" + address + ">";
    // The first two forms apply only to names with letters outside ASCII. For other names, forms 0
    // to 29 fall through to the plain form, which then covers 0 to 59; a name outside ASCII
    // reaches it with 30 to 59 and goes out as raw UTF-8.
    uint32_t form = fRandom.Below(100);
    if (!IsAscii(name) && form < 20)
        return "=?UTF-8?B?" + Base64(name) + "?= <" + address + ">";
    if (!IsAscii(name) && form < 30)
        return "=?ISO-8859-1?Q?" + QEncodeLatin1(name) + "?= <" + address + ">";
    if (form < 60)
        return name + " <" + address + ">";
    // The quotes are needed here because a bare comma would separate two addresses.
    if (form < 70)
        return "\"" + family + ", " + given + "\" <" + address + ">";
    if (form < 75)
        return address + " (" + name + ")";
    if (form < 80)
        return "<" + address + ">";
    return address;
}

// Writes the clock in one of several date styles that mailers use. The adversarial date is the
// same in each message: Wed, 1 Jan 1997 01:00:00 +0100.
std::string MailboxGenerator::DateText() {
    int64_t when = fOptions.adversarial ? 852076800 : fClock;
    // Zones from -08:00 to +09:00 in half hours, most of them whole hours.
    int offsetMinutes = fOptions.adversarial ? 60 : (static_cast<int>(fRandom.Below(18)) - 8) * 60;
    if (!fOptions.adversarial && fRandom.Percent(3))
        offsetMinutes += 30;
    // Adding the offset before the conversion gives the local wall time, which is then printed
    // with that offset.
    Civil c = ToCivil(when + offsetMinutes * 60);
    // The sign is split off so that hours and minutes come from a positive number: -450 minutes
    // prints as "-0730".
    char sign = offsetMinutes < 0 ? '-' : '+';
    int absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::string text;
    uint32_t form = fOptions.adversarial ? 0 : fRandom.Below(100);
    if (form < 55) {
        AppendFormat(&text, "%s, %d %s %d %02d:%02d:%02d %c%02d%02d", kDays[c.weekday], c.day,
                     kMonths[c.month - 1], c.year, c.hour, c.minute, c.second, sign, absolute / 60,
                     absolute % 60);
    } else if (form < 65 && (offsetMinutes == 60 || offsetMinutes == 0)) {
        // The zone name has to fit the offset, so this form is limited to two offsets. With
        // another offset, forms 55 to 64 drop into the GMT form below, which converts the clock
        // without the offset.
        AppendFormat(&text, "%s, %02d %s %d %02d:%02d:%02d %c%02d%02d (%s)", kDays[c.weekday],
                     c.day, kMonths[c.month - 1], c.year, c.hour, c.minute, c.second, sign,
                     absolute / 60, absolute % 60, offsetMinutes == 60 ? "CET" : "GMT");
    } else if (form < 72) {
        Civil u = ToCivil(when);
        AppendFormat(&text, "%d %s %d %02d:%02d:%02d GMT", u.day, kMonths[u.month - 1], u.year,
                     u.hour, u.minute, u.second);
    } else if (form < 78) {
        // EST is taken as a fixed five hours behind UTC. The year has two digits here, so 1996
        // prints as 96 and 2000 as 00.
        Civil e = ToCivil(when - 5 * 3600);
        AppendFormat(&text, "%s, %d %s %02d %02d:%02d:%02d EST", kDays[e.weekday], e.day,
                     kMonths[e.month - 1], e.year % 100, e.hour, e.minute, e.second);
    } else if (form < 86) {
        // The layout of C's asctime: a day padded with a space, the year last and no zone.
        Civil u = ToCivil(when);
        AppendFormat(&text, "%s %s %2d %02d:%02d:%02d %d", kDays[u.weekday], kMonths[u.month - 1],
                     u.day, u.hour, u.minute, u.second, u.year);
    } else if (form < 92) {
        AppendFormat(&text, "%s, %d %s %d %02d:%02d %c%02d%02d", kDays[c.weekday], c.day,
                     kMonths[c.month - 1], c.year, c.hour, c.minute, sign, absolute / 60,
                     absolute % 60);
    } else if (form < 98) {
        AppendFormat(&text, "%s,  %d %s %d  %02d:%02d:%02d  %c%02d%02d", kDays[c.weekday], c.day,
                     kMonths[c.month - 1], c.year, c.hour, c.minute, c.second, sign, absolute / 60,
                     absolute % 60);
    } else {
        text = "sometime last " + Word(); // what some broken mailers write
    }
    return text;
}

std::string MailboxGenerator::SubjectText() {
    if (fOptions.adversarial)
        return "Weekly status report";
    std::string topic = Sentence(2, 8);
    if (!topic.empty())
        topic[0] = static_cast<char>(topic[0] >= 'a' && topic[0] <= 'z' ? topic[0] - 32 : topic[0]);
    uint32_t form = fRandom.Below(100);
    // The whole subject becomes one encoded word. In the next form "Re: " stays outside it, so a
    // reader can see the reply marker without decoding.
    if (form < 8) {
        std::string text = topic + " für " + kGivenNames[fRandom.Below(Count(kGivenNames))];
        return "=?UTF-8?B?" + Base64(text) + "?=";
    }
    if (form < 13)
        return "Re: =?ISO-8859-1?Q?" + QEncodeLatin1(topic + " für Jürgen") + "?=";
    if (form < 18) {
        // A long subject, folded over two lines.
        return topic + " " + Sentence(6, 9) + "\n\t" + Sentence(5, 8);
    }
    std::string prefix;
    // The thresholds add up: 28 in 100 get "Re: ", 5 "Re: Re: ", 4 "RE: ", 5 "Fwd: ", 2 "AW: " and
    // the remaining 56 nothing.
    uint32_t marker = fRandom.Below(100);
    if (marker < 28)
        prefix = "Re: ";
    else if (marker < 33)
        prefix = "Re: Re: ";
    else if (marker < 37)
        prefix = "RE: ";
    else if (marker < 42)
        prefix = "Fwd: ";
    else if (marker < 44)
        prefix = "AW: ";
    // The list tag goes before the reply marker, as in "[announce] Re: Notes". AppendHeaders finds
    // the list by the leading '[', and since it looks for "Re:" only at the start, a tagged
    // subject gets no reply headers.
    if (fRandom.Percent(20))
        prefix = "[" + std::string(kLists[fRandom.Below(Count(kLists))]) + "] " + prefix;
    std::string text = prefix + topic;
    if (fRandom.Percent(2))
        text += " (fwd)";
    return text;
}

// Returns the line without its line end. The time is UTC, and the address is drawn apart from the
// From header, so the two usually differ. The forms vary the spacing, put a zone word before the
// year or put an offset after it; the adversarial setting still varies them.
std::string MailboxGenerator::SeparatorLine() {
    std::string line = "From ";
    line += fOptions.adversarial ? Mailbox(7) : Mailbox(fRandom.Below(600));
    Civil u = ToCivil(fOptions.adversarial ? 852076800 : fClock);
    uint32_t form = fRandom.Below(100);
    if (form < 80) {
        AppendFormat(&line, " %s %s %2d %02d:%02d:%02d %d", kDays[u.weekday], kMonths[u.month - 1],
                     u.day, u.hour, u.minute, u.second, u.year);
    } else if (form < 90) {
        AppendFormat(&line, "  %s %s %d %02d:%02d:%02d %d", kDays[u.weekday], kMonths[u.month - 1],
                     u.day, u.hour, u.minute, u.second, u.year);
    } else if (form < 95) {
        AppendFormat(&line, " %s %s %2d %02d:%02d:%02d UTC %d", kDays[u.weekday],
                     kMonths[u.month - 1], u.day, u.hour, u.minute, u.second, u.year);
    } else {
        AppendFormat(&line, " %s %s %2d %02d:%02d:%02d %d +0000", kDays[u.weekday],
                     kMonths[u.month - 1], u.day, u.hour, u.minute, u.second, u.year);
    }
    return line;
}

// Writes the header lines and the empty line that ends them. AppendBody needs the flag and the
// boundary to match the declared type. The boundary is appended to, so the caller passes an empty
// string.
void MailboxGenerator::AppendHeaders(std::string* out, bool* multipart, std::string* boundary) {
    uint64_t number = fMessageNumber;
    std::string domain = kDomains[fRandom.Below(Count(kDomains))];
    std::string from = AddressText();
    std::string subject = SubjectText();
    bool reply = subject.compare(0, 3, "Re:") == 0 || subject.compare(0, 3, "RE:") == 0;

    AppendFormat(out, "Return-Path: <%s>\n", Mailbox(fRandom.Below(600)).c_str());
    uint32_t hops = fRandom.Between(1, 4);
    for (uint32_t hop = 0; hop < hops; hop++) {
        Civil u = ToCivil(fClock + hop);
        AppendFormat(out,
                     "Received: from relay%u.%s (relay%u.%s [192.0.2.%u])\n"
                     "\tby mx.%s with ESMTP id %08llX%04X\n"
                     "\tfor <team@example.net>; %s, %d %s %d %02d:%02d:%02d +0000\n",
                     hop, domain.c_str(), hop, domain.c_str(), fRandom.Below(250) + 1,
                     kDomains[hop % Count(kDomains)], static_cast<unsigned long long>(number),
                     fRandom.Below(0x10000), kDays[u.weekday], u.day, kMonths[u.month - 1], u.year,
                     u.hour, u.minute, u.second);
    }
    if (fRandom.Percent(98))
        AppendFormat(out, "Date: %s\n", DateText().c_str());
    AppendFormat(out, "From: %s\n", from.c_str());
    uint32_t recipients = fRandom.Between(1, 4);
    out->append("To: ");
    for (uint32_t i = 0; i < recipients; i++) {
        // The list is folded before its third address; the tab marks the next line as a
        // continuation.
        if (i > 0)
            out->append(i == 2 ? ",\n\t" : ", ");
        out->append(AddressText());
    }
    out->append("\n");
    if (fRandom.Percent(25)) {
        out->append("Cc: ");
        uint32_t copies = fRandom.Between(1, 3);
        for (uint32_t i = 0; i < copies; i++) {
            if (i > 0)
                out->append(", ");
            out->append(Mailbox(fRandom.Below(600)));
        }
        out->append("\n");
    }
    if (fRandom.Percent(10))
        AppendFormat(out, "Reply-To: %s\n", AddressText().c_str());
    // When the subject is left out, the reply headers and List-Id below still go by the drawn
    // text.
    if (fOptions.adversarial || fRandom.Percent(97))
        AppendFormat(out, "Subject: %s\n", subject.c_str());
    AppendFormat(out, "Message-ID: <%llu.%08X@%s>\n", static_cast<unsigned long long>(number),
                 static_cast<uint32_t>(fRandom.Next()), domain.c_str());
    // The parents' numbers are computed, not looked up: message 10 names 5 in In-Reply-To, and 2
    // then 5 in References, the oldest first.
    if (reply) {
        AppendFormat(out, "In-Reply-To: <%llu.1@%s>\n", static_cast<unsigned long long>(number / 2),
                     domain.c_str());
        AppendFormat(out, "References: <%llu.1@%s>\n\t<%llu.1@%s>\n",
                     static_cast<unsigned long long>(number / 4), domain.c_str(),
                     static_cast<unsigned long long>(number / 2), domain.c_str());
    }
    uint32_t priority = fRandom.Below(100);
    if (priority < 6)
        AppendFormat(out, "X-Priority: %s\n", kPriorities[fRandom.Below(Count(kPriorities))]);
    else if (priority < 8)
        out->append("Importance: high\n");
    if (fRandom.Percent(50))
        AppendFormat(out, "X-Mailer: %s\n", kMailers[fRandom.Below(Count(kMailers))]);
    // For "[announce] Notes" the ']' is at 9, so eight characters from position 1 give "announce".
    if (subject[0] == '[')
        AppendFormat(out, "List-Id: <%s.lists.example.net>\n",
                     subject.substr(1, subject.find(']') - 1).c_str());
    out->append("MIME-Version: 1.0\n");

    // A long tail of large messages: most are a few lines, some carry an attachment, a few a
    // large one.
    uint32_t size = fRandom.Below(1000);
    *multipart = size < 85;
    // Multipart in 85 of 1000 messages. The boundary contains "=_", which neither the word lines
    // nor Base64 output can contain, so no content line can be taken for a boundary.
    if (*multipart) {
        AppendFormat(boundary, "=_part_%llu_%08X", static_cast<unsigned long long>(number),
                     static_cast<uint32_t>(fRandom.Next()));
        AppendFormat(out, "Content-Type: multipart/mixed;\n\tboundary=\"%s\"\n", boundary->c_str());
    } else {
        // The charset is drawn without regard to the body, where AppendTextLines mixes in Latin-1
        // bytes either way.
        AppendFormat(out, "Content-Type: text/plain; charset=%s\n",
                     fRandom.Percent(70) ? "utf-8" : "iso-8859-1");
        out->append("Content-Transfer-Encoding: 8bit\n");
    }
    out->append("\n");
}

void MailboxGenerator::AppendTextLines(std::string* out, uint32_t lines) {
    for (uint32_t i = 0; i < lines; i++) {
        // Drawn in thousandths so that the rare kinds can stay rare: 3 lines in 1000 begin with
        // "From ", 2 with ">From ", and 825 are plain text.
        uint32_t kind = fRandom.Below(1000);
        if (kind < 80) {
            out->append("\n"); // paragraph break
        } else if (kind < 160) {
            out->append("> " + Sentence(5, 11) + "\n");
        } else if (kind < 163) {
            // An unquoted body line that begins like a separator but is none.
            out->append("From " + Sentence(4, 9) + "\n");
        } else if (kind < 165) {
            out->append(">From " + Sentence(4, 9) + "\n");
        } else if (kind < 170) {
            out->append(Sentence(4, 9) + " \t\n"); // trailing white space
        } else if (kind < 175) {
            // A hex escape takes in each hex digit that follows it. Here a space and a 'v' end the
            // escapes; a letter from a to f in that place would become part of the number.
            out->append(Sentence(3, 6) + " caf\xE9 na\xEFve\n"); // raw 8-bit Latin-1
        } else {
            out->append(Sentence(7, 13) + "\n");
        }
    }
}

void MailboxGenerator::AppendBase64(std::string* out, uint32_t bytes) {
    std::string raw;
    raw.reserve(57);
    // 57 bytes make a line of 76 characters, the longest that MIME allows for base64. As 57 is a
    // multiple of 3, '=' can appear only on the last line: 100 bytes give lines of 76 and 60
    // characters. A count of 0 writes nothing.
    for (uint32_t done = 0; done < bytes; done += 57) {
        raw.clear();
        uint32_t chunk = bytes - done < 57 ? bytes - done : 57;
        for (uint32_t i = 0; i < chunk; i++)
            raw += static_cast<char>(fRandom.Next() >> 56);
        out->append(Base64(raw));
        out->append("\n");
    }
}

void MailboxGenerator::AppendBody(std::string* out, bool multipart, const std::string& boundary) {
    if (!multipart) {
        AppendTextLines(out, fRandom.Between(3, 60));
    } else {
        out->append("This is a multi-part message in MIME format.\n\n");
        AppendFormat(out, "--%s\nContent-Type: text/plain; charset=utf-8\n\n", boundary.c_str());
        AppendTextLines(out, fRandom.Between(3, 30));
        // One in twenty-five attachments is large: 200 KB to 2 MB; the others 8 to 100 KB.
        uint32_t bytes =
            fRandom.Percent(4) ? fRandom.Between(200000, 2000000) : fRandom.Between(8000, 100000);
        // The line feed before the boundary belongs to the delimiter in MIME, not to the text part
        // above.
        AppendFormat(out,
                     "\n--%s\nContent-Type: application/octet-stream; name=\"data%llu.bin\"\n"
                     "Content-Transfer-Encoding: base64\n"
                     "Content-Disposition: attachment; filename=\"data%llu.bin\"\n\n",
                     boundary.c_str(), static_cast<unsigned long long>(fMessageNumber),
                     static_cast<unsigned long long>(fMessageNumber));
        AppendBase64(out, bytes);
        AppendFormat(out, "--%s--\n", boundary.c_str());
    }
    // In a multipart message the signature and the empty lines come after the closing boundary,
    // where MIME readers ignore them.
    if (fRandom.Percent(30))
        out->append("\n-- \n" + std::string(kGivenNames[fRandom.Below(Count(kGivenNames))]) + "\n");
    if (fRandom.Percent(10))
        out->append("\n\n\n"); // trailing empty lines, which the splitter drops
}

// Gives headers alone, with no separator line or body, and drops the boundary. It moves the number
// and the clock on as AppendMessage does, so calls to both can be mixed without repeating a
// message number.
std::string MailboxGenerator::HeaderBlock() {
    std::string out;
    bool multipart = false;
    std::string boundary;
    AppendHeaders(&out, &multipart, &boundary);
    fMessageNumber++;
    fClock += fRandom.Between(30, 6000);
    return out;
}

// Appends to the text and returns how many messages a splitter should find in what was added: 1
// here, possibly more for rough input. The rough option wins when both options are set.
uint32_t MailboxGenerator::AppendMessage(std::string* out) {
    if (fOptions.rough)
        return AppendRoughMessage(out);
    out->append(SeparatorLine());
    out->append("\n");
    bool multipart = false;
    std::string boundary;
    AppendHeaders(out, &multipart, &boundary);
    AppendBody(out, multipart, boundary);
    out->append("\n"); // the empty line before the next separator
    // Moved on only now, because the separator, the headers and the attachment's file name have to
    // see the same number and time.
    fMessageNumber++;
    fClock += fRandom.Between(30, 6000);
    return 1;
}

// Any day, weekday and year from 1990 to 2030, with or without a zone word and an offset: the
// recogniser checks the form, not the calendar.
std::string MailboxGenerator::RoughSeparatorLine() {
    std::string line;
    AppendFormat(&line, "From %s %s %s %2u %02u:%02u:%02u %s%u%s",
                 fRandom.Percent(50) ? "ann@example.org" : "MAILER-DAEMON",
                 kDays[fRandom.Below(Count(kDays))], kMonths[fRandom.Below(Count(kMonths))],
                 fRandom.Between(1, 28), fRandom.Below(24), fRandom.Below(60), fRandom.Below(60),
                 fRandom.Percent(30) ? "UTC " : "", fRandom.Between(1990, 2030),
                 fRandom.Percent(30) ? " +0100" : "");
    return line;
}

// Printable text with, now and then, 8-bit bytes, tabs and carriage returns inside.
std::string MailboxGenerator::RoughText(uint32_t length) {
    // Has no line feed, so RoughText stays on one line and can't add a separator that
    // AppendRoughMessage doesn't count. The - 1 below leaves out the string's terminating zero.
    static const char kPlain[] = "abcdefghij klmnopqrstuvwxyz ABCXYZ 0123456789 .,;:!?-_@<>()\"'";
    std::string text;
    for (uint32_t i = 0; i < length; i++) {
        uint32_t pick = fRandom.Between(1, 100);
        if (pick <= 4)
            text += static_cast<char>(fRandom.Between(0x80, 0xFF));
        else if (pick == 5)
            text += '\t';
        else if (pick == 6)
            text += '\r';
        else
            text += kPlain[fRandom.Below(sizeof kPlain - 1)];
    }
    return text;
}

// Each field of a few kinds or none; values folded now and then, some encoded words.
std::string MailboxGenerator::RoughHeaderBlock() {
    static const char* const kNames[] = {"Subject",    "From",     "To",
                                         "Cc",         "Reply-To", "X-Priority",
                                         "Importance", "X-Mailer", "Message-ID"};
    std::string block;
    for (const char* name : kNames) {
        // Each field appears at most once and in the table's order; a block may come out empty.
        if (!fRandom.Percent(60))
            continue;
        block += std::string(name) + ": ";
        if (std::string(name) == "X-Priority")
            block += std::to_string(fRandom.Between(1, 5));
        else if (fRandom.Percent(15))
            block += "=?UTF-8?B?w6lsw6h2ZQ==?= " + RoughText(fRandom.Between(0, 20));
        else
            block += RoughText(fRandom.Between(0, 60));
        if (fRandom.Percent(20))
            block += "\n\t" + RoughText(fRandom.Between(1, 30));
        block += "\n";
    }
    if (fRandom.Percent(70)) {
        // The offset is a decimal number that reads as hours and minutes: 7 - 12 is -5, times 100
        // is -500, and %+05d prints "-0500". The weekday is fixed and need not fit the date.
        int offset = (static_cast<int>(fRandom.Between(0, 24)) - 12) * 100;
        AppendFormat(&block, "Date: Tue, %u Mar %u %02u:%02u:%02u %+05d\n", fRandom.Between(1, 28),
                     fRandom.Between(1995, 2030), fRandom.Below(24), fRandom.Below(60),
                     fRandom.Below(60), offset);
    }
    return block;
}

uint32_t MailboxGenerator::AppendRoughMessage(std::string* out) {
    uint32_t messages = 1;
    out->append(RoughSeparatorLine() + "\n");
    if (fRandom.Percent(20))
        out->append("\n"); // blank lines after the separator are dropped
    out->append(RoughHeaderBlock() + "\n");
    // Each kind below leaves out its final line end, which the end of the loop adds for all of
    // them.
    uint32_t lines = fRandom.Between(0, 15);
    for (uint32_t i = 0; i < lines; i++) {
        uint32_t kind = fRandom.Between(1, 100);
        if (kind <= 10) {
            out->append("From " + RoughText(fRandom.Between(0, 40))); // no valid separator
        } else if (kind <= 20) {
            out->append(">" + RoughSeparatorLine());
        } else if (kind <= 22) {
            // Up to beyond two read buffers of 102,399 bytes.
            out->append(fRandom.Between(1000, 250000), 'L');
        } else if (kind <= 24) {
            // The header block ends with its own line end, or is empty, so the one added after the
            // branches makes the empty line that closes these headers. The lines that follow
            // belong to the new message.
            out->append(RoughSeparatorLine() + "\n" + RoughHeaderBlock()); // it splits
            messages++;
        } else if (kind > 30) {
            out->append(RoughText(fRandom.Between(0, 100)));
        } // else an empty line
        out->append(fRandom.Percent(10) ? "\r\n" : "\n");
    }
    if (fRandom.Percent(30))
        out->append("\n\n");
    // Only the number moves on: rough dates are drawn directly and don't use the clock.
    fMessageNumber++;
    return messages;
}

} // namespace quillbench
