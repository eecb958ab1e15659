// SubjectToThread and extract_address_name over arbitrary header text.
#include <cstdint>
#include <cstring>
#include <string>

#include "mailkit/charset_convert.h"
#include "mailkit/mail_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(strlen(text.c_str())); // header values arrive as C strings

    BString subject(text.c_str());
    SubjectToThread(subject);
    if (static_cast<size_t>(subject.Length()) != strlen(subject.String()))
        __builtin_trap();
    // A thread name is already reduced: reducing it again changes nothing.
    BString again(subject);
    SubjectToThread(again);
    if (strcmp(again.String(), subject.String()) != 0)
        __builtin_trap();

    // Reducing UTF-8 keeps it UTF-8.
    if (mailkit::IsUtf8(text.data(), text.size()) &&
        !mailkit::IsUtf8(subject.String(), static_cast<size_t>(subject.Length())))
        __builtin_trap();

    BString address(text.c_str());
    extract_address_name(address);
    if (static_cast<size_t>(address.Length()) != strlen(address.String()))
        __builtin_trap();
    // Encoded words and raw bytes are decoded: the name is UTF-8 whatever the input was.
    if (!mailkit::IsUtf8(address.String(), static_cast<size_t>(address.Length())))
        __builtin_trap();
    return 0;
}
