/*
 * Checks the identity data built into the two converter programs. For each program the resource
 * section is copied out with objcopy, read back as a BMessage, and its signature, flags, version
 * and icons are compared with what they should be. The icons are compared with pictures drawn
 * afresh by the same functions the test links.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "converters/program_resources.h"
#include "platform/support/message.h"
#include "tests/common/testing.h"

namespace {

// The resource message as the program file carries it.
bool ReadProgramResources(const std::string& program, BMessage* resources) {
    quilltest::TempDir work;
    std::string out = work / "resources.bin";
    // Binary output with a single section selected gives the bare bytes of that section, without
    // any ELF headers around them, so they can be unflattened directly.
    quilltest::RunResult run = quilltest::Run({QUILL_OBJCOPY, "-O", "binary",
                                               std::string("--only-section=") + kResourceSection,
                                               quilltest::BinPath(program), out});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::string bytes = quilltest::ReadFile(out);
    EXPECT_FALSE(bytes.empty());
    // An empty section ends here, before Unflatten is called.
    return !bytes.empty() &&
           resources->Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size())) == B_OK;
}

// Reads a fixed-size value by copying its bytes, which asks nothing of their alignment. If the
// field is absent or has another size, the expectations fail and the value stays zeroed, so the
// caller never compares unset memory.
template <typename T> T FindFixed(const BMessage& message, const char* name, type_code type) {
    const void* data = nullptr;
    ssize_t size = 0;
    EXPECT_EQ(message.FindData(name, type, &data, &size), B_OK) << name;
    T value;
    memset(&value, 0, sizeof(value));
    EXPECT_EQ(size, static_cast<ssize_t>(sizeof(T))) << name;
    if (data != nullptr && size == static_cast<ssize_t>(sizeof(T)))
        memcpy(&value, data, sizeof(T));
    return value;
}

TEST(ProgramResources, EachProgramCarriesItsIdentity) {
    for (const char* program : {"spoolsplit", "spooljoin"}) {
        SCOPED_TRACE(program);
        BMessage resources;
        ASSERT_TRUE(ReadProgramResources(program, &resources));

        const void* data = nullptr;
        ssize_t size = 0;
        ASSERT_EQ(resources.FindData(kAppSignatureName, B_MIME_STRING_TYPE, &data, &size), B_OK);
        std::string signature = std::string("application/x-vnd.quillfen.") + program;
        // The stored size counts the closing NUL, so the expected string is made one byte longer
        // than the signature to include it.
        EXPECT_EQ(std::string(static_cast<const char*>(data), static_cast<size_t>(size)),
                  std::string(signature.c_str(), signature.size() + 1));

        EXPECT_EQ(FindFixed<uint32>(resources, kAppFlagsName, kAppFlagsType), 8u);

        AppVersionInfo version =
            FindFixed<AppVersionInfo>(resources, kAppVersionName, kAppVersionType);
        EXPECT_EQ(version.major, 1u);
        EXPECT_EQ(version.middle, 0u);
        EXPECT_EQ(version.minor, 0u);
        EXPECT_EQ(version.variety, kFinalVariety);
        EXPECT_EQ(version.internal, 1u);
        EXPECT_EQ(std::string(version.shortInfo), std::string(program) + " 1.0.0");
        EXPECT_NE(std::string(version.longInfo).find("mailbox"), std::string::npos);

        // The icons: the pictures drawn here, with transparent and drawn pixels.
        struct Icon {
            const char* name;
            type_code type;
            size_t side;
        };
        for (const Icon& icon :
             {Icon{kLargeIconName, kLargeIconType, 32}, Icon{kMiniIconName, kMiniIconType, 16}}) {
            ASSERT_EQ(resources.FindData(icon.name, icon.type, &data, &size), B_OK) << icon.name;
            ASSERT_EQ(static_cast<size_t>(size), icon.side * icon.side);
            // Sized for the large icon; the small one uses the first 16 x 16 = 256 bytes.
            uint8 expected[32 * 32];
            if (icon.side == 32)
                DrawLargeIcon(expected);
            else
                DrawMiniIcon(expected);
            EXPECT_EQ(memcmp(data, expected, icon.side * icon.side), 0) << icon.name;
            const uint8* pixels = static_cast<const uint8*>(data);
            // The corner must be transparent, yet not all pixels may be, which would mean a blank
            // picture.
            EXPECT_EQ(pixels[0], kTransparentIndex);
            EXPECT_NE(std::count(pixels, pixels + size, kTransparentIndex), size);
        }
    }
}

} // namespace
