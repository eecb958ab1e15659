/*
 * Drives BLooper through both ways it handles messages: DispatchPending on the calling thread, and
 * a thread of its own started by Run or, after RunWhenPosted, by a message in the queue.
 * RecordingLooper notes the code, thread and optional value of what it handles, and the tests
 * compare those vectors with what they posted. When a thread is involved they call Quit before
 * reading, since Quit handles what is queued and ends the thread, so the vectors can be read
 * without the lock. The remaining tests cover target handlers, concurrent posting and the
 * ownership of the looper's lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app/looper.h"

namespace {

// Records each message it handles with the thread that handled it; can hold the looper busy
// until released, so that a test sees what PostMessage does while a message is in hand.
class RecordingLooper : public BLooper {
  public:
    RecordingLooper() : BLooper("recorder") {}
    // Quit has to come first here: once this body ends, the vectors and the mutex are destroyed
    // and a virtual call no longer reaches this MessageReceived, so no thread may still be
    // dispatching.
    ~RecordingLooper() override { Quit(); }

    void MessageReceived(BMessage* message) override {
        std::unique_lock<std::mutex> guard(lock);
        handled.push_back(message->what);
        threads.push_back(std::this_thread::get_id());
        // Messages without a "value" field add nothing to values, so its indexes match those of
        // handled only in tests where each message carries one.
        int32 value = 0;
        if (message->FindInt32("value", &value) == B_OK)
            values.push_back(value);
        // The handling thread sleeps with guard still held, which gives the poster 50 ms to queue
        // more messages behind this one.
        if (message->what == 'slow') {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::mutex lock;
    std::vector<uint32> handled;
    std::vector<std::thread::id> threads;
    std::vector<int32> values;
};

class Counter : public BHandler {
  public:
    void MessageReceived(BMessage* message) override { seen.push_back(message->what); }
    std::vector<uint32> seen;
};

TEST(Looper, PostOnlyQueuesAndDispatchPendingHandlesOnCaller) {
    RecordingLooper looper;
    EXPECT_EQ(looper.PostMessage('aaaa'), B_OK);
    BMessage message('bbbb');
    message.AddInt32("value", 7);
    EXPECT_EQ(looper.PostMessage(&message), B_OK);
    // Changing the caller's message afterwards does not change what was queued.
    message.ReplaceInt32("value", 8);

    // No thread was started, so a message handled by now would have been handled inside
    // PostMessage itself.
    EXPECT_TRUE(looper.handled.empty());
    EXPECT_EQ(looper.CountQueued(), 2);
    EXPECT_EQ(looper.DispatchPending(), 2);
    EXPECT_EQ(looper.handled, (std::vector<uint32>{'aaaa', 'bbbb'}));
    // Still 7 although the caller's message now says 8, and a single entry because 'aaaa' had no
    // value.
    EXPECT_EQ(looper.values, std::vector<int32>{7});
    EXPECT_EQ(looper.threads[0], std::this_thread::get_id());
    EXPECT_EQ(looper.CountQueued(), 0);
}

TEST(Looper, RunHandlesOnItsOwnThreadAndQuitDrains) {
    RecordingLooper looper;
    looper.Run();
    EXPECT_TRUE(looper.IsRunning());
    for (int32 i = 0; i < 20; i++) {
        // Message 0 keeps the thread busy while the other 19 are posted, so Quit will normally
        // find a queue that it has to work through.
        BMessage message(i == 0 ? 'slow' : 'fast');
        message.AddInt32("value", i);
        ASSERT_EQ(looper.PostMessage(&message), B_OK);
    }
    looper.Quit();
    EXPECT_FALSE(looper.IsRunning());

    ASSERT_EQ(looper.values.size(), 20u);
    for (int32 i = 0; i < 20; i++)
        EXPECT_EQ(looper.values[i], i);
    for (std::thread::id id : looper.threads)
        EXPECT_NE(id, std::this_thread::get_id());
    // After Quit the looper takes nothing more.
    EXPECT_EQ(looper.PostMessage('late'), B_NOT_ALLOWED);
}

TEST(Looper, QuitWithoutThreadHandlesQueueOnCaller) {
    RecordingLooper looper;
    looper.PostMessage('one ');
    looper.Quit();
    EXPECT_EQ(looper.handled, std::vector<uint32>{'one '});
    EXPECT_EQ(looper.threads[0], std::this_thread::get_id());
}

TEST(Looper, RunWhenPostedStartsTheThreadWithTheFirstMessage) {
    RecordingLooper idle;
    idle.RunWhenPosted();
    EXPECT_FALSE(idle.IsRunning()); // nothing posted, no thread
    idle.Quit();
    EXPECT_TRUE(idle.handled.empty());

    RecordingLooper looper;
    looper.RunWhenPosted();
    ASSERT_EQ(looper.PostMessage('frst'), B_OK);
    // The thread is started within the first post, so IsRunning is already true when PostMessage
    // returns.
    EXPECT_TRUE(looper.IsRunning());
    ASSERT_EQ(looper.PostMessage('scnd'), B_OK);
    looper.Quit();
    EXPECT_EQ(looper.handled, (std::vector<uint32>{'frst', 'scnd'}));
    for (std::thread::id id : looper.threads)
        EXPECT_NE(id, std::this_thread::get_id());

    // A message queued before the call starts the thread at once.
    RecordingLooper queued;
    queued.PostMessage('wait');
    queued.RunWhenPosted();
    EXPECT_TRUE(queued.IsRunning());
    queued.Quit();
    EXPECT_EQ(queued.handled, std::vector<uint32>{'wait'});
    EXPECT_NE(queued.threads[0], std::this_thread::get_id());
}

TEST(Looper, RunAgainAfterQuit) {
    RecordingLooper looper;
    looper.Run();
    looper.Quit();
    // Quit left the looper refusing messages; a new Run makes it accept them again.
    looper.Run();
    EXPECT_EQ(looper.PostMessage('agn '), B_OK);
    looper.Quit();
    EXPECT_EQ(looper.handled, std::vector<uint32>{'agn '});
}

TEST(Looper, TargetsAndTheirErrors) {
    RecordingLooper looper;
    RecordingLooper other;
    Counter handler;
    Counter stranger;
    looper.AddHandler(&handler);
    EXPECT_EQ(handler.Looper(), &looper);

    BMessage message('tgt ');
    EXPECT_EQ(looper.PostMessage(&message, &handler), B_OK);
    // Neither target belongs to this looper: stranger was never added to one, and other is a
    // looper in its own right. Both are refused at posting time, so only one message is queued.
    EXPECT_EQ(looper.PostMessage(&message, &stranger), B_MISMATCHED_VALUES);
    EXPECT_EQ(looper.PostMessage(&message, &other), B_MISMATCHED_VALUES);
    EXPECT_EQ(looper.PostMessage(nullptr), B_BAD_VALUE);
    looper.DispatchPending();
    EXPECT_EQ(handler.seen, std::vector<uint32>{'tgt '});
    EXPECT_TRUE(looper.handled.empty());

    // Removing a handler drops what is still queued for it.
    looper.PostMessage(&message, &handler);
    EXPECT_TRUE(looper.RemoveHandler(&handler));
    EXPECT_EQ(handler.Looper(), nullptr);
    EXPECT_EQ(looper.CountQueued(), 0);
    EXPECT_FALSE(looper.RemoveHandler(&handler));
}

TEST(Looper, HandlerDeletedWhileAttachedLeavesTheLooper) {
    RecordingLooper looper;
    {
        Counter handler;
        looper.AddHandler(&handler);
        looper.PostMessage('gone', &handler);
        // The looper counts itself as a handler, hence 2 after one AddHandler.
        EXPECT_EQ(looper.CountHandlers(), 2);
    }
    // The destructor of the handler took it off the looper and dropped its queued message, so
    // nothing is dispatched to a dead object.
    EXPECT_EQ(looper.CountHandlers(), 1);
    EXPECT_EQ(looper.DispatchPending(), 0);
}

TEST(Looper, PostFromManyThreadsLosesNothing) {
    RecordingLooper looper;
    looper.Run();
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; t++) {
        posters.emplace_back([&looper] {
            for (int i = 0; i < 250; i++)
                looper.PostMessage('many');
        });
    }
    // All posters must finish before Quit, because a post after it is refused; 4 threads with 250
    // messages each make the 1000 expected below.
    for (auto& poster : posters)
        poster.join();
    looper.Quit();
    EXPECT_EQ(looper.handled.size(), 1000u);
}

TEST(Looper, LockIsRecursiveAndOwned) {
    BLooper looper("locks");
    EXPECT_FALSE(looper.IsLocked());
    EXPECT_TRUE(looper.Lock());
    EXPECT_TRUE(looper.Lock());
    EXPECT_TRUE(looper.IsLocked());
    // Starts as true so that the check passes only if the other thread really stored false.
    // IsLocked answers for the calling thread, not for the looper as a whole.
    bool lockedElsewhere = true;
    std::thread([&] { lockedElsewhere = looper.IsLocked(); }).join();
    EXPECT_FALSE(lockedElsewhere);
    // Two calls of Lock need two of Unlock; after the first the lock is still held.
    looper.Unlock();
    EXPECT_TRUE(looper.IsLocked());
    looper.Unlock();
    EXPECT_FALSE(looper.IsLocked());
}

} // namespace
