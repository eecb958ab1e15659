// RuleFilter: the chain stage of the Rule Sieve add-on. It holds one rule (a header field, a
// pattern, an action) and applies it to every message of its chain.
#pragma once

#include "addons/rule_sieve/StringMatcher.h"
#include "mailkit/mail_filter.h"

// Action codes, the positions of the actions in the panel's menu.
enum : int32 {
    kRuleMoveTo = 0,     // "DESTINATION" set to the folder argument
    kRuleSetFlagsTo = 1, // "MAIL:filter_flags" written with the text argument
    kRuleDeleteMessage = 2,
    kRuleReplyWith = 3, // "MAIL:reply_with" written with the chain ID argument
    kRuleSetAsRead = 4, // "STATUS" set to "Read"
};

class RuleFilter : public BMailFilter {
  public:
    // Reads "attribute", "regex", "do_what" and "argument". The settings stay the caller's and
    // must outlive the filter: `argument` points into them.
    explicit RuleFilter(BMessage* settings);
    ~RuleFilter() override;

    RuleFilter(const RuleFilter&) = delete;
    RuleFilter& operator=(const RuleFilter&) = delete;

    // Always B_OK, also for a pattern that did not compile (such a rule never matches).
    status_t InitCheck(BString* out_message = nullptr) override;
    // B_MAIL_DELETE_MESSAGE for a matching "Delete Message" rule, else B_OK.
    status_t ProcessMailMessage(BPositionIO** io, BEntry* entry, BMessage* headers, BPath* folder,
                                const char* uid) override;

  private:
    StringMatcher matcher;
    // The pattern, borrowed from the settings until the first message that has the field
    // compiles it into `matcher`; a rule whose field never shows compiles nothing.
    const char* pattern;
    bool patternSet;
    char* attribute;      // the field name, each word capitalised; owned
    const char* argument; // borrowed from the settings
    int32 replyChainID;
    int32 doWhat;
};
