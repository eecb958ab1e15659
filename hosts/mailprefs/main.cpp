// mailprefs: shows the configuration panel of a chain's stage as text and edits it through the
// panel's own controls; what the panel archives is saved back into the chain file. Its
// commands register themselves (platform/app/command_frame.h); each parses its own arguments
// into a request and then does the work, so that the two stay apart.
#include <string>
#include <vector>

#include "platform/app/command_frame.h"
#include "platform/app/standard_descriptors.h"

namespace {

const ProgramInfo kMailprefs = {
    "mailprefs",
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
    "--debug lets what the panels print themselves reach the terminal.\n"
    "\n"
    "  -h, --help             this text\n"
    "  --version              print the version\n",
    // A usage error is 2, as the manual page has always said, and shows the usage text.
    kExitArguments,
    true,
    false,
};

} // namespace

int main(int argc, char** argv) {
    guard_standard_descriptors();
    return run_program(kMailprefs, std::vector<std::string>(argv + 1, argv + argc));
}
