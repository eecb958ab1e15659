// parse_header and BEmailMessage over arbitrary message text.
#include <cstdint>
#include <cstring>

#include "mailkit/charset_convert.h"
#include "mailkit/email_message.h"
#include "mailkit/mail_util.h"

// Gives the same bytes to two parsers in turn. Each block opens its own BMemoryIO, so the second
// parser starts at the first byte however far the first one read. A broken expectation ends in
// __builtin_trap, which the fuzzer records as a crash, while text that SetToRFC822 refuses is
// passed over.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        BMemoryIO io(data, size);
        BMessage headers;
        status_t status = parse_header(headers, io);
        off_t position = io.Position();
        // Equality passes: with 10 bytes of text, position 10 is its end and 11 traps.
        if (status >= 0 && (position < 0 || static_cast<size_t>(position) > size))
            __builtin_trap(); // left the stream outside the text
        // Every field must be a readable string, and UTF-8 (rules match it as such).
        char* name;
        type_code type;
        int32 count;
        for (int32 i = 0; headers.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
            for (int32 j = 0; j < count; j++) {
                const char* value = nullptr;
                if (headers.FindString(name, j, &value) == B_OK && value != nullptr &&
                    !mailkit::IsUtf8(value, strlen(value)))
                    __builtin_trap();
            }
        }
    }
    {
        BMemoryIO io(data, size);
        BEmailMessage message(nullptr, false, 0xFFFFFFFF);
        if (message.SetToRFC822(&io, size, false) == B_OK) {
            const char* texts[] = {message.To(),      message.From(),    message.CC(),
                                   message.ReplyTo(), message.Subject(), message.Date()};
            // strlen walks each text up to its NUL, so under a memory checker a dangling or
            // unterminated string shows as a bad read.
            for (const char* text : texts)
                if (text != nullptr)
                    (void)strlen(text);
            int priority = message.Priority();
            if (priority < 1 || priority > 5)
                __builtin_trap();
        }
    }
    return 0;
}
