// The filter as the host sees it: through the entry points of the loaded "Rule Sieve" module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mailkit/chain/addon_loader.h"
#include "mailkit/mail_filter.h"
#include "platform/storage/entry.h"
#include "tests/common/recording_runner.h"
#include "tests/common/testing.h"

namespace {

// The module's entry points, found as the chain runner finds them; the module stays loaded
// for the whole test program.
struct RuleSieveModule {
    // The three pointers below point into this module, so it has to stay loaded for as long as
    // they are called.
    AddonModule module;
    instantiate_mailfilter_func instantiate = nullptr;
    descriptive_name_func describe = nullptr;
    check_settings_func check = nullptr;
};

// The first caller loads the module and later calls get the same object. The object is allocated
// and not deleted, so no destructor unloads the module at exit. If loading fails, the pointers
// stay null; SetUp and NeverActs test for that before they use them.
const RuleSieveModule& Module() {
    static RuleSieveModule* loaded = [] {
        auto* m = new RuleSieveModule;
        std::string error;
        if (m->module.Load("Rule Sieve", {QUILL_ADDON_DIR}, &error) != B_OK) {
            // The lambda returns a value, so a fatal ASSERT, which expands to a plain return,
            // would not compile here.
            ADD_FAILURE() << "cannot load the module: " << error;
            return m;
        }
        m->instantiate = m->module.InstantiateFilter();
        m->describe = m->module.DescriptiveName();
        // This entry point is looked up by name and cast, so the compiler cannot check that the
        // typedef fits the exported function. The two above come through accessors of the loader.
        m->check = reinterpret_cast<check_settings_func>(m->module.Symbol("check_settings"));
        return m;
    }();
    return *loaded;
}

using quilltest::Cstr;
using quilltest::Long;

// This form leaves "argument" out. Delete (2) and read (4) need none, while for move, flags and
// reply it makes the incomplete rules that are tested further down.
BMessage Rule(const char* attribute, const char* regex, int32 doWhat) {
    BMessage rule;
    rule.AddString("attribute", attribute);
    rule.AddString("regex", regex);
    rule.AddInt32("do_what", doWhat);
    return rule;
}

// The type of the last parameter picks the overload and so the type of the stored field: text
// gives a string here, an int32 gives an int32 below. Some cases choose the wrong one on purpose,
// such as a reply rule whose argument is "7".
BMessage Rule(const char* attribute, const char* regex, int32 doWhat, const char* argument) {
    BMessage rule = Rule(attribute, regex, doWhat);
    rule.AddString("argument", argument);
    return rule;
}

BMessage Rule(const char* attribute, const char* regex, int32 doWhat, int32 argument) {
    BMessage rule = Rule(attribute, regex, doWhat);
    rule.AddInt32("argument", argument);
    return rule;
}

// The field is stored under exactly the spelling given, which lets the capitalisation test put
// "X-spam-flag" into a header.
BMessage Headers(const char* field, const char* value) {
    BMessage headers;
    headers.AddString(field, value);
    return headers;
}

// One message file and the stage that a rule makes, run as a chain runner would.
class RuleFilterTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can call these two
    // pointers without checking them. The check pointer is not covered here and is tested where it
    // is used.
    void SetUp() override {
        ASSERT_NE(Module().instantiate, nullptr);
        ASSERT_NE(Module().describe, nullptr);
        FreshMessage();
    }

    // A new file, without the attributes that an earlier case left on the old one.
    void FreshMessage() {
        // The result is ignored, because the first call comes from SetUp, when there is no file to
        // remove yet.
        std::remove(messagePath.c_str());
        quilltest::WriteFile(messagePath, "Subject: hello\n\nbody\n");
    }

    // Runs a stage built from `settings` over the message; the stage is gone afterwards.
    status_t Process(BMessage* settings, BMessage& headers) {
        // The filter is deleted on return, so nothing it holds carries over to the next call. Two
        // calls with the same headers therefore act like two stages in a row, linked by the
        // headers and the file alone.
        std::unique_ptr<BMailFilter> filter(Module().instantiate(settings, &runner));
        EXPECT_NE(filter, nullptr);
        // EXPECT does not stop the function, so a null filter has to be turned away before it is
        // used.
        if (filter == nullptr)
            return B_ERROR;
        // This holds for incomplete rules too: a stage that can never act still initialises
        // without an error, and the reason is left to check_settings.
        EXPECT_EQ(filter->InitCheck(nullptr), B_OK);
        BEntry entry(messagePath.c_str());
        // The remaining arguments are null, so a rule has to do its work with the entry and the
        // headers.
        return filter->ProcessMailMessage(nullptr, &entry, &headers, nullptr, nullptr);
    }

