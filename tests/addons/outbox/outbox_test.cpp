/*
 * Runs the Outbox producer on a queued file in a temporary folder and checks both halves of its
 * work. In the first, Produce() calls it with a placeholder entry and a stream, and it must put
 * the file named by the uid in their place and fill the headers from that file's attributes. In
 * the second, runner.MessageDone() fires the callback the producer registered, which records the
 * result in the attributes. MessageDone() therefore has to follow Produce(), and attr_write_log
 * shows which attributes the callback wrote and in what order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "mailkit/chain/addon_loader.h"
#include "platform/storage/entry.h"
#include "platform/storage/file.h"
#include "platform/storage/node.h"
#include "platform/support/data_io.h"
#include "tests/addons/outbox/attr_write_log.h"
#include "tests/common/recording_runner.h"
#include "tests/common/testing.h"

namespace {

using quilltest::RawAttr;

const char kMessageText[] = "To: bob@example.com\nSubject: Lunch\n\nAt noon?\n";

// Builds the stored form of an attribute: four type bytes, highest first, then the data.
// Raw(B_STRING_TYPE, "Sent", 5) is "CSTR" followed by "Sent" and its null byte, nine bytes in all.
std::string Raw(type_code type, const void* data, size_t length) {
    std::string raw = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
    raw.append(static_cast<const char*>(data), length);
    return raw;
}

class Outbox : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_EQ(module.Load("Outbox", {QUILL_ADDON_DIR}, &error), B_OK) << error;
        // The producer is given the addresses of `settings` and `runner`, so these members have to
        // stay in place while it is in use.
        producer.reset(module.InstantiateFilter()(&settings, &runner));
        ASSERT_NE(producer, nullptr);

        queued = dir / "queued-message";
        quilltest::WriteFile(queued, kMessageText);
        BNode node(queued.c_str());
        // The lengths count the closing null byte: 6 for the five letters of "Lunch".
        node.WriteAttr("MAIL:subject", B_STRING_TYPE, 0, "Lunch", 6);
        node.WriteAttr("MAIL:to", B_STRING_TYPE, 0, "bob@example.com", 16);
        node.WriteAttr("MAIL:status", B_STRING_TYPE, 0, "Pending", 8);
        placeholder = dir / "placeholder";
        quilltest::WriteFile(placeholder, "");
    }
    // Drops the producer while the module that holds its code is still there.
    void TearDown() override { producer.reset(); }

    // One call as the runner makes it: the placeholder as entry, some stream of its own.
    status_t Produce(const std::string& uid) {
        // Set again on every call, because the producer leaves the entry pointing at the queued
        // file.
        entry.SetTo(placeholder.c_str());
        runnerStream = std::make_unique<BMallocIO>();
        io = runnerStream.get();
        return producer->ProcessMailMessage(&io, &entry, &headers, nullptr, uid.c_str());
    }
    // Takes ownership only if the producer put a new stream in `io`. Otherwise runnerStream still
    // owns it, and a second owner would free it twice.
    void TakeStream() {
        if (io != runnerStream.get())
            producedStream.reset(io);
    }

    quilltest::TempDir dir;
    AddonModule module;
    quilltest::RecordingRunner runner{2, "Outgoing"};
    BMessage settings;
    std::unique_ptr<BMailFilter> producer;
    std::string queued;
    std::string placeholder;
    BEntry entry;
    BMessage headers;
    BPositionIO* io = nullptr;
    std::unique_ptr<BMallocIO> runnerStream;
    std::unique_ptr<BPositionIO> producedStream;
};

TEST_F(Outbox, MakesTheQueuedFileTheMessageOfTheRun) {
    BString message("untouched");
    EXPECT_EQ(producer->InitCheck(&message), B_OK);
    EXPECT_STREQ(message.String(), "untouched");

    ASSERT_EQ(Produce(queued), B_OK);
    TakeStream();

    EXPECT_STREQ(entry.PathName(), queued.c_str());
    EXPECT_NE(access(placeholder.c_str(), F_OK), 0) << "the placeholder is removed";
    EXPECT_EQ(access(queued.c_str(), F_OK), 0);

    ASSERT_NE(producedStream, nullptr);
    EXPECT_EQ(producedStream->Position(), 0);
    char buffer[256] = {};
    ssize_t got = producedStream->Read(buffer, sizeof(buffer));
    // A failed read returns -1, which must not become a string length; it is compared as an empty
    // text instead.
    EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), kMessageText);
    // Open for writing too, as later stages may need.
    EXPECT_TRUE(dynamic_cast<BFile*>(producedStream.get())->IsWritable());

    EXPECT_STREQ(headers.FindString("MAIL:subject"), "Lunch");
    EXPECT_STREQ(headers.FindString("MAIL:to"), "bob@example.com");
    // The message text has no status line, so this value can only have come from the attribute
    // written in SetUp.
    EXPECT_STREQ(headers.FindString("MAIL:status"), "Pending");
    // The producer asks to hear of the end of this one message, not of the end of the whole run.
    EXPECT_EQ(runner.messageCallbacks.size(), 1u);
    EXPECT_TRUE(runner.processCallbacks.empty());
}

TEST_F(Outbox, EntryNamesALinkItselfNotItsTarget) {
    std::string link = dir / "link-to-message";
    ASSERT_EQ(symlink(queued.c_str(), link.c_str()), 0);
    ASSERT_EQ(Produce(link), B_OK);
    TakeStream();
    // The path is that of the link: resolving it would point later stages, and whatever they do to
    // the entry, at the target.
    EXPECT_STREQ(entry.PathName(), link.c_str());
    EXPECT_TRUE(entry.IsSymLink());
}

TEST_F(Outbox, AUidThatNamesNoFileStillGoesOn) {
    std::string missing = dir / "no-such-message";
    ASSERT_EQ(Produce(missing), B_OK);
    TakeStream();
    ASSERT_NE(producedStream, nullptr);
    // The producer returns B_OK all the same, and the bad file shows up in the stream's own state,
    // where a later stage can find it.
    EXPECT_NE(dynamic_cast<BFile*>(producedStream.get())->InitCheck(), B_OK);
    EXPECT_EQ(runner.messageCallbacks.size(), 1u);
    runner.MessageDone(B_OK);
    EXPECT_NE(access(missing.c_str(), F_OK), 0) << "the callback creates no file";
}

TEST_F(Outbox, AnEntryOnTheMessageItselfIsNotRemoved) {
    // A runner that hands the queued file itself as the entry must not lose the message.
    placeholder = queued;
    // The entry and the uid now name one file, so removing the placeholder as usual would delete
    // the message.
    ASSERT_EQ(Produce(queued), B_OK);
    TakeStream();
    EXPECT_EQ(quilltest::ReadFile(queued), kMessageText);
}

TEST_F(Outbox, CallbackMarksSentOnlyForExactlyOK) {
    const int32 two = 2;
    // A flags value that differs from the one a success writes, so the rows can tell "left alone"
    // from "overwritten".
    const int32 earlier = 5;
    const std::string sent = Raw(B_STRING_TYPE, "Sent", 5);
    const std::string error = Raw(B_STRING_TYPE, "Error", 6);
    struct Case {
        status_t result;
        bool flagsBefore;
        std::string status;
        std::string flags;
        std::vector<std::string> writes;
    };
    // 1 and 0x7fffffff are positive, so a check for negative results would take them for success;
    // only B_OK may give "Sent". The second row shows flags replaced, not merged: 5 becomes 2,
    // where combining the bits would give 7.
    const Case cases[] = {
        {B_OK, false, sent, Raw(B_INT32_TYPE, &two, 4), {"MAIL:flags", "MAIL:status"}},
        {B_OK, true, sent, Raw(B_INT32_TYPE, &two, 4), {"MAIL:flags", "MAIL:status"}},
        {B_ERROR, false, error, "(absent)", {"MAIL:status"}},
        {B_MAIL_DELETE_MESSAGE, true, error, Raw(B_INT32_TYPE, &earlier, 4), {"MAIL:status"}},
        {1, true, error, Raw(B_INT32_TYPE, &earlier, 4), {"MAIL:status"}},
        {0x7fffffff, false, error, "(absent)", {"MAIL:status"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "result " << c.result);
        // Each run removes the placeholder, and the flags of the row before would linger on the
        // queued file, so both are set back first.
        quilltest::WriteFile(placeholder, "");
        BNode(queued.c_str()).RemoveAttr("MAIL:flags");
        if (c.flagsBefore)
            BNode(queued.c_str()).WriteAttr("MAIL:flags", B_INT32_TYPE, 0, &earlier, 4);
        ASSERT_EQ(Produce(queued), B_OK);
        TakeStream();
        // Closes the produced file, so the callback has to reach the message by itself.
        producedStream.reset();

        // Setting up the row may write "MAIL:flags" too. Clearing here leaves just the callback's
        // writes in the log.
        attr_write_log::Clear();
        runner.MessageDone(c.result);
        EXPECT_EQ(attr_write_log::Names(), c.writes);
        EXPECT_EQ(RawAttr(queued, "MAIL:status"), c.status);
        EXPECT_EQ(RawAttr(queued, "MAIL:flags"), c.flags);
    }
}

// The two writes of a sent message stand on their own: the status is written also when the
// flags cannot be.
TEST_F(Outbox, AFailedFlagsWriteStillMarksTheMessageSent) {
    ASSERT_EQ(Produce(queued), B_OK);
    TakeStream();
    producedStream.reset();
    attr_write_log::Clear();
    // Only the flags write is refused; the status write still goes through to the file.
    attr_write_log::FailWrites("MAIL:flags", ENOSPC);
    ::testing::internal::CaptureStderr(); // the warning about the flags
    runner.MessageDone(B_OK);
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(attr_write_log::Names(), (std::vector<std::string>{"MAIL:flags", "MAIL:status"}));
    // Ends the failure, which would otherwise reach later tests, as the log is shared by the
    // process.
    attr_write_log::Clear();
    EXPECT_EQ(RawAttr(queued, "MAIL:flags"), "(absent)");
    EXPECT_EQ(RawAttr(queued, "MAIL:status"), Raw(B_STRING_TYPE, "Sent", 5));
    EXPECT_TRUE(quilltest::Contains(warning, "MAIL:flags")) << warning;
}

// The producer has no summary line: the preferences list it by its name alone.
TEST_F(Outbox, ExportsNoSummary) {
    EXPECT_EQ(module.DescriptiveName(), nullptr);
    // Looks the symbol up directly as well, so the null above is shown to mean that the module
    // exports none.
    EXPECT_EQ(module.Symbol("descriptive_name"), nullptr);
}

TEST_F(Outbox, MessageFileGoneWhenTheCallbackRuns) {
    ASSERT_EQ(Produce(queued), B_OK);
    TakeStream();
    producedStream.reset();
    // The file existed when the producer ran and is gone by the time the result arrives. The
    // callback must cope and must not create it anew.
    ASSERT_EQ(unlink(queued.c_str()), 0);
    runner.MessageDone(B_OK);
    EXPECT_NE(access(queued.c_str(), F_OK), 0);
}

TEST_F(Outbox, TheCallbackKeepsItsOwnCopyOfThePath) {
    std::string uid = queued;
    ASSERT_EQ(Produce(uid), B_OK);
    TakeStream();
    // Keeping the length the same overwrites the characters in place, so a callback that had kept
    // just the pointer would now read a path made of x's.
    uid.assign(uid.size(), 'x'); // the runner's text changes before the callback runs
    runner.MessageDone(B_OK);
    EXPECT_EQ(RawAttr(queued, "MAIL:status"), Raw(B_STRING_TYPE, "Sent", 5));
}

} // namespace
