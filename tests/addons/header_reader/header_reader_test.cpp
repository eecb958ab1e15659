// The Header Reader module, loaded through the host's loader and run on real message streams.
#include <gtest/gtest.h>

#include "mailkit/chain/addon_loader.h"
#include "mailkit/mail_util.h"
#include "tests/common/chain_test_util.h"
#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"
#include "tests/common/recording_runner.h"

using chaintest::HasStrings;

namespace {

// Loads the module anew for each test and offers Make and Run to drive one stage by hand. The
// filters are locals of the test bodies, so they are gone before the module and the runner are
// destroyed.
class HeaderReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so no test calls into a
        // module that did not load.
        ASSERT_EQ(module.Load("Header Reader", AddonSearchPath(), &error), B_OK) << error;
    }

    // A stage made by the module from `settings`, which outlives it.
    std::unique_ptr<BMailFilter> Make(BMessage* settings) {
        // InstantiateFilter() gives the module's factory function, which is then called with the
        // settings and the runner. The unique_ptr owns the stage it returns.
        return std::unique_ptr<BMailFilter>(module.InstantiateFilter()(settings, &runner));
    }

    status_t Run(BMailFilter* filter, BPositionIO* stream, BMessage* headers) {
        // The filter gets the address of this copy and could put another stream there. Comparing
        // it with `stream` afterwards shows whether it did.
        BPositionIO* io = stream;
        status_t status = filter->ProcessMailMessage(&io, nullptr, headers, nullptr, "uid");
        EXPECT_EQ(io, stream) << "the filter must not replace the stream";
        return status;
    }

    // Where parse_header stops on this text when started at 0.
    static off_t ParseEnd(const std::string& text) {
        // Asks parse_header itself for the end of the header, so the expected length follows the
        // parser and need not be counted by hand for each fixture.
        BMemoryIO io(text.data(), text.size());
        BMessage scratch;
        parse_header(scratch, io);
        return io.Position();
    }

    AddonModule module;
    quilltest::RecordingRunner runner;
};

TEST_F(HeaderReaderTest, ModuleOffersOnlyTheFilter) {
    EXPECT_NE(module.InstantiateFilter(), nullptr);
    // The module has a filter but neither a settings panel nor a summary line, and the loader
    // reports each of these as null.
    EXPECT_EQ(module.InstantiateConfigPanel(), nullptr);
    EXPECT_EQ(module.DescriptiveName(), nullptr);
    BMessage settings;
    auto filter = Make(&settings);
    // A successful InitCheck must leave the caller's error text alone, which a string with known
    // content makes visible.
    BString message("untouched");
    EXPECT_EQ(filter->InitCheck(&message), B_OK);
    EXPECT_STREQ(message.String(), "untouched");
}