    // The result is the raw attribute, type code included, or "(absent)". Cstr and Long build
    // expected values in the same form.
    std::string Attr(const char* name) { return quilltest::RawAttr(messagePath, name); }

    quilltest::TempDir dir;
    std::string messagePath = dir / "message";
    quilltest::RecordingRunner runner;
};

// A rule leaves its result in one of three places: destination and status are looked up in the
// headers, filterFlags and replyWith on the message file, and a deletion shows in the returned
// status alone.
struct ActionCase {
    const char* name;
    BMessage settings;
    const char* subject;
    status_t result;
    const char* destination; // null: absent
    const char* status;      // null: absent
    std::string filterFlags; // raw attribute, "(absent)" when none
    std::string replyWith;
};

// Each action has a matching row and one that does not match, and each row also states what must
// stay absent, so an action that touches another's field fails. For example, "*spam*" against
// "cheap Spam here" leaves no DESTINATION, since matching is case-sensitive.
TEST_F(RuleFilterTest, EachActionOnMatchingAndOtherMessages) {
    const std::string none = "(absent)";
    const ActionCase cases[] = {
        {"move, match", Rule("Subject", "*spam*", 0, "/mail/spam"), "cheap spam here", B_OK,
         "/mail/spam", nullptr, none, none},
        {"move, case differs", Rule("Subject", "*spam*", 0, "/mail/spam"), "cheap Spam here", B_OK,
         nullptr, nullptr, none, none},
        {"flags, match", Rule("Subject", "*spam*", 1, "junk urgent"), "spam", B_OK, nullptr,
         nullptr, Cstr("junk urgent"), none},
        {"flags, no match", Rule("Subject", "*spam*", 1, "junk"), "ham", B_OK, nullptr, nullptr,
         none, none},
        {"delete, match", Rule("Subject", "*spam*", 2), "spam", B_MAIL_DELETE_MESSAGE, nullptr,
         nullptr, none, none},
        {"delete, no match", Rule("Subject", "*spam*", 2), "ham", B_OK, nullptr, nullptr, none,
         none},
        {"reply, match", Rule("Subject", "*spam*", 3, int32(7)), "spam", B_OK, nullptr, nullptr,
         none, Long(7)},
        {"reply, no match", Rule("Subject", "*spam*", 3, int32(7)), "ham", B_OK, nullptr, nullptr,
         none, none},
        {"read, match", Rule("Subject", "*spam*", 4), "spam", B_OK, nullptr, "Read", none, none},
        {"read, no match", Rule("Subject", "*spam*", 4), "ham", B_OK, nullptr, nullptr, none, none},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a new file, the flags written by the third case would still be there when the
        // fourth expects none.
        FreshMessage();
        // Process takes a pointer to non-const settings, and the table is const, hence the copy.
        BMessage settings = c.settings;
        BMessage headers = Headers("Subject", c.subject);
        EXPECT_EQ(Process(&settings, headers), c.result);
        EXPECT_EQ(headers.HasString("DESTINATION"), c.destination != nullptr);
        if (c.destination != nullptr) {
            EXPECT_STREQ(headers.FindString("DESTINATION"), c.destination);
        }
        EXPECT_EQ(headers.HasString("STATUS"), c.status != nullptr);
        if (c.status != nullptr) {
            EXPECT_STREQ(headers.FindString("STATUS"), c.status);
        }
        EXPECT_EQ(Attr("MAIL:filter_flags"), c.filterFlags);
        EXPECT_EQ(Attr("MAIL:reply_with"), c.replyWith);
        // Matching must leave the field it judged as it was, because later stages read the same
        // headers.
        EXPECT_STREQ(headers.FindString("Subject"), c.subject);
        // The rule acts at once, through the headers, the file or its result, and registers no
        // callback with the runner.
        EXPECT_TRUE(runner.processCallbacks.empty() && runner.messageCallbacks.empty());
    }
}

