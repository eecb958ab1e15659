/*
 * Keeps the help of three add-ons as ready HTML and picks one by the add-on's name. The texts are
 * raw string literals that reach the page without passing through HtmlEscape, so any markup
 * character meant as text has to be written as an entity here. The server asks for the text with
 * the session's add-on name, and PanelForm puts it after the form.
 */
#include "hosts/mailprefs/web/panel_help.h"

namespace {

// The raw string ends only at the closing delimiter with "html" in it, so the parentheses, quotes
// and backslashes of the pattern table stand as they are. The three texts share the id
// "help-title", which works because a page gets one of them at most.
const char kRuleHelp[] = R"html(<section class="help" aria-labelledby="help-title">
<h2 id="help-title">How a rule reads</h2>
<p>If the header field (such as <code>Subject</code>, <code>From</code>, <code>X-Spam-Flag</code>;
case does not matter) matches the pattern, the action is taken. A message without the field
passes on untouched. A Header Reader stage must come before the rule.</p>
<h3>Patterns</h3>
<p>The whole value must match, and case counts.</p>
<table class="help-table">
<tr><td><code>*</code></td><td>any run of characters, also none</td></tr>
<tr><td><code>?</code></td><td>exactly one character</td></tr>
<tr><td><code>a,b</code> or <code>a|b</code></td><td>either alternative; <code>(re,fwd):*</code> groups them</td></tr>
<tr><td><code>[Ss]</code>, <code>[0-9]</code>, <code>[^a-z]</code></td><td>one character of a set</td></tr>
<tr><td><code>\*</code>, <code>\?</code>, <code>\,</code></td><td>that character itself</td></tr>
</table>
<p>Examples: <code>*spam*</code> matches "cheap spam here" but not "SPAM";
<code>*@example.com</code> matches "ann@example.com"; <code>YES</code> matches "YES" alone.</p>
<h3>Actions</h3>
<dl class="help-actions">
<dt>Move To</dt><dd>files the message into the folder given (<code>~/mail/lists</code>).</dd>
<dt>Set Flags To</dt><dd>writes the text given into the message's filter flags.</dd>
<dt>Delete Message</dt><dd>deletes the message: it is not filed anywhere.</dd>
<dt>Reply With</dt><dd>marks the message for a reply through the outbound chain chosen.</dd>
<dt>Set As Read</dt><dd>files the message marked as read.</dd>
</dl>
</section>
)html";

const char kHeraldHelp[] = R"html(<section class="help" aria-labelledby="help-title">
<h2 id="help-title">Methods</h2>
<p>When a run has filed new mail, each marked method tells how many messages arrived; mark
any number of them. Beep plays the "New E-mail" sound, Alert shows a window, Log Window
prints a line such as "3 new messages"; the Central methods ask the mail daemon to beep or to
show its own alert.</p>
</section>
)html";

const char kOutboxHelp[] = R"html(<section class="help" aria-labelledby="help-title">
<h2 id="help-title">Source folder</h2>
<p>The folder shown when the panel opens is the chain's queue. Messages are always sent from
the queue, which the chain's settings on the chains page set.</p>
</section>
)html";

} // namespace

// The match is exact, case and spaces included.
std::string PanelHelp(const std::string& addon) {
    if (addon == "Rule Sieve")
        return kRuleHelp;
    if (addon == "Arrival Herald")
        return kHeraldHelp;
    if (addon == "Outbox")
        return kOutboxHelp;
    // PanelForm appends the help without a test, so an empty string is enough to show nothing
    // below the form.
    return "";
}
