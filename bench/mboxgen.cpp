// mboxgen: writes a generated mailbox to standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/mailbox_generator.h"

namespace {

void PrintUsage(const char* program) {
    fprintf(stderr,
            "usage: %s [--adversarial] [--seed N] MESSAGES >mailbox\n"
            "  --adversarial  every message has the same subject, date and sender\n"
            "  --seed N       random seed (default 1); the same seed gives the same bytes\n",
            program);
}

// Accepts a decimal number only if it fills the whole argument. Empty text needs its own test,
// since strtoull then stops at the terminator and looks finished; a leading minus does too, since
// strtoull would wrap "-1" to the largest value.
bool ParseNumber(const char* text, unsigned long long* value) {
    char* end = nullptr;
    // strtoull sets errno on overflow but doesn't clear it on success.
    errno = 0;
    *value = strtoull(text, &end, 10);
    return text[0] != '\0' && text[0] != '-' && *end == '\0' && errno == 0;
}

} // namespace

int main(int argc, char** argv) {
    quillbench::GeneratorOptions options;
    unsigned long long messages = 0;
    // Tells a count of 0, which writes an empty mailbox, from no count at all.
    bool haveCount = false;
    for (int i = 1; i < argc; i++) {
        unsigned long long value = 0;
        if (strcmp(argv[i], "--adversarial") == 0) {
            options.adversarial = true;
        } else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc &&
                   ParseNumber(argv[i + 1], &value)) {
            options.seed = value;
            // Steps over the seed, which would otherwise be read as the message count.
            i++;
        } else if (!haveCount && ParseNumber(argv[i], &value)) {
            messages = value;
            haveCount = true;
        } else {
            PrintUsage(argv[0]);
            return 2;
        }
    }
    if (!haveCount) {
        PrintUsage(argv[0]);
        return 2;
    }

    quillbench::MailboxGenerator generator(options);
    std::string chunk;
    for (unsigned long long n = 0; n < messages; n++) {
        generator.AppendMessage(&chunk);
        // Writing at 1 MiB bounds the buffer to that plus about one message.
        if (chunk.size() >= (1u << 20)) {
            if (fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size())
                return 1;
            chunk.clear();
        }
    }
    // Writes the rest, possibly nothing. The flush brings out errors on data still held by stdio
    // before success is reported.
    if (fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size() || fflush(stdout) != 0) {
        perror("mboxgen");
        return 1;
    }
    return 0;
}