// A field that the header holds more than once is judged on its first value only.
TEST_F(RuleFilterTest, ARepeatedFieldIsJudgedOnItsFirstValue) {
    struct Case {
        const char* first;
        const char* second;
        const char* destination; // null: absent
    };
    // The second row is the telling one: "*spam*" would match the later value, but "ham" comes
    // first, so the message is not moved.
    const Case cases[] = {
        {"cheap spam", "ham", "/mail/spam"},
        {"ham", "cheap spam", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        BMessage settings = Rule("Subject", "*spam*", 0, "/mail/spam");
        BMessage headers;
        headers.AddString("Subject", c.first);
        headers.AddString("Subject", c.second);
        EXPECT_EQ(Process(&settings, headers), B_OK);
        if (c.destination)
            EXPECT_STREQ(headers.FindString("DESTINATION"), c.destination);
        else
            EXPECT_FALSE(headers.HasString("DESTINATION"));
    }
}

TEST_F(RuleFilterTest, ReplacesFieldsThatAreThereAlready) {
    BMessage headers = Headers("Subject", "spam");
    headers.AddString("STATUS", "New");
    headers.AddString("DESTINATION", "/mail/inbox");
    BMessage read = Rule("Subject", "spam", 4);
    BMessage move = Rule("Subject", "spam", 0, "/mail/spam");
    // Both stages run over the same headers, so the second one sees what the first one left.
    EXPECT_EQ(Process(&read, headers), B_OK);
    EXPECT_EQ(Process(&move, headers), B_OK);
    type_code type = 0;
    int32 count = 0;
    // FindString gives the first value even when there are several, so the count is needed to tell
    // a replaced field from an appended one.
    ASSERT_EQ(headers.GetInfo("STATUS", &type, &count), B_OK);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(headers.FindString("STATUS"), "Read");
    ASSERT_EQ(headers.GetInfo("DESTINATION", &type, &count), B_OK);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(headers.FindString("DESTINATION"), "/mail/spam");
}

// The rule's attribute is normalised, the header's field names are not. "x-spam-FLAG" becomes
// "X-Spam-Flag" and is found under that name; a header stored as "SUBJECT" is missed, since the
// rule looks for "Subject". An empty name finds nothing, even with the pattern "*".
TEST_F(RuleFilterTest, FieldNameIsCapitalisedWordByWord) {
    struct {
        const char* attribute;
        const char* storedAs;
        bool found;
    } cases[] = {
        {"subject", "Subject", true},
        {"SUBJECT", "Subject", true},
        {"x-spam-FLAG", "X-Spam-Flag", true},
        {"reply-to", "Reply-To", true},
        {"Subject", "SUBJECT", false},
        {"x-spam-flag", "X-spam-flag", false},
        {"", "Subject", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + " / " + c.storedAs);
        // The pattern "*" accepts any value, so STATUS shows purely whether the field was found.
        BMessage settings = Rule(c.attribute, "*", 4);
        BMessage headers = Headers(c.storedAs, "anything");
        EXPECT_EQ(Process(&settings, headers), B_OK);
        EXPECT_EQ(headers.HasString("STATUS"), c.found);
    }
}

// The number is printed in hexadecimal, padded to at least four digits but not cut: 5 gives
// 0x0005, 0x12345 keeps its five digits, and -1 appears as the 32-bit 0xffffffff. The last row
// shows that a message that does not match prints nothing.
TEST_F(RuleFilterTest, UnknownActionIsReportedForMatchingMessagesOnly) {
    struct {
        int32 doWhat;
        const char* subject;
        const char* line;
    } cases[] = {
        {-1, "spam", "Unknown do_what: 0xffffffff!\n"},
        {5, "spam", "Unknown do_what: 0x0005!\n"},
        {0x12345, "spam", "Unknown do_what: 0x12345!\n"},
        {-1, "ham", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doWhat);
        BMessage settings = Rule("Subject", "spam", c.doWhat, "/mail/spam");
        BMessage headers = Headers("Subject", c.subject);
        testing::internal::CaptureStderr();
        const status_t result = Process(&settings, headers);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        // An unknown action is no failure of the stage, so the message goes on down the chain
        // unchanged.
        EXPECT_EQ(result, B_OK);
        EXPECT_FALSE(headers.HasString("DESTINATION"));
        EXPECT_FALSE(headers.HasString("STATUS"));
    }
}

// Why the module's check_settings says that a rule never acts; "" when it says it can.
std::string NeverActs(const BMessage& settings) {
    if (Module().check == nullptr) {
        ADD_FAILURE() << "the module exports no check_settings";
        return "";
    }
    // The preset text would show up in the comparison if the check refused a rule without writing
    // a reason.
    char why[256] = "unchanged";
    if (Module().check(&settings, why, sizeof why) == B_OK)
        return "";
    // The reason has to fit on one line.
    EXPECT_EQ(strchr(why, '\n'), nullptr) << why;
    return why;
}

// Settings that lack what the rule needs make a rule that never acts, prints nothing and
// never fails; so does a pattern that does not compile. check_settings says which it is, for
// the host to show.
TEST_F(RuleFilterTest, IncompleteSettingsMakeARuleThatNeverActs) {
    BMessage noRegex;
    noRegex.AddString("attribute", "Subject");
    noRegex.AddInt32("do_what", 4);
    BMessage noAction;
    noAction.AddString("attribute", "Subject");
    noAction.AddString("regex", "*");
    BMessage noAttribute;
    noAttribute.AddString("regex", "*");
    noAttribute.AddInt32("do_what", 4);
    // Starting from the rule without an action, this adds the field under the right name but with
    // the wrong type, which must be reported differently from a missing one.
    BMessage textAction = noAction;
    textAction.AddString("do_what", "4"); // as a hand-written file may have it
    BMessage numberPattern;
    numberPattern.AddString("attribute", "Subject");
    numberPattern.AddInt32("regex", 4);
    numberPattern.AddInt32("do_what", 4);
    struct {
        const char* name;
        BMessage settings;
        // Empty settings lack every field, and the one reported is "regex", so the order of the
        // checks is part of what is tested.
        const char* why;
    } cases[] = {
        {"empty settings", BMessage(), "no \"regex\""},
        {"no regex", noRegex, "no \"regex\""},
        {"regex not a string", numberPattern, "\"regex\" is not a string (it is an int32)"},
        {"no do_what", noAction, "no \"do_what\""},
        {"do_what as text", textAction, "\"do_what\" is not an int32 (it is a string)"},
        {"no attribute", noAttribute, "\"attribute\" names no header field"},
        {"move without argument", Rule("Subject", "*", 0), "no \"argument\""},
        {"move with an integer argument", Rule("Subject", "*", 0, int32(3)),
         "\"argument\" is not a string (it is an int32)"},
        {"flags without argument", Rule("Subject", "*", 1), "no \"argument\""},
        {"reply without argument", Rule("Subject", "*", 3), "no \"argument\""},
        {"reply with a string argument", Rule("Subject", "*", 3, "7"),
         "\"argument\" is not an int32 (it is a string)"},
        {"pattern that does not compile", Rule("Subject", "[abc", 4),
         "the pattern does not compile"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NeverActs(c.settings), c.why);
        FreshMessage();
        // The subject equals the broken pattern "[abc" letter for letter, so falling back to a
        // plain comparison would set STATUS and fail the test. The "*" rules would match it too,
        // if they could act.
        BMessage headers = Headers("Subject", "[abc");
        testing::internal::CaptureStderr();
        EXPECT_EQ(Process(&c.settings, headers), B_OK);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(headers.HasString("DESTINATION"));
        EXPECT_FALSE(headers.HasString("STATUS"));
        // No attribute of any name may appear, not just the two that the actions write.
        EXPECT_EQ(quilltest::ListAttrNames(messagePath), std::vector<std::string>{});
    }
}

// A rule that can act passes the check; one without a known action is named as never acting.
TEST_F(RuleFilterTest, CheckSettingsPassesRulesThatActOnly) {
    EXPECT_EQ(NeverActs(Rule("Subject", "*spam*", 0, "/tmp/spam")), "");
    // Neither a lower-case field name nor an empty pattern counts as a defect, and deleting needs
    // no argument.
    EXPECT_EQ(NeverActs(Rule("subject", "", 2)), "");
    EXPECT_EQ(NeverActs(Rule("Subject", "*", 3, int32(7))), "");
    // The rule panel archives -1 when no action is picked, and that value gets its own wording,
    // apart from numbers out of range such as 5.
    EXPECT_EQ(NeverActs(Rule("Subject", "*", -1)), "no action is chosen (\"do_what\" is -1)");
    EXPECT_EQ(NeverActs(Rule("Subject", "*", 5)), "\"do_what\" 5 is no action (0 to 4)");
}

// The verdict does not depend on the buffer: a null message is judged as the empty one the
// filter takes it for, a buffer of no bytes gets nothing, and a reason longer than the buffer
// is cut to it, NUL-terminated, with nothing written past it.
TEST_F(RuleFilterTest, CheckSettingsAtTheEdgesOfItsArguments) {
    ASSERT_NE(Module().check, nullptr);
    const BMessage acts = Rule("Subject", "*", 2);
    const BMessage never = Rule("Subject", "*", 5);
    // These two reasons were written into the 256-byte buffer of NeverActs and serve as the uncut
    // text that the shorter buffers are compared with.
    const std::string reason = NeverActs(never);
    const std::string emptyReason = NeverActs(BMessage());
    // The cut further down is made with a buffer of 8, so the reason must be longer than that to
    // be cut at all.
    ASSERT_GT(reason.size(), 8u);

    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_NE(Module().check(nullptr, buffer, sizeof buffer), B_OK);
    // With strnlen, a missing NUL gives a length of 16 and a failed comparison instead of a read
    // past the buffer.
    EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)),
              emptyReason.substr(0, sizeof buffer - 1));

    memset(buffer, 'x', sizeof buffer);
    // A size of 0 must leave the verdict intact and the buffer alone, whether the pointer is null
    // or not.
    EXPECT_EQ(Module().check(&acts, buffer, 0), B_OK);
    EXPECT_NE(Module().check(&never, buffer, 0), B_OK);
    EXPECT_EQ(Module().check(&acts, nullptr, 0), B_OK);
    // All 16 bytes still hold the fill after the calls with size 0.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x'));

    EXPECT_NE(Module().check(&never, buffer, 8), B_OK);
    // A size of 8 leaves room for 7 characters and the NUL, so the text reads "do_wha with its
    // opening quote. The next line checks that bytes 8 to 15 keep their fill.
    EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)), reason.substr(0, 7));
    EXPECT_EQ(std::string(buffer + 8, sizeof buffer - 8), std::string(sizeof buffer - 8, 'x'));
}

