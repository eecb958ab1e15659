// A deterministic generator of realistic mailboxes for the benchmarks: the same size and seed
// give the same bytes on every machine (own random source, no locale, no time zone).
#pragma once

#include <cstdint>
#include <string>

namespace quillbench {

// A small, fast, well-mixed 64-bit random source (split-mix construction).
class Random {
  public:
    explicit Random(uint64_t seed) : fState(seed) {}
    uint64_t Next();
    // Uniform in [0, bound); bound > 0.
    uint32_t Below(uint32_t bound);
    // Uniform in [low, high].
    uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }
    // True with the given chance in percent.
    bool Percent(uint32_t chance) { return Below(100) < chance; }

  private:
    uint64_t fState;
};

struct GeneratorOptions {
    uint64_t seed = 1;
    // Every message has the same subject, date and sender, so every file name collides.
    bool adversarial = false;
};

// Builds the messages of one mailbox, one at a time.
class MailboxGenerator {
  public:
    explicit MailboxGenerator(const GeneratorOptions& options);

    // Appends the next message to `out`: its separator line, header block and body, ending in a
    // line feed. The mailbox is the concatenation of the messages.
    void AppendMessage(std::string* out);

    // The parts of a message on their own, for the micro-benchmarks.
    std::string HeaderBlock();   // header lines up to and including the empty line
    std::string DateText();      // a Date value in one of the forms mail carries
    std::string SubjectText();   // a Subject value (markers, list tags, encoded words)
    std::string AddressText();   // a From value
    std::string SeparatorLine(); // a valid "From " line without its line end

  private:
    void AppendHeaders(std::string* out, bool* multipart, std::string* boundary);
    void AppendBody(std::string* out, bool multipart, const std::string& boundary);
    void AppendTextLines(std::string* out, uint32_t lines);
    void AppendBase64(std::string* out, uint32_t bytes);
    std::string Mailbox(uint32_t person);
    std::string Word();
    std::string Sentence(uint32_t minWords, uint32_t maxWords);

    GeneratorOptions fOptions;
    Random fRandom;
    uint64_t fMessageNumber = 0;
    int64_t fClock; // the date of the next message, seconds since 1970, increasing
};

} // namespace quillbench
