// ParseDateWithTimeZone over arbitrary text.
#include <cstdint>
#include <string>

#include "mailkit/mail_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    time_t when = ParseDateWithTimeZone(text.c_str());
    // The same text must always give the same answer: the parser keeps no state.
    if (ParseDateWithTimeZone(text.c_str()) != when)
        __builtin_trap();
    return 0;
}