TEST_F(HeaderReaderTest, FillsTheHeaderMessageFieldByField) {
    // `thread` is the subject without its "Re: ", and `name` is the display name in From. Where
    // From is a bare address, as in nosubject.eml, the address itself is the name.
    struct Case {
        const char* fixture;
        std::vector<std::pair<std::string, std::string>> fields; // from parse_header
        const char* thread;
        const char* name;
    } cases[] = {
        {"lunch.eml",
         {{"From", "\"Ann Example\" <ann@example.org>"},
          {"To", "Bob <bob@example.org>"},
          {"Subject", "Re: Lunch plans"},
          {"Date", "Sun, 20 Dec 2026 12:00:00 +0000"}},
         "Lunch plans",
         "Ann Example"},
        {"nosubject.eml",
         {{"From", "carol@example.net"}, {"To", "dave@example.net"}},
         "",
         "carol@example.net"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string text = chaintest::FixtureText(c.fixture);
        BMessage settings;
        auto filter = Make(&settings);
        BMemoryIO stream(text.data(), text.size());
        stream.Seek(17, SEEK_SET); // the filter must rewind before it parses
        BMessage headers;
        ASSERT_EQ(Run(filter.get(), &stream, &headers), B_OK);

        for (const auto& [name, value] : c.fields)
            EXPECT_TRUE(HasStrings(headers, name.c_str(), {value}));
        // "THREAD" is expected for both fixtures, also for the one without a Subject field.
        EXPECT_TRUE(HasStrings(headers, "THREAD", {c.thread}));
        EXPECT_TRUE(HasStrings(headers, "NAME", {c.name}));

        type_code type = 0;
        int32 count = 0;
        ASSERT_EQ(headers.GetInfo("MAIL:header_length", &type, &count), B_OK);
        EXPECT_EQ(type, (type_code)B_INT32_TYPE);
        // The length is stored once and as an int32, the type FindInt32 looks for below.
        EXPECT_EQ(count, 1);
        off_t end = ParseEnd(text);
        // Without this, a parser that stopped at 0 and a filter that stored 0 would agree and
        // pass.
        EXPECT_GT(end, 0);
        EXPECT_EQ(headers.FindInt32("MAIL:header_length"), (int32)end);
        EXPECT_EQ(stream.Position(), 0) << "the next stage reads from the first byte";
    }
}

// A memory stream that records the calls made on it.
class RecordingIO : public BMemoryIO {
  public:
    // The base class reads the caller's bytes in place, so `text` must outlive the stream.
    RecordingIO(const std::string& text) : BMemoryIO(text.data(), text.size()) {}
    // The call is logged with the size asked for, before it is carried out, so a short or failed
    // read is on record too.
    ssize_t ReadAt(off_t position, void* buffer, size_t size) override {
        calls.push_back("ReadAt " + std::to_string(position) + " " + std::to_string(size));
        return BMemoryIO::ReadAt(position, buffer, size);
    }
    off_t Seek(off_t position, uint32 mode) override {
        calls.push_back("Seek " + std::to_string(position) + " " + std::to_string(mode));
        return BMemoryIO::Seek(position, mode);
    }
    off_t Position() const override {
        calls.push_back("Position");
        return BMemoryIO::Position();
    }
    // Mutable because Position() is const and still has to log.
    mutable std::vector<std::string> calls;
};

// Fixes the first two and the last two calls. Those between belong to parse_header and are left
// open.
TEST_F(HeaderReaderTest, StreamOperationsComeInTheirOrder) {
    std::string text = chaintest::FixtureText("lunch.eml");
    BMessage settings;
    auto filter = Make(&settings);
    RecordingIO stream(text);
    BMessage headers;
    ASSERT_EQ(Run(filter.get(), &stream, &headers), B_OK);
    const std::vector<std::string>& calls = stream.calls;
    // Keeps size() - 2 from wrapping around, and makes sure the first pair and the last pair are
    // separate calls.
    ASSERT_GE(calls.size(), 4u);
    // A single byte is read at offset 0 before anything else. ReadAt takes its own offset and does
    // not move the stream's position, so the rewind still has to follow.
    EXPECT_EQ(calls[0], "ReadAt 0 1");
    EXPECT_EQ(calls[1], "Seek 0 0");
    // The position has to be taken before the final rewind; taken after it, the header length
    // would be 0.
    EXPECT_EQ(calls[calls.size() - 2], "Position");
    EXPECT_EQ(calls.back(), "Seek 0 0");
}

TEST_F(HeaderReaderTest, NameFieldSetting) {
    std::string text = chaintest::FixtureText("lunch.eml");
    // With the setting absent the name comes from From. A named field is used in its place, and
    // one the message lacks gives no "NAME", with no return to From.
    struct Case {
        const char* setting; // null: no "name_field" at all
        const char* name;    // null: no "NAME" field
    } cases[] = {
        {nullptr, "Ann Example"},
        {"To", "Bob"},
        {"X-Missing", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(absent)");
        BMessage settings;
        if (c.setting)
            settings.AddString("name_field", c.setting);
        auto filter = Make(&settings);
        BMemoryIO stream(text.data(), text.size());
        BMessage headers;
        ASSERT_EQ(Run(filter.get(), &stream, &headers), B_OK);
        if (c.name)
            EXPECT_TRUE(HasStrings(headers, "NAME", {c.name}));
        else
            EXPECT_FALSE(headers.HasString("NAME"));
        // The length is stored whether or not a name was found.
        EXPECT_TRUE(headers.HasInt32("MAIL:header_length"));
    }
}

// A header that repeats From and Subject: both stay in the header message, and "NAME" and
// "THREAD" come from the first of each.
TEST_F(HeaderReaderTest, NameAndThreadComeFromTheFirstOfRepeatedFields) {
    const std::string text = "From: Ann Example <ann@example.org>\r\n"
                             "Subject: Re: First topic\r\n"
                             "From: Bob <bob@example.org>\r\n"
                             "Subject: Second topic\r\n"
                             "\r\nbody\r\n";
    BMessage settings;
    auto filter = Make(&settings);
    BMemoryIO stream(text.data(), text.size());
    BMessage headers;
    ASSERT_EQ(Run(filter.get(), &stream, &headers), B_OK);
    EXPECT_TRUE(
        HasStrings(headers, "From", {"Ann Example <ann@example.org>", "Bob <bob@example.org>"}));
    // The stored subjects keep their "Re: "; it is taken off for "THREAD" alone.
    EXPECT_TRUE(HasStrings(headers, "Subject", {"Re: First topic", "Second topic"}));
    EXPECT_TRUE(HasStrings(headers, "NAME", {"Ann Example"}));
    EXPECT_TRUE(HasStrings(headers, "THREAD", {"First topic"}));
}

// The filter adds values and replaces none, so what an earlier stage stored stays first and is
// what a plain FindString returns.
TEST_F(HeaderReaderTest, AppendsToFieldsThatExist) {
    std::string text = chaintest::FixtureText("lunch.eml");
    BMessage settings;
    auto filter = Make(&settings);
    BMemoryIO stream(text.data(), text.size());
    BMessage headers;
    headers.AddString("THREAD", "earlier");
    headers.AddString("NAME", "someone");
    ASSERT_EQ(Run(filter.get(), &stream, &headers), B_OK);
    EXPECT_TRUE(HasStrings(headers, "THREAD", {"earlier", "Lunch plans"}));
    EXPECT_TRUE(HasStrings(headers, "NAME", {"someone", "Ann Example"}));
}

TEST_F(HeaderReaderTest, FailingStreamReturnsTheParseErrorAndAddsNothing) {
    chaintest::FailingIO reference;
    BMessage scratch;
    // The expected code comes from parse_header on an equal stream, so the test holds whichever
    // error the parser picks.
    status_t expected = parse_header(scratch, reference);
    ASSERT_LT(expected, 0) << "parse_header must fail on a stream that cannot be read";

    BMessage settings;
    auto filter = Make(&settings);
    chaintest::FailingIO stream;
    BMessage headers;
    // The parser's status must come back unchanged, and the fields the filter derives must be
    // missing altogether rather than half filled.
    EXPECT_EQ(Run(filter.get(), &stream, &headers), expected);
    EXPECT_FALSE(headers.HasString("THREAD"));
    EXPECT_FALSE(headers.HasString("NAME"));
    EXPECT_FALSE(headers.HasInt32("MAIL:header_length"));
}

// A header without an empty line within the limit, delivered: the fields of the whole lines
// within the limit are the header message, and the message is filed whole.
TEST(HeaderReaderDelivery, HeaderPastTheLimitIsBodyAndTheMessageIsFiledWhole) {
    quilltest::TempDir root;
    const std::string home = root / "home";
    // The chain has an inbox folder and this one stage, so the delivery below passes through the
    // module as the host loads it.
    quilltest::ChainText("Home", 1)
        .Inbox("mail/in")
        .Stage("Header Reader")
        .Write(root / "config/chains/home.toml");
    const std::string top = "Subject: Big header\nFrom: Ann <ann@example.org>\n";
    // 8 + 1000 + 1 = 1009 bytes a line, so the limit will normally fall inside a line and not at
    // its end.
    const std::string line = "X-Fill: " + std::string(1000, 'a') + "\n";
    std::string text = top;
    // Stops at the first length above the limit, so the last filler line is the one that crosses
    // it. "X-After" and the empty line then lie wholly beyond.
    while (text.size() <= kMaxHeaderBlockSize)
        text += line;
    text += "X-After: 1\n\nbody\n";
    // The integer division counts the filler lines that fit whole. `top` is 48 bytes, so a limit
    // of 5000, say, would leave 4952, room for 4 lines of 1009, and the block would end at 48 +
    // 4036 = 4084.
    const size_t blockEnd =
        top.size() + (kMaxHeaderBlockSize - top.size()) / line.size() * line.size();

    quilltest::RunResult result =
        quilltest::Mailchain({"deliver", "--show-headers", "Home"}, root.path(), home, text);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // The header message holds many long filler fields, so a failure prints just the first 2000
    // characters.
    EXPECT_TRUE(quilltest::Contains(result.out, "\"THREAD\" 'CSTR' [0] = \"Big header\""))
        << result.out.substr(0, 2000);
    EXPECT_TRUE(quilltest::Contains(result.out, "\"MAIL:header_length\" 'LONG' [0] = " +
                                                    std::to_string(blockEnd)));
    // The field stands past the limit and so counts as body: it must not appear among the printed
    // headers.
    EXPECT_FALSE(quilltest::Contains(result.out, "X-After"));

    std::vector<std::string> filed = quilltest::ListDir(home + "/mail/in");
    // Fatal, since the checks below use filed[0].
    ASSERT_EQ(filed.size(), 1u);
    // The file name starts with the subject, so the fields found before the limit were still put
    // to use.
    EXPECT_EQ(filed[0].rfind("Big header ", 0), 0u) << filed[0];
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long texts.
    EXPECT_TRUE(quilltest::ReadFile(home + "/mail/in/" + filed[0]) == text)
        << "the message must be filed whole";
}

} // namespace
