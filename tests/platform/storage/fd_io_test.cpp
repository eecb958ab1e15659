// Whole transfers on descriptors: a copy through a pipe, and failures that keep their cause.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/storage/fd_io.h"
#include "tests/common/testing.h"

namespace {

TEST(FdIO, CopyTakesEveryByteOfAPipeAndCountsThem) {
    quilltest::TempDir dir;
    const std::string text(200000, 'x'); // more than one read and more than the pipe holds
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ssize_t written = 0;
    // The writer needs its own thread: a full pipe blocks write_fully until someone reads, so
    // writing all 200000 bytes before copy_fd starts would never return.
    std::thread writer([&] {
        written = write_fully(pipeFds[1], text.data(), text.size());
        // Closing the write end gives copy_fd its end of file; left open, the last read would wait
        // forever.
        close(pipeFds[1]);
    });
    int out = open((dir / "copy").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    size_t copied = 0;
    EXPECT_EQ(copy_fd(pipeFds[0], out, &copied), B_OK);
    // Join before looking at written, which the thread sets without a lock.
    writer.join();
    close(out);
    close(pipeFds[0]);
    EXPECT_EQ(written, (ssize_t)text.size());
    EXPECT_EQ(copied, text.size());
    EXPECT_EQ(quilltest::ReadFile(dir / "copy"), text);
}

TEST(FdIO, FailuresKeepTheirCause) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(write_fully(full, "abc", 3), status_from_errno(ENOSPC));
    int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    // Starts at 1 so that the 0 expected below proves copy_fd set it.
    size_t copied = 1;
    // /dev/zero never ends, so only the failing write can stop this copy.
    EXPECT_EQ(copy_fd(zero, full, &copied), status_from_errno(ENOSPC));
    EXPECT_EQ(copied, 0u);
    close(zero);
    close(full);

    char byte;
    EXPECT_EQ(read_fully(-1, &byte, 1), status_from_errno(EBADF));
}

TEST(FdIO, ReadAtAPositionStopsAtTheEnd) {
    quilltest::TempDir dir;
    quilltest::WriteFile(dir / "f", "0123456789");
    int fd = open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[16] = {};
    // Ten bytes read from position 6 leave four, so asking for 16 gives a short count and no
    // error.
    EXPECT_EQ(read_fully(fd, buffer, sizeof buffer, 6), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // The descriptor's own position is untouched by a positioned read.
    EXPECT_EQ(read_fully(fd, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "012");
    close(fd);
}

} // namespace
