#include "addons/rule_sieve/RuleFilter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/storage/entry.h"
#include "platform/storage/node.h"

namespace {

// Longest attribute and pattern that the summary line shows in full.
constexpr size_t kSummaryAttributeMax = 15;
constexpr size_t kSummaryPatternMax = 15;

const char* TypeName(type_code type) {
    switch (type) {
    case B_STRING_TYPE:
        return "a string";
    case B_INT32_TYPE:
        return "an int32";
    default:
        return "of another type";
    }
}

// Empty when `settings` holds `name` as a value of `type`; else what is wrong.
std::string FieldProblem(const BMessage& settings, const char* name, type_code type) {
    type_code found = 0;
    int32 count = 0;
    if (settings.GetInfo(name, &found, &count) != B_OK)
        return std::string("no \"") + name + "\"";
    if (found != type)
        return std::string("\"") + name + "\" is not " + TypeName(type) + " (it is " +
               TypeName(found) + ")";
    return "";
}

// Empty when the settings give everything that the action reads; else what is missing. The
// panel always writes all four fields; a rule from elsewhere that lacks one never acts (its
// pattern is not set).
std::string IncompleteRule(const BMessage& settings, int32 doWhat) {
    std::string problem = FieldProblem(settings, "regex", B_STRING_TYPE);
    if (problem.empty())
        problem = FieldProblem(settings, "do_what", B_INT32_TYPE);
    if (!problem.empty())
        return problem;
    switch (doWhat) {
    case kRuleMoveTo:
    case kRuleSetFlagsTo:
        return FieldProblem(settings, "argument", B_STRING_TYPE);
    case kRuleReplyWith:
        return FieldProblem(settings, "argument", B_INT32_TYPE);
    default:
        return "";
    }
}

void ReplaceOrAddString(BMessage* message, const char* name, const char* value) {
    if (message->ReplaceString(name, value) != B_OK)
        message->AddString(name, value);
}

} // namespace

RuleFilter::RuleFilter(BMessage* settings)
    : BMailFilter(settings), matcher(), pattern(nullptr), patternSet(false), attribute(nullptr),
      argument(nullptr), replyChainID(0), doWhat(-1) {
    const BMessage empty;
    const BMessage& rule = settings != nullptr ? *settings : empty;

    BString name;
    rule.FindString("attribute", &name);
    name.CapitalizeEachWord();
    attribute = strdup(name.String());

    rule.FindInt32("do_what", &doWhat);
    if (IncompleteRule(rule, doWhat).empty())
        pattern = rule.FindString("regex");

    argument = rule.FindString("argument");
    if (doWhat == kRuleReplyWith)
        rule.FindInt32("argument", &replyChainID);
}

RuleFilter::~RuleFilter() {
    free(attribute);
}

status_t RuleFilter::InitCheck(BString*) {
    return B_OK;
}

status_t RuleFilter::ProcessMailMessage(BPositionIO**, BEntry* entry, BMessage* headers, BPath*,
                                        const char*) {
    if (attribute == nullptr || headers == nullptr)
        return B_OK;

    const char* value = nullptr;
    if (headers->FindString(attribute, &value) != B_OK || value == nullptr)
        return B_OK;
    if (!patternSet) {
        matcher.SetPattern(pattern, true);
        patternSet = true;
    }
    if (!matcher.Match(value))
        return B_OK;

    switch (doWhat) {
    case kRuleMoveTo:
        ReplaceOrAddString(headers, "DESTINATION", argument);
        break;
    case kRuleSetFlagsTo:
        if (entry != nullptr) {
            BNode node(entry);
            const BString flags(argument);
            node.WriteAttrString("MAIL:filter_flags", &flags);
        }
        break;
    case kRuleDeleteMessage:
        return B_MAIL_DELETE_MESSAGE;
    case kRuleReplyWith:
        if (entry != nullptr) {
            BNode node(entry);
            node.WriteAttr("MAIL:reply_with", B_INT32_TYPE, 0, &replyChainID, sizeof replyChainID);
        }
        break;
    case kRuleSetAsRead:
        ReplaceOrAddString(headers, "STATUS", "Read");
        break;
    default:
        fprintf(stderr, "Unknown do_what: 0x%04x!\n", static_cast<unsigned>(doWhat));
        break;
    }
    return B_OK;
}

QUILL_ADDON_EXPORT BMailFilter* instantiate_mailfilter(BMessage* settings, BMailChainRunner*) {
    return new RuleFilter(settings);
}

// For the host's list of stages: why a rule never acts, as the filter above would run it. Such
// a rule still passes every message. The verdict does not depend on the buffer, which gets the
// reason only when it has room for at least its NUL.
QUILL_ADDON_EXPORT status_t check_settings(const BMessage* settings, char* buffer, size_t size) {
    const BMessage empty;
    const BMessage& rule = settings != nullptr ? *settings : empty; // as the filter takes it
    int32 doWhat = -1;
    rule.FindInt32("do_what", &doWhat);
    std::string why = IncompleteRule(rule, doWhat);
    BString attribute;
    if (why.empty() &&
        (rule.FindString("attribute", &attribute) != B_OK || attribute.Length() == 0))
        why = "\"attribute\" names no header field";
    if (why.empty() && doWhat == -1)
        why = "no action is chosen (\"do_what\" is -1)";
    if (why.empty() && (doWhat < kRuleMoveTo || doWhat > kRuleSetAsRead))
        why = "\"do_what\" " + std::to_string(doWhat) + " is no action (0 to 4)";
    if (why.empty() && !StringMatcher().SetPattern(rule.FindString("regex"), true))
        why = "the pattern does not compile";
    if (why.empty())
        return B_OK;
    if (buffer != nullptr && size > 0)
        snprintf(buffer, size, "%s", why.c_str());
    return B_BAD_VALUE;
}

QUILL_ADDON_EXPORT status_t descriptive_name(const BMessage* settings, char* buffer) {
    if (settings == nullptr || buffer == nullptr)
        return B_ERROR;
    const char* attribute = nullptr;
    if (settings->FindString("attribute", &attribute) != B_OK || attribute == nullptr ||
        strlen(attribute) > kSummaryAttributeMax)
        return B_ERROR;

    snprintf(buffer, B_DESCRIPTIVE_NAME_LENGTH, "Match \"%s\"", attribute);

    const char* pattern = nullptr;
    if (settings->FindString("regex", &pattern) != B_OK || pattern == nullptr)
        return B_OK;

    // The first 15 bytes of a longer pattern, then three dots.
    char shown[20];
    strncpy(shown, pattern, kSummaryPatternMax + 1);
    if (strlen(pattern) > kSummaryPatternMax)
        strcpy(shown + kSummaryPatternMax, "...");

    const size_t used = strlen(buffer);
    snprintf(buffer + used, B_DESCRIPTIVE_NAME_LENGTH - used, " against \"%s\"", shown);
    return B_OK;
}
