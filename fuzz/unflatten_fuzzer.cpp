// BMessage::Unflatten over arbitrary bytes; what it accepts must flatten and unflatten again
// to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/support/message.h"

// Bytes that Unflatten refuses end the run quietly; accepted ones go from message to flat, to
// copy, to again, and a failed step traps. The two flattened forms are compared with each other,
// not with the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BMessage message;
    if (message.Unflatten(reinterpret_cast<const char*>(data), static_cast<ssize_t>(size)) != B_OK)
        return 0;
    (void)message.ToString();

    ssize_t flatSize = message.FlattenedSize();
    if (flatSize <= 0)
        __builtin_trap();
    std::vector<char> flat(static_cast<size_t>(flatSize));
    if (message.Flatten(flat.data(), flatSize) != B_OK)
        __builtin_trap();
    BMessage copy;
    if (copy.Unflatten(flat.data(), flatSize) != B_OK)
        __builtin_trap();
    // The buffer for the second flattening is sized from flatSize, so the sizes must agree first.
    if (copy.FlattenedSize() != flatSize)
        __builtin_trap();
    std::vector<char> again(static_cast<size_t>(flatSize));
    if (copy.Flatten(again.data(), flatSize) != B_OK || again != flat)
        __builtin_trap();
    return 0;
}
