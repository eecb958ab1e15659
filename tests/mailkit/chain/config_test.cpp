// Chain files: typed settings that survive a save and a load, errors that name the file and
// the place, and the lookups that hosts use.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <linux/fs.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mailkit/chain/chain_config.h"
#include "mailkit/chain/chain_file.h"
#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/chain_store.h"
#include "mailkit/mail_filter.h"
#include "mailkit/outbound_chains.h"
#include "platform/support/blist.h"
#include "tests/common/chain_test_util.h"
#include "tests/common/chain_text.h"
#include "tests/mailkit/chain/fs_fault.h"

namespace {

using quilltest::TempDir;

// Every field of `a` is in `b` with the same type and the same bytes, and the other way round.
::testing::AssertionResult SameMessage(const BMessage& a, const BMessage& b) {
    // The message code sits outside the fields, so the loop below would miss a difference in it.
    if (a.what != b.what)
        return ::testing::AssertionFailure() << "what differs";
    // Equal field counts let one pass over `a` prove both directions. If each name in `a` is found
    // in `b` and the totals match, `b` has no name left over.
    if (a.CountNames(B_ANY_TYPE) != b.CountNames(B_ANY_TYPE))
        return ::testing::AssertionFailure() << a.ToString() << "\nvs\n" << b.ToString();
    for (int32 i = 0; i < a.CountNames(B_ANY_TYPE); i++) {
        char* name = nullptr;
        type_code type = 0, otherType = 0;
        int32 count = 0, otherCount = 0;
        a.GetInfo(B_ANY_TYPE, i, &name, &type, &count);
        // Fields are looked up in `b` by name, not by index, so two messages whose fields were
        // added in another order still count as the same. A name that `b` lacks fails the first
        // test, before the types and counts are looked at.
        if (b.GetInfo(name, &otherType, &otherCount) != B_OK || type != otherType ||
            count != otherCount)
            return ::testing::AssertionFailure() << "field \"" << name << "\" differs";
        for (int32 j = 0; j < count; j++) {
            // Nested messages are compared field by field through recursion, which also checks
            // their `what` and keeps field order from mattering at that depth.
            if (type == B_MESSAGE_TYPE) {
                BMessage x, y;
                a.FindMessage(name, j, &x);
                b.FindMessage(name, j, &y);
                auto inner = SameMessage(x, y);
                // Each level adds its own field name on the way out, so a deep difference reads
                // from the innermost field to the outermost.
                if (!inner)
                    return inner << " in \"" << name << "\"";
                continue;
            }
            const void *x = nullptr, *y = nullptr;
            ssize_t xs = 0, ys = 0;
            a.FindData(name, type, j, &x, &xs);
            b.FindData(name, type, j, &y, &ys);
            // The sizes are compared first, so memcmp reads no further than the end of either
            // value.
            if (xs != ys || memcmp(x, y, (size_t)xs) != 0)
                return ::testing::AssertionFailure() << "\"" << name << "\"[" << j << "] differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// Builds the inbound chain that the save tests share. Its values are picked to be hard to write as
// TOML: quotes, backslashes, a line feed, numbers at the edge of their type, repeated fields and a
// nested message. `direction` is left at its default. Tests that spoil a stage reach it by index,
// so the order of the stages matters: 0 is the reader, 1 is the rule.
ChainConfig SampleChain() {
    ChainConfig config;
    // The quotes have to be escaped in the file, or the string would end after "Home ".
    config.name = "Home \"main\"";
    config.id = 3;
    config.inbox = "~/mail/in";
    config.spool = "/var/tmp/spool";
    config.addonPath = {"/opt/addons"};
    config.recipients = {"marta@example.org", "*@example.net"};
    config.options.AddString("sendmail", "/usr/sbin/sendmail -t");

    ChainStageConfig reader{"Header Reader", BMessage()};
    reader.settings.AddString("name_field", "Reply-To");
    ChainStageConfig rule{"Rule Sieve", BMessage()};
    rule.settings.AddString("attribute", "Subject");
    // One value with a backslash, single quotes and a line feed, so a writer that forgets to
    // escape one of them changes the text or breaks the file.
    rule.settings.AddString("regex", "*spam* \\ 'quoted'\n");
    rule.settings.AddInt32("do_what", 3);
    rule.settings.AddInt32("argument", -7);
    // This stage carries the number types that a plain TOML integer or float does not tell apart.
    // Had the loader to guess from the value, -3 could come back as an int32 instead of an int8,
    // and SameMessage would report the type.
    ChainStageConfig typed{"Typed", BMessage()};
    BMessage& s = typed.settings;
    s.AddBool("on", true);
    s.AddDouble("ratio", 0.25);
    // Above the int32 maximum of 2147483647, so a loader that narrows it would change the value.
    s.AddInt64("big", 5000000000LL);
    s.AddInt8("tiny", -3);
    s.AddInt16("short", 1234);
    // 4294967295 has all 32 bits set. Read back as a signed 32-bit number it would be -1.
    s.AddUInt32("mask", 0xFFFFFFFFu);
    s.AddFloat("half", 0.5f);
    // 200 and 60000 lie in the upper half of their unsigned ranges. Taken as signed they would
    // turn into -56 and -5536.
    uint8 u8 = 200;
    uint16 u16 = 60000;
    uint64 u64 = 18446744073709551615ULL; // beyond what a TOML integer holds
    // AddData takes raw bytes, so the length given by hand must match the type: 1, 2 and 8 bytes
    // here.
    s.AddData("u8", B_UINT8_TYPE, &u8, 1);
    s.AddData("u16", B_UINT16_TYPE, &u16, 2);
    s.AddData("u64", B_UINT64_TYPE, &u64, 8);
    // The time field is added with 4 bytes, so the variable must stay 32 bits wide.
    int32 when = 1797768000;
    s.AddData("when", B_TIME_TYPE, &when, 4);
    // Adding under the same name again makes a second value of that field rather than replacing
    // the first. The count and the order of the values must both survive.
    s.AddString("names", "one");
    s.AddString("names", "two");
    s.AddInt32("several", 1);
    s.AddInt32("several", 2);
    // The nested message has a `what` of its own, which must come back along with its fields.
    BMessage inner('abcd');
    inner.AddString("path", "/boot/home/mail/out");
    inner.AddInt32("flavor", 4);
    s.AddMessage("panel", &inner);
    // A bare TOML key allows neither a dot nor a space: unquoted, the dot would split the name
    // into two nested keys.
    s.AddString("dotted.key name", "x");
    // The last stage has no settings at all. It must still load as a stage, with an empty message.
    config.stages = {reader, rule, typed, {"Empty", BMessage()}};
    return config;
}

// Saves the sample chain, loads it into a fresh config and compares the two, so the writer and the
// reader are checked against each other. Details that both could get wrong together are pinned by
// looking at the text of the file itself.
TEST(ChainConfigFile, RoundTripKeepsEveryType) {
    TempDir dir;
    ChainConfig config = SampleChain();
    std::string path = dir / "chains/home.toml"; // the folder is made
    std::string error;
    ASSERT_EQ(SaveChainConfig(&config, path.c_str(), &error), B_OK) << error;
    // A successful save also records in the config which file it now belongs to.
    EXPECT_EQ(config.file, path);

    ChainConfig loaded;
    ASSERT_EQ(LoadChainConfig(path.c_str(), &loaded, &error), B_OK) << error << "\n"
                                                                    << quilltest::ReadFile(path);
    EXPECT_EQ(loaded.name, config.name);
    EXPECT_EQ(loaded.id, 3);
    EXPECT_EQ(loaded.direction, ChainDirection::kInbound);
    EXPECT_EQ(loaded.inbox, "~/mail/in");
    EXPECT_EQ(loaded.spool, "/var/tmp/spool");
    EXPECT_EQ(loaded.addonPath, config.addonPath);
    EXPECT_EQ(loaded.recipients, config.recipients);
    EXPECT_TRUE(SameMessage(loaded.options, config.options));
    // This must stop the test when it fails, because the loop below indexes both lists with the
    // same number.
    ASSERT_EQ(loaded.stages.size(), config.stages.size());
    // A uint64 beyond a TOML integer is kept in its typed string form.
    EXPECT_TRUE(quilltest::Contains(quilltest::ReadFile(path),
                                    "u64 = { uint64 = \"18446744073709551615\" }"))
        << quilltest::ReadFile(path);
    for (size_t i = 0; i < config.stages.size(); i++) {
        SCOPED_TRACE(config.stages[i].addon);
        EXPECT_EQ(loaded.stages[i].addon, config.stages[i].addon);
        EXPECT_TRUE(SameMessage(loaded.stages[i].settings, config.stages[i].settings))
            << quilltest::ReadFile(path);
    }
}

// Parses text as a person would write it, without the writer's help: plain values get a default
// type, and a one-key table or a type/data pair names another type.
TEST(ChainConfigFile, HandWrittenFormsGiveTheirTypes) {
    const char* text = R"(
name = "Work"
id = 9
direction = "outbound"
queue = "mail/out"

[[addon]]
name = "Outbox"
[addon.settings]
path = "/boot/home/mail/out"
count = 12
wide = { int64 = 4294967296 }
raw = { type = "RAWT", data = "00ff10" }
top = { uint64 = "18446744073709551615" }
low = { uint64 = "7" }
)";
    ChainConfig config;
    std::string error;
    ASSERT_EQ(ParseChainConfig(text, "work.toml", &config, &error), B_OK) << error;
    EXPECT_EQ(config.direction, ChainDirection::kOutbound);
    // A relative folder is kept as written and resolved against the home folder when it is
    // expanded. HOME must be set for this line to run.
    EXPECT_EQ(ExpandMailPath(config.queue), std::string(getenv("HOME")) + "/mail/out");
    ASSERT_EQ(config.stages.size(), 1u);
    const BMessage& s = config.stages[0].settings;
    type_code type = 0;
    // A bare integer becomes an int32, so 12 must carry that type and not merely that value.
    s.GetInfo("count", &type);
    EXPECT_EQ(type, (type_code)B_INT32_TYPE);
    EXPECT_EQ(s.FindInt32("count"), 12);
    // 4294967296 is 2 to the power 32, which needs the explicit int64 form.
    EXPECT_EQ(s.FindInt64("wide"), 4294967296LL);
    // The string form works for any uint64, small or large: 7 would fit a TOML integer, while the
    // maximum would not. The cast on 7 gives both pairs one type, which the braced list requires.
    for (const auto& [key, value] : {std::pair{"top", UINT64_MAX}, std::pair{"low", uint64(7)}}) {
        const void* stored = nullptr;
        ssize_t length = 0;
        ASSERT_EQ(s.FindData(key, B_UINT64_TYPE, 0, &stored, &length), B_OK) << key;
        ASSERT_EQ(length, 8) << key;
        uint64 number = 0;
        // Copying the bytes out avoids reading through a pointer that may not be aligned for a
        // uint64.
        memcpy(&number, stored, sizeof number);
        EXPECT_EQ(number, value) << key;
    }
    const void* data = nullptr;
    ssize_t size = 0;
    ASSERT_EQ(s.FindData("raw", B_RAW_TYPE, 0, &data, &size), B_OK);
    // The first byte is zero, so the expected string needs its length of 3; without it the string
    // would end before it began.
    EXPECT_EQ(std::string((const char*)data, (size_t)size), std::string("\x00\xff\x10", 3));
    ASSERT_NE(FindChainStage(config, "Outbox"), nullptr);
    // The last argument picks among stages of the same name, counting from 0. There is one Outbox,
    // so index 1 finds nothing.
    EXPECT_EQ(FindChainStage(config, "Outbox", 1), nullptr);
}

TEST(ChainConfigFile, ShippedExampleReads) {
    ChainConfig config;
    std::string error;
    // The path is built from the source folder, so the test does not depend on where it is run
    // from.
    std::string path = std::string(QUILL_SOURCE_DIR) + "/data/chains/example-inbox.toml";
    ASSERT_EQ(LoadChainConfig(path.c_str(), &config, &error), B_OK) << error;
    // The count is checked before the first stage is read by index.
    ASSERT_EQ(config.stages.size(), 3u);
    EXPECT_EQ(config.stages[0].addon, "Header Reader");
    ChainStageConfig* rule = FindChainStage(config, "Rule Sieve");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->settings.FindInt32("do_what"), 0);
    EXPECT_EQ(FindChainStage(config, "Arrival Herald")->settings.FindInt32("notification_method"),
              0x20);
}

// Editors on some systems start a UTF-8 file with a byte-order mark.
TEST(ChainConfigFile, AByteOrderMarkIsAccepted) {
    TempDir dir;
    std::string path = dir / "home.toml";
    // A hex escape runs on as long as hex digits follow. The mark can stand directly before "name"
    // because "n" is not one.
    quilltest::WriteFile(path, "\xef\xbb\xbfname = \"Home\"\nid = 1\ninbox = \"in\"\n");
    ChainConfig config;
    std::string error;
    ASSERT_EQ(LoadChainConfig(path.c_str(), &config, &error), B_OK) << error;
    EXPECT_EQ(config.name, "Home");
    EXPECT_EQ(config.inbox, "in");
}

TEST(ChainConfigFile, InvalidFilesNameTheFileAndTheProblem) {
    const std::string head = quilltest::ChainText("Home", 1).Inbox("in").Text();
    struct Case {
        std::string text;
        std::string mentions; // besides the file name
    } cases[] = {
        {"name = \"Home\nid = 1\n", "bad.toml:1:"}, // TOML syntax
        {"id = 1\ninbox = \"in\"\n", "\"name\""},
        {"name = \"Home\"\ninbox = \"in\"\n", "\"id\""},
        {"name = \"Home\"\nid = 1\n", "\"inbox\""},
        {"name = \"Home\"\nid = 1\ndirection = \"outbound\"\n", "\"queue\""},
        {head + "direction = \"sideways\"\n", "bad.toml:4:"},
        {head + "recipients = [\"a@b.c\", 7]\n", "\"recipients\" holds strings only"},
        {head + "[[addon]]\nname = \"A\"\n[addon.settings]\nn = 3000000000\n",
         "bad.toml:7:"}, // beyond int32
        {head + "[[addon]]\nname = \"A\"\ncolour = 1\n", "\"colour\""},
        {head + "[[addon]]\nsettings = {}\n", "without a name"},
        {head + "[[addon]]\nname = \"A\"\nsettings = { v = { int8 = 300 } }\n", "int8"},
        {head +
             "[[addon]]\nname = \"A\"\nsettings = { v = { uint64 = \"18446744073709551616\" } }\n",
         "uint64"},
        {head + "[[addon]]\nname = \"A\"\nsettings = { v = { uint64 = \"-1\" } }\n", "uint64"},
        {head + "[[addon]]\nname = \"A\"\nsettings = { v = { uint64 = \"\" } }\n", "uint64"},
        {head + "[[addon]]\nname = \"A\"\nsettings = { v = { int64 = \"5\" } }\n", "int64"},
        {head + "[[addon]]\nname = \"A\"\nsettings = { v = [1, \"x\"] }\n", "one type"},
        {head + "[[addon]]\nname = \"A\"\nsettings = { v = [] }\n", "empty"},
        {head + "[[addon]]\nname = \"A\"\nsettings = { v = { colour = 1 } }\n", "colour"},
        {head + "[[addon]]\nname = \"A\"\nsettings = { v = 1979-05-27 }\n", "dates"},
        // A byte-order mark opens the file, and only there; the places after it are unmoved.
        {"\xef\xbb\xbfname = \"Home\nid = 1\n", "bad.toml:1:13:"},
        {head + "\xef\xbb\xbf", "bad.toml:4:1:"},
    };
    TempDir dir;
    // Each case overwrites the same file and loads it into a new config, so nothing carries over
    // from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string path = dir / "bad.toml";
        quilltest::WriteFile(path, c.text);
        ChainConfig config;
        std::string error;
        EXPECT_EQ(LoadChainConfig(path.c_str(), &config, &error), B_BAD_DATA);
        // A search backwards from position 0 can match only at the start, so this checks that the
        // message begins with the full path.
        EXPECT_EQ(error.rfind(path, 0), 0u) << error;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
    ChainConfig config;
    std::string error;
    // A file that is not there has its own status, so a caller can tell it from one with bad
    // content.
    EXPECT_EQ(LoadChainConfig((dir / "missing.toml").c_str(), &config, &error), B_ENTRY_NOT_FOUND);
    EXPECT_NE(error.find("missing.toml"), std::string::npos);
}

// What a chain file cannot hold is refused, naming what, and nothing is written: a pointer,
// and text that is not UTF-8 (a chain file is UTF-8; Latin-1 bytes would come back as other
// text, a different rule).
TEST(ChainConfigFile, WhatAFileCannotHoldIsNotSaved) {
    // Only the address of this matters: it is a valid pointer to put in a message.
    int anything = 0;
    struct Case {
        const char* what;
        // A lambda without captures converts to a plain function pointer, so the address of
        // `anything` is passed in as an argument instead of being captured.
        void (*spoil)(ChainConfig*, int*);
        const char* named;
    };
    const Case cases[] = {
        {"pointer", [](ChainConfig* c, int* p) { c->stages[0].settings.AddPointer("target", p); },
         "\"target\""},
        {"Latin-1 value",
         [](ChainConfig* c, int*) { c->stages[1].settings.ReplaceString("regex", "*\xe9t\xe9*"); },
         "\"regex\": text that is not UTF-8"},
        {"Latin-1 in an array",
         [](ChainConfig* c, int*) { c->options.AddString("sendmail", "-f caf\xe9"); },
         "\"sendmail\": text that is not UTF-8"},
        {"Latin-1 field name",
         [](ChainConfig* c, int*) { c->stages[0].settings.AddString("n\xe4me", "x"); },
         "is not UTF-8"},
        {"Latin-1 chain name", [](ChainConfig* c, int*) { c->name = "Caf\xe9"; },
         "\"name\": text that is not UTF-8"},
        {"Latin-1 folder", [](ChainConfig* c, int*) { c->inbox = "~/mail/f\xfcr"; },
         "\"inbox\": text that is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Each case starts from a clean chain and an empty folder, so one spoiled value is the
        // sole reason for the refusal.
        ChainConfig config = SampleChain();
        c.spoil(&config, &anything);
        std::string error;
        EXPECT_NE(SaveChainConfig(&config, (dir / "home.toml").c_str(), &error), B_OK);
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        // ListDir also shows hidden names, so a leftover temporary file would fail this too.
        EXPECT_TRUE(quilltest::ListDir(dir.path()).empty()) << "nothing written";
    }
}

// A save that fails while writing, syncing or renaming leaves the file as it was, whole, and no
// temporary file beside it: editing a chain never loses it.
TEST(ChainConfigFile, AFailedSaveLeavesTheOldFileWhole) {
    const char kOld[] = "name = \"Old\"\nid = 1\n";
    struct Case {
        const char* what;
        // This also selects how the failure is brought about in the loop below.
        int error; // in the message
    };
    const Case cases[] = {
        {"write", EFBIG},
        {"sync", EIO},
        {"rename", EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "home.toml";
        quilltest::WriteFile(path, kOld);
        ChainConfig config = SampleChain();
        std::string error;
        status_t status = B_OK;
        if (c.error == EFBIG) {
            // No room for a file of more than a few bytes, as a full quota gives.
            struct rlimit saved, tiny;
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
            tiny = saved;
            // Only the soft limit is lowered. The hard limit stays, so the old value can be put
            // back without privileges.
            tiny.rlim_cur = 8;
            // Going over the size limit raises SIGXFSZ, which ends the process by default. With
            // the signal ignored, the write fails with EFBIG instead, so this must come before the
            // limit is set.
            void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
            status = SaveChainConfig(&config, path.c_str(), &error);
            // The limit holds for the whole process, so it is lifted straight after the save and
            // before any check. The signal handler is put back after that, once no write can go
            // over the limit.
            setrlimit(RLIMIT_FSIZE, &saved);
            signal(SIGXFSZ, previous);
        } else if (c.error == EIO) {
            fs_fault::FailSyncs(EIO);
            status = SaveChainConfig(&config, path.c_str(), &error);
            const int failed = fs_fault::Failed();
            fs_fault::Clear();
            // Shows that a sync was really made to fail. A save that never synced would otherwise
            // not be noticed here as the cause.
            EXPECT_GE(failed, 1);
        } else {
            // The file itself refuses to be replaced.
            quilltest::InodeFlag immutable(path, FS_IMMUTABLE_FL);
            // Setting the flag can be refused, depending on privileges and file system. The skip
            // leaves the whole test, but this case is the last, so the write and sync cases have
            // run by then.
            if (!immutable.Set())
                GTEST_SKIP() << immutable.Why();
            status = SaveChainConfig(&config, path.c_str(), &error);
        }
        // The status is turned back into an errno value, so the cause must reach the caller
        // unchanged and not as a general failure.
        EXPECT_EQ(errno_from_status(status), c.error) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(quilltest::ReadFile(path), kOld);
        // Exactly one entry may remain; a temporary file left beside the old one would be a
        // second.
        EXPECT_EQ(quilltest::ListDir(dir.path()), std::vector<std::string>{"home.toml"});
    }
}

// A new chain file is made whole under a free name and never takes the place of a file or a
// link that is there, and the refusal leaves no temporary file.
TEST(ChainConfigFile, CreatingNeverReplaces) {
    TempDir dir;
    const std::string chains = dir / "chains";
    const std::string fresh = chains + "/new.toml";
    ChainConfig config = SampleChain();
    std::string error;
    // The "chains" folder does not exist yet, so creating the file has to make it as well.
    ASSERT_EQ(CreateChainConfig(&config, fresh.c_str(), &error), B_OK) << error;
    EXPECT_EQ(config.file, fresh);
    ChainConfig loaded;
    ASSERT_EQ(LoadChainConfig(fresh.c_str(), &loaded, &error), B_OK) << error;
    EXPECT_EQ(loaded.name, config.name);

    const std::string kept = "name = \"Kept\"\nid = 1\n";
    const std::string taken = chains + "/taken.toml";
    quilltest::WriteFile(taken, kept);
    const std::string link = chains + "/link.toml";
    // The link points at nothing. A check that follows links would call the name free, and a write
    // through it would make the target file somewhere else.
    ASSERT_EQ(symlink((dir / "nowhere.toml").c_str(), link.c_str()), 0);
    for (const std::string& path : {taken, link}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(CreateChainConfig(&config, path.c_str(), &error), B_FILE_EXISTS);
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    EXPECT_EQ(quilltest::ReadFile(taken), kept);
    // Had the create followed the link, this file would now exist.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.toml"));
    EXPECT_EQ(quilltest::ListDir(chains),
              (std::vector<std::string>{"link.toml", "new.toml", "taken.toml"}));
}

TEST(ChainConfigFile, ListFindAndOutboundChains) {
    TempDir dir;
    // The variable names the folder above the chains, and ChainConfigDir adds "chains" to it. It
    // stays set until the end of the test, because the list, find and outbound calls below take no
    // folder.
    setenv("QUILLMAIL_CONFIG_DIR", dir.path().c_str(), 1);
    std::string chains = ChainConfigDir();
    EXPECT_EQ(chains, dir / "chains");
    quilltest::WriteFile(dir / "placeholder", "");
    ChainConfig in;
    in.name = "Home";
    in.id = 1;
    in.inbox = "in";
    ChainConfig out;
    out.name = "Work mail";
    out.id = 2;
    out.direction = ChainDirection::kOutbound;
    out.queue = "out";
    std::string error;
    ASSERT_EQ(SaveChainConfig(&in, (chains + "/home.toml").c_str(), &error), B_OK) << error;
    ASSERT_EQ(SaveChainConfig(&out, (chains + "/work.toml").c_str(), &error), B_OK) << error;
    quilltest::WriteFile(chains + "/broken.toml", "name = \n");
    // Without the .toml ending this file is passed over: it adds neither a chain nor an error to
    // the counts below.
    quilltest::WriteFile(chains + "/notes.txt", "not a chain");

    std::vector<ChainConfig> configs;
    std::vector<std::string> errors;
    // One unreadable file does not fail the listing; it shows up in `errors` instead.
    ASSERT_EQ(ListChainConfigs(&configs, &errors), B_OK);
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0].name, "Home");
    EXPECT_EQ(configs[1].name, "Work mail");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("broken.toml:1:"), std::string::npos) << errors[0];

    // A chain can be found by its file name without the ending, by its name, or by its id as
    // decimal text. The three keys lead to the same chain.
    for (const char* key : {"work", "Work mail", "2"}) {
        ChainConfig found;
        EXPECT_EQ(FindChainConfig(key, &found, &error), B_OK) << key << ": " << error;
        EXPECT_EQ(found.id, 2) << key;
    }
    ChainConfig found;
    // The key matches a file that cannot be parsed. The caller gets the parse error with its
    // place, not the "not found" that an unknown key gives.
    EXPECT_EQ(FindChainConfig("broken", &found, &error), B_BAD_DATA) << "its own error";
    EXPECT_NE(error.find("broken.toml:1:"), std::string::npos) << error;
    EXPECT_EQ(FindChainConfig("nobody", &found, &error), B_ENTRY_NOT_FOUND);

    BList list;
    EXPECT_EQ(GetOutboundMailChains(&list), B_OK);
    // The inbound chain is left out, and the broken file does not make the call fail.
    ASSERT_EQ(list.CountItems(), 1);
    auto* chain = static_cast<BMailChain*>(list.ItemAt(0));
    EXPECT_EQ(chain->ID(), 2);
    EXPECT_STREQ(chain->Name(), "Work mail");
    // The list holds plain pointers and does not delete what they point to, so the caller frees
    // each chain.
    delete chain;
    unsetenv("QUILLMAIL_CONFIG_DIR");
}

TEST(ChainConfigFile, ConfigFolderDefaults) {
    TempDir home;
    // The value is copied into a string because the pointer from getenv may no longer be good
    // after the setenv below.
    std::string oldHome = getenv("HOME") ? getenv("HOME") : "/";
    setenv("HOME", home.path().c_str(), 1);
    // These are cleared so that settings from the shell running the tests cannot change the
    // defaults checked here.
    unsetenv("QUILLMAIL_CONFIG_DIR");
    unsetenv("XDG_DATA_HOME");
    setenv("XDG_CONFIG_HOME", "/xdg", 1);
    // Under the general config folder the program adds a "quillmail" folder of its own, unlike
    // under QUILLMAIL_CONFIG_DIR, where "chains" follows directly.
    EXPECT_EQ(ChainConfigDir(), "/xdg/quillmail/chains");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ChainConfigDir(), home / ".config/quillmail/chains");
    // The spool goes under the data folder, not the config folder. With XDG_DATA_HOME unset that
    // is .local/share in the home folder.
    EXPECT_EQ(DefaultSpoolDir(), home / ".local/share/quillmail/spool");
    EXPECT_EQ(ExpandMailPath("~"), home.path());
    EXPECT_EQ(ExpandMailPath("~/mail"), home / "mail");
    // A relative path starts at the home folder, not at the current folder, so it means the same
    // wherever the program is started.
    EXPECT_EQ(ExpandMailPath("mail/in"), home / "mail/in");
    EXPECT_EQ(ExpandMailPath("/abs"), "/abs");
    // The environment is shared by the tests in this process, and others read HOME too.
    setenv("HOME", oldHome.c_str(), 1);
}

} // namespace
