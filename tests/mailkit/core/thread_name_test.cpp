/*
 * Checks how SubjectToThread reduces a mail subject, in place, to the name that a message shares
 * with its replies. Tables of subjects cover the reply and forward markers of several languages,
 * then bracketed tags, trailers and white space, and last the subjects that resemble marked ones
 * but must come back unchanged.
 */
#include <gtest/gtest.h>

#include "mailkit/mail_util.h"

namespace {

struct Case {
    const char* subject;
    const char* thread;
};

TEST(SubjectToThread, ReplyAndForwardMarkers) {
    // Some literals are split after a hex escape because the next letter is itself a hex digit:
    // "\xA9f" would be read as one escape, too large for a char.
    const Case cases[] = {
        {"Re: Lunch", "Lunch"},
        {"RE : Lunch", "Lunch"},
        {"re:Lunch", "Lunch"},
        {"Fwd: Re: Lunch", "Lunch"},
        {"Fw: RE: re: Lunch", "Lunch"},
        {"Re[2]: Lunch", "Lunch"},
        {"Re(3): Lunch", "Lunch"},
        {"Re^2: Lunch", "Lunch"},
        {"Re [2] : Lunch", "Lunch"},
        {"AW: Mittag", "Mittag"},
        {"WG: AW: Mittag", "Mittag"},
        {"SV: Lunsj", "Lunsj"},
        {"VS: Lounas", "Lounas"},
        {"Antw: Lunch", "Lunch"},
        {"Doorst: Lunch", "Lunch"},
        {"Ref: Lunch", "Lunch"},
        {"R\xC3\xA9"
         "f: D\xC3\xA9jeuner",
         "D\xC3\xA9jeuner"},
        {"R\xC3\x89"
         "F: D\xC3\xA9jeuner",
         "D\xC3\xA9jeuner"},
        {"Rif: Pranzo", "Pranzo"},
        {"R: Pranzo", "Pranzo"},
        {"TR: D\xC3\xA9jeuner", "D\xC3\xA9jeuner"},
        {"Odp: Obiad", "Obiad"},
        {"V\xC3\xA1: Eb\xC3\xA9"
         "d",
         "Eb\xC3\xA9"
         "d"},
        {"\xCE\x91\xCE\xA0: x", "x"}, // Greek, upper case
        {"\xE5\x9B\x9E\xE5\xA4\x8D\xEF\xBC\x9A\xE5\x8D\x88\xE9\xA5\xAD",
         "\xE5\x8D\x88\xE9\xA5\xAD"},
    };
    for (const Case& c : cases) {
        BString s(c.subject);
        SubjectToThread(s);
        EXPECT_STREQ(s.String(), c.thread) << c.subject;
    }
}

// Removal has to repeat until nothing more comes off: "Re: [Fwd: Re: Lunch] (fwd)" ends as
// "Lunch". A subject made only of a marker gives an empty name, while a lone tag is kept.
TEST(SubjectToThread, TagsTrailersAndWhiteSpace) {
    const Case cases[] = {
        {"[list] Re: Lunch", "Lunch"},
        {"Re: [list] Lunch", "Lunch"},
        {"[list] [PATCH 2/3] Fix it", "Fix it"},
        {"Lunch (fwd)", "Lunch"},
        {"Lunch (FWD) (fwd)", "Lunch"},
        {"[Fwd: Lunch]", "Lunch"},
        {"Re: [Fwd: Re: Lunch] (fwd)", "Lunch"},
        {"  Lunch \t at\r\n  noon  ", "Lunch at noon"},
        {"Lunch\xC2\xA0\xC2\xA0today", "Lunch today"},
        {"[PATCH]", "[PATCH]"}, // a tag with nothing after it is the subject
        {"Re:", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const Case& c : cases) {
        BString s(c.subject);
        SubjectToThread(s);
        EXPECT_STREQ(s.String(), c.thread) << c.subject;
    }
}

TEST(SubjectToThread, WordsThatOnlyLookLikeMarkers) {
    // A count is accepted only in certain forms, so "Re[2]:" is a marker but "Re[x]:" and "Re 2:"
    // are not. "Note: Re: this" shows that a marker counts only at the start.
    const char* const kept[] = {
        "Reply needed",     "Rework: plan",   "R2D2: droids", "Re-run: tests", "Refund: order",
        "Tr\xC3\xA8s bien", "Note: Re: this", "Re 2: Lunch",  "Re[x]: Lunch",
    };
    for (const char* subject : kept) {
        BString s(subject);
        SubjectToThread(s);
        EXPECT_STREQ(s.String(), subject);
    }
}

} // namespace
