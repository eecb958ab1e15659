// What the two libraries export, read with nm -D: the mail kit's add-on surface and host
// entries in their version nodes and nothing else of it; the add-on modules binding to the
// add-on surface alone; the platform without its internal path helpers.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/testing.h"

namespace {

using quilltest::Run;
using quilltest::RunResult;
using quilltest::SplitLines;

// Runs nm on the built libraries and add-on modules and checks which names they export or bind to,
// and under which version. DynamicSymbols turns the printed lines into Symbol records; Find then
// looks up one exact name, and StartsWith tests for a family of names or versions. Names are
// compared as demangled text, so an expected name must be spelled just as nm prints it.
struct Symbol {
    std::string name;    // demangled
    std::string version; // "QUILLMAILKIT_1", or "" when it has none
};

// The dynamic symbols of `file`, demangled, the defined ones or the undefined ones.
std::vector<Symbol> DynamicSymbols(const std::string& file, bool defined) {
    const RunResult result = Run({QUILL_NM, "-D", "-C", "--with-symbol-versions",
                                  defined ? "--defined-only" : "--undefined-only", file});
    // An EXPECT, since gtest's ASSERT macros do not compile in a function that returns a value.
    // After a failure the caller gets whatever symbols could be read, perhaps none.
    EXPECT_EQ(result.exitStatus, 0) << file << ": " << result.err;
    std::vector<Symbol> symbols;
    for (const std::string& line : SplitLines(result.out)) {
        // "<value> <type> <name>[@@version]", the value blank for undefined symbols.
        if (line.size() < 19)
            continue;
        // A 64-bit value takes 16 columns, then come a space, the type letter and a space: 16 + 1
        // + 1 + 1 = 19. On a shorter line substr would throw.
        std::string name = line.substr(19);
        std::string version;
        // The last '@' starts the version, unless nothing follows it or a '(' does; then the name
        // stays whole and the version empty.
        const size_t at = name.rfind('@');
        if (at != std::string::npos && at + 1 < name.size() &&
            name.find('(', at) == std::string::npos) {
            // Copied before the erase cuts it off. In "FilingStage::Commit()@@QUILLMAILKIT_HOST_1"
            // `at` is the second '@', so the cut starts one earlier; a single '@' is cut at `at`
            // itself.
            version = name.substr(at + 1);
            name.erase(name[at - 1] == '@' ? at - 1 : at);
        }
        symbols.push_back({name, version});
    }
    return symbols;
}

const std::string kMailKit = std::string(QUILL_LIB_DIR) + "/libquillmailkit.so";
const std::string kPlatform = std::string(QUILL_LIB_DIR) + "/libquillplatform.so";

// Exact match, or nullptr. A constructor can be listed twice under one demangled name, for its
// complete and base object forms; the first is returned. The pointer is into `symbols` and lives
// no longer than that vector.
const Symbol* Find(const std::vector<Symbol>& symbols, const std::string& name) {
    for (const Symbol& symbol : symbols)
        if (symbol.name == name)
            return &symbol;
    return nullptr;
}

// compare clamps the length to that of `text`, so a text shorter than the prefix is simply
// unequal.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(LibraryExports, MailKitExportsTheAddOnSurfaceAndTheHostEntriesInTheirNodes) {
    const std::vector<Symbol> exported = DynamicSymbols(kMailKit, true);
    const struct {
        const char* name;
        const char* version;
    } cases[] = {
        {"GetOutboundMailChains(BList*)", "QUILLMAILKIT_1"},
        {"BMailFilter::BMailFilter(BMessage*)", "QUILLMAILKIT_1"},
        {"typeinfo for BMailFilter", "QUILLMAILKIT_1"},
        {"vtable for BMailChainCallback", "QUILLMAILKIT_1"},
        {"BMailFileConfigView::SetTo(BMessage*, BMessage*)", "QUILLMAILKIT_1"},
        {"parse_header(BMessage&, BPositionIO&)", "QUILLMAILKIT_1"},
        {"MakeMailFileName(MailFileInfo const&)", "QUILLMAILKIT_1"},
        {"ChainRunner::ProcessFile(char const*)", "QUILLMAILKIT_HOST_1"},
        {"FilingStage::Commit()", "QUILLMAILKIT_HOST_1"},
        {"typeinfo for HostStage", "QUILLMAILKIT_HOST_1"},
    };
    for (const auto& c : cases) {
        const Symbol* symbol = Find(exported, c.name);
        ASSERT_NE(symbol, nullptr) << c.name << " is not exported";
        EXPECT_EQ(symbol->version, c.version) << c.name;
    }
}

