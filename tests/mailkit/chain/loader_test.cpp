// The add-on loader: the search path, and the errors for modules that are missing, broken or
// not add-ons.
#include <cstdlib>

#include <gtest/gtest.h>

#include "mailkit/chain/addon_loader.h"
#include "tests/common/chain_test_util.h"

namespace {

using quilltest::Contains;
using quilltest::TempDir;

// Sets an environment variable for one scope and puts the old state back in the destructor, so
// that tests sharing the process do not see each other's value.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : fName(name) {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // fHad keeps a variable that was set but empty apart from one that was unset.
        if (const char* old = getenv(name))
            fOld = old, fHad = true;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (fHad)
            setenv(fName.c_str(), fOld.c_str(), 1);
        else
            unsetenv(fName.c_str());
    }

  private:
    std::string fName, fOld;
    bool fHad = false;
};

TEST(AddonLoader, SearchPathOrder) {
    // The empty part between the two colons and the empty string in the configured list both add
    // no folder: the expected result has four entries, the environment's first, then /config/c.
    ScopedEnv env("QUILLMAIL_ADDON_PATH", "/env/a::/env/b");
    // Last and only then the running program's own add-on folder: for this test program in the
    // build's bin/ that is the build's add-on folder, found from the program's location.
    std::vector<std::string> want = {"/env/a", "/env/b", "/config/c", QUILL_ADDON_DIR};
    EXPECT_EQ(AddonSearchPath({"/config/c", ""}), want);
    EXPECT_EQ(ProgramAddonDir(), QUILL_ADDON_DIR);
}

TEST(AddonLoader, FirstFolderWithTheNameWins) {
    TempDir early;
    // Both folders now hold an "Answer Stage", so only the order of the list decides; Path must
    // name the copy in the first.
    std::string copy = early / "Answer Stage";
    quilltest::WriteFile(copy,
                         quilltest::ReadFile(std::string(CHAIN_TEST_MODULE_DIR) + "/Answer Stage"));
    AddonModule module;
    std::string error;
    ASSERT_EQ(module.Load("Answer Stage", {early.path(), CHAIN_TEST_MODULE_DIR}, &error), B_OK)
        << error;
    EXPECT_EQ(module.Path(), copy);
    EXPECT_EQ(module.Name(), "Answer Stage");

    BMessage settings;
    settings.AddInt32("answer", 5);
    std::string summary;
    EXPECT_TRUE(module.Summary(&settings, &summary));
    EXPECT_EQ(summary, "answers 5");
    EXPECT_NE(module.Symbol("descriptive_name"), nullptr);
    EXPECT_EQ(module.Symbol("no_such_symbol"), nullptr);
}

TEST(AddonLoader, ErrorsNameTheFileAndTheReason) {
    TempDir dir;
    quilltest::WriteFile(dir / "Broken", "this is not a shared object\n");
    struct Case {
        const char* name;
        std::vector<std::string> path;
        status_t status;
        std::vector<std::string> mentions;
    } cases[] = {
        {"Nowhere", {dir.path()}, B_ENTRY_NOT_FOUND, {"Nowhere", dir.path()}},
        {"Broken", {dir.path()}, B_ERROR, {dir / "Broken", "cannot load"}},
        {"No Entry",
         {CHAIN_TEST_MODULE_DIR},
         B_NAME_NOT_FOUND,
         {std::string(CHAIN_TEST_MODULE_DIR) + "/No Entry", "instantiate_mailfilter"}},
        {"../Broken", {dir.path()}, B_BAD_VALUE, {"../Broken"}},
        {"", {dir.path()}, B_BAD_VALUE, {"not a module name"}},
    };
    // A failed Load must leave the module unloaded with a null InstantiateFilter, whichever step
    // failed: the name check, the search, the loading or the symbol lookup.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddonModule module;
        std::string error;
        EXPECT_EQ(module.Load(c.name, c.path, &error), c.status);
        EXPECT_FALSE(module.IsLoaded());
        EXPECT_EQ(module.InstantiateFilter(), nullptr);
        for (const std::string& part : c.mentions)
            EXPECT_TRUE(Contains(error, part)) << error;
    }
}

TEST(AddonLoader, BrokenModuleErrorCarriesTheLoadersText) {
    TempDir dir;
    quilltest::WriteFile(dir / "Broken", "this is not a shared object\n");
    AddonModule module;
    std::string error;
    ASSERT_NE(module.LoadFile((dir / "Broken").c_str(), &error), B_OK);
    // The dynamic loader's own reason follows the file name.
    size_t colon = error.rfind(": ");
    // rfind takes the last separator, and the size must exceed its position plus two, so at least
    // one character of reason has to follow the colon and space.
    ASSERT_NE(colon, std::string::npos) << error;
    EXPECT_GT(error.size(), colon + 2) << error;
}

} // namespace
