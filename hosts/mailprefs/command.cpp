/*
 * Holds the usage text and the two ways a command reports an error, each of which writes to
 * standard error and returns the exit code, so that a command can end with `return Fail(...)`.
 */
#include "hosts/mailprefs/command.h"

#include <cstdio>

#include "platform/support/printable_text.h"

const char kUsage[] =
    "usage: mailprefs show CHAIN [STAGE] [--settings] [--debug]\n"
    "       mailprefs edit CHAIN STAGE EDIT... [--dry-run] [--quiet] [--debug]\n"
    "       mailprefs serve [--port N] [--no-token] [--debug]\n"
    "       mailprefs --version\n"
    "STAGE is the stage's position (1 is the first) or its add-on's name (\"Rule Sieve\",\n"
    "\"Rule Sieve#2\" for the second). EDIT, applied in order, as clicks on the panel:\n"
    "  --set CONTROL=TEXT     type TEXT into a text field\n"
    "  --choose FIELD=ITEM    choose ITEM from a menu that picks one item\n"
    "  --toggle FIELD=ITEM    click ITEM of a menu whose items are marked one by one\n"
    "  --marks FIELD=ITEM,... click that menu's items so that exactly these are marked\n"
    "  --click BUTTON         click a button\n"
    "  --browse FIELD=PATH    browse from a file field and pick PATH\n"
    "CONTROL, FIELD and BUTTON are names or labels as the picture shows them.\n"
    "serve shows the chains and their panels as a web page on 127.0.0.1 (port N, else a\n"
    "free one) and prints its address, which holds a secret token unless --no-token.\n"
    "--debug lets what the panels print themselves reach the terminal.\n";

// Flushing standard output first keeps what was already printed ahead of the error when both
// streams go to the same place.
int Fail(const std::string& message) {
    fflush(stdout);
    fprintf(stderr, "mailprefs: %s\n", PrintableText(message).c_str());
    return kExitFailure;
}

// An empty message skips the "mailprefs:" line. The usage text goes out through fputs, not as a
// format, so a percent sign in it would print as it stands.
int Usage(const std::string& message) {
    fflush(stdout);
    if (!message.empty())
        fprintf(stderr, "mailprefs: %s\n", PrintableText(message).c_str());
    fputs(kUsage, stderr);
    return kExitUsage;
}
