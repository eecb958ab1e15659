// Both separator recognisers over one arbitrary line, as the converters hand it over: text up
// to the first NUL, trailing control bytes removed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "converters/mailbox_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = [] {
        FILE* f = fopen("/dev/null", "w");
        SetDiagnosticStream(f);
        return f;
    }();
    (void)sink;

    // Exactly as long as the line, so that a read past its NUL is caught.
    std::string raw(reinterpret_cast<const char*>(data), size);
    raw.resize(strlen(raw.c_str()));
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) < 0x20)
        raw.pop_back();
    char* line = new char[raw.size() + 1];
    memcpy(line, raw.c_str(), raw.size() + 1);

    bool mail = IsStartOfMailMessage(line);
    bool article = IsStartOfUsenetArticle(line);
    // The two forms begin with different keywords: no line is both.
    if (mail && article)
        __builtin_trap();
    if (memcmp(line, raw.c_str(), raw.size() + 1) != 0)
        __builtin_trap(); // the recognisers must not modify the line
    delete[] line;
    return 0;
}
