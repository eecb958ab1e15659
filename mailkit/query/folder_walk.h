// Reading a folder of message files: its entries, and their records on several threads.
// The index's build and reconciliation and the scan of `mailquery --scan` share it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/support/status.h"

struct FolderEntry {
    std::string name;
    uint64_t inode = 0;
    bool folder = false; // else a regular file; other kinds are not listed
};

// The entries of the open folder `dirFd` whose names do not start with a dot (the hidden
// copies that filing and writers keep before a file has its name), in no particular order.
// Symbolic links, devices and pipes are left out.
status_t ListFolder(int dirFd, std::vector<FolderEntry>* entries);

// The threads a read of many files uses when none are asked for: the machine's cores.
int DefaultReadThreads();

// Runs `produce(chunk)` for every chunk in [0, chunks) on up to `threads` threads and hands
// each result to `consume` on the calling thread as soon as it is done, in no particular order.
template <typename Result>
void ProduceInChunks(size_t chunks, int threads, const std::function<Result(size_t)>& produce,
                     const std::function<void(Result&)>& consume) {
    if (threads <= 1 || chunks <= 1) {
        for (size_t chunk = 0; chunk < chunks; chunk++) {
            Result result = produce(chunk);
            consume(result);
        }
        return;
    }
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Result> done;
    size_t next = 0, finished = 0;
    // Results wait for the consumer in a bounded queue, so that memory stays a few chunks.
    const size_t kMaxWaiting = (size_t)threads * 2;
    std::condition_variable room;
    auto worker = [&]() {
        for (;;) {
            size_t chunk;
            {
                std::unique_lock<std::mutex> hold(lock);
                if (next >= chunks)
                    return;
                chunk = next++;
            }
            Result result = produce(chunk);
            std::unique_lock<std::mutex> hold(lock);
            room.wait(hold, [&] { return done.size() < kMaxWaiting; });
            done.push_back(std::move(result));
            ready.notify_one();
        }
    };
    std::vector<std::thread> pool;
    const size_t count = std::min(chunks, (size_t)threads);
    for (size_t i = 0; i < count; i++)
        pool.emplace_back(worker);
    while (finished < chunks) {
        std::unique_lock<std::mutex> hold(lock);
        ready.wait(hold, [&] { return !done.empty(); });
        Result result = std::move(done.front());
        done.pop_front();
        room.notify_one();
        hold.unlock();
        consume(result);
        finished++;
    }
    for (std::thread& thread : pool)
        thread.join();
}