TEST(LibraryExports, MailKitKeepsTheFilerRunnerAndStoreInternalsLocal) {
    const std::vector<Symbol> exported = DynamicSymbols(kMailKit, true);
    // With no symbols the loop below would check nothing and pass.
    ASSERT_FALSE(exported.empty());
    // Matched only at the start of the demangled name, so a function that merely takes a std::
    // argument is not caught; typeinfo and vtable names begin with other words and need their own
    // entries.
    const char* internals[] = {"MailFiler::",
                               "ChainRunner::CallStage",
                               "ChainRunner::CallAndFree",
                               "ChainRunner::DeleteStages",
                               "GuardTomlText",
                               "toml::",
                               "std::",
                               "typeinfo for toml::",
                               "vtable for std::"};
    for (const Symbol& symbol : exported) {
        for (const char* internal : internals)
            EXPECT_FALSE(StartsWith(symbol.name, internal)) << symbol.name << " is exported";
        // Each exported symbol is in one of the two nodes (the nodes are symbols themselves).
        if (symbol.name != "QUILLMAILKIT_1" && symbol.name != "QUILLMAILKIT_HOST_1") {
            EXPECT_TRUE(symbol.version == "QUILLMAILKIT_1" ||
                        symbol.version == "QUILLMAILKIT_HOST_1")
                << symbol.name << " has version '" << symbol.version << "'";
        }
    }
}

TEST(LibraryExports, AddOnModulesBindToTheAddOnSurfaceOnly) {
    DIR* dir = opendir(QUILL_ADDON_DIR);
    ASSERT_NE(dir, nullptr) << QUILL_ADDON_DIR;
    std::vector<std::string> modules;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            modules.push_back(std::string(QUILL_ADDON_DIR) + "/" + entry->d_name);
    closedir(dir);
    std::sort(modules.begin(), modules.end());
    ASSERT_EQ(modules.size(), 4u);
    for (const std::string& module : modules) {
        int fromMailKit = 0;
        for (const Symbol& symbol : DynamicSymbols(module, false)) {
            // The prefix covers both nodes, so a symbol from QUILLMAILKIT_HOST_1 reaches the check
            // below and fails it; symbols of other libraries are passed over.
            if (!StartsWith(symbol.version, "QUILLMAILKIT"))
                continue;
            ++fromMailKit;
            EXPECT_EQ(symbol.version, "QUILLMAILKIT_1") << module << " binds to " << symbol.name;
        }
        // Every add-on is a stage: it binds at least to BMailFilter's constructor.
        EXPECT_GT(fromMailKit, 0) << module;
    }
}

TEST(LibraryExports, PlatformExportsItsApiNotItsInternals) {
    const std::vector<Symbol> exported = DynamicSymbols(kPlatform, true);
    // nm spells std::string out in full, so the expected name must too.
    for (const char* name : {"WithoutTrailingSlashes(std::__cxx11::basic_string<char, "
                             "std::char_traits<char>, std::allocator<char> >)",
                             "BMessage::BMessage(unsigned int)", "typeinfo for BView", "be_app"})
        EXPECT_NE(Find(exported, name), nullptr) << name << " is not exported";
    for (const Symbol& symbol : exported) {
        EXPECT_FALSE(StartsWith(symbol.name, "storage_internal::")) << symbol.name;
        EXPECT_FALSE(StartsWith(symbol.name, "std::")) << symbol.name;
    }
}

} // namespace