// A pattern of up to 15 characters is shown whole; from 16 on, its first 15 are followed by "...".
// A field name is not shortened: 15 characters pass, and 16 give B_ERROR. The longest text is thus
// 7 + 15 + 11 + 18 + 1 = 52 characters.
TEST_F(RuleFilterTest, DescriptiveNameAtAndPastItsBounds) {
    struct {
        const char* attribute; // null: absent
        const char* regex;     // null: absent
        status_t result;
        const char* text; // null: buffer left alone
    } cases[] = {
        {"Subject", "*spam*", B_OK, "Match \"Subject\" against \"*spam*\""},
        {"subject", nullptr, B_OK, "Match \"subject\""},
        {"Subject", "0123456789abcdefghi", B_OK,
         "Match \"Subject\" against \"0123456789abcde...\""},
        {"Subject", "0123456789abcde", B_OK, "Match \"Subject\" against \"0123456789abcde\""},
        {"Subject", "0123456789abcdef", B_OK, "Match \"Subject\" against \"0123456789abcde...\""},
        {"Subject", "", B_OK, "Match \"Subject\" against \"\""},
        {"X-Mailing-List1", "0123456789abcdefghijklmnop", B_OK,
         "Match \"X-Mailing-List1\" against \"0123456789abcde...\""},
        {"X-Mailing-List12", "*", B_ERROR, nullptr},
        {nullptr, "*", B_ERROR, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute ? c.attribute : "(no attribute)");
        BMessage settings;
        if (c.attribute != nullptr)
            settings.AddString("attribute", c.attribute);
        if (c.regex != nullptr)
            settings.AddString("regex", c.regex);
        // Exactly the contract's size on the heap, so that a byte too many is caught.
        std::vector<char> buffer(B_DESCRIPTIVE_NAME_LENGTH, '#');
        // The NUL in the last byte lets an untouched buffer be read as a string of '#' characters,
        // one shorter than the buffer.
        buffer.back() = '\0';
        EXPECT_EQ(Module().describe(&settings, buffer.data()), c.result);
        if (c.text != nullptr) {
            EXPECT_STREQ(buffer.data(), c.text);
        } else {
            // On an error not even the first byte may change, so the caller's text survives.
            EXPECT_EQ(std::string(buffer.data()), std::string(B_DESCRIPTIVE_NAME_LENGTH - 1, '#'));
        }
    }
}

} // namespace
