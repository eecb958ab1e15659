// What the chain tests share: fixtures, a stream that fails, field checks.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "platform/storage/directory.h"
#include "platform/support/data_io.h"
#include "platform/support/message.h"
#include "tests/common/testing.h"

namespace chaintest {

inline std::string Fixture(const std::string& name) {
    return std::string(QUILL_FIXTURE_DIR) + "/chain/" + name;
}

inline std::string FixtureText(const std::string& name) {
    return quilltest::ReadFile(Fixture(name));
}

// Folders that live until the process ends. The splitter's free-name memory is keyed by
// folder identity, so folders that are filed into must not vanish and have their identity
// reused within one process.
inline std::string LastingFolder() {
    static quilltest::TempDir root;
    static int count = 0;
    std::string path = root / ("folder" + std::to_string(++count));
    create_directory(path.c_str(), 0700);
    return path;
}

// File names carry a local-time stamp; the tests pin the zone.
inline void UseUTC() {
    setenv("TZ", "UTC", 1);
    tzset();
}

// A stream whose every read, write and seek fails with an I/O error.
class FailingIO : public BPositionIO {
  public:
    ssize_t ReadAt(off_t, void*, size_t) override { return B_IO_ERROR; }
    ssize_t WriteAt(off_t, const void*, size_t) override { return B_IO_ERROR; }
    off_t Seek(off_t, uint32) override { return B_IO_ERROR; }
    off_t Position() const override { return 0; }
};

// The type and values of a field, for exact comparisons.
inline ::testing::AssertionResult HasStrings(const BMessage& message, const char* name,
                                             const std::vector<std::string>& values) {
    type_code type = 0;
    int32 count = 0;
    if (message.GetInfo(name, &type, &count) != B_OK)
        return ::testing::AssertionFailure() << "no field \"" << name << "\"";
    if (type != B_STRING_TYPE)
        return ::testing::AssertionFailure() << "\"" << name << "\" is not 'CSTR'";
    if (count != (int32)values.size())
        return ::testing::AssertionFailure() << "\"" << name << "\" has " << count << " values";
    for (int32 i = 0; i < count; i++) {
        const char* value = message.FindString(name, i);
        if (value == nullptr || values[i] != value)
            return ::testing::AssertionFailure()
                   << "\"" << name << "\"[" << i << "] = \"" << (value ? value : "(null)")
                   << "\", want \"" << values[i] << "\"";
    }
    return ::testing::AssertionSuccess();
}

} // namespace chaintest
