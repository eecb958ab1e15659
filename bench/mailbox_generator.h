// A deterministic generator of mailboxes: realistic ones for the benchmarks, rough ones for the
// converters' round-trip test. The same size and seed give the same bytes on every machine (own
// random source, no locale, no time zone).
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
    // Messages as careless or damaged mailboxes hold them: 8-bit bytes, tabs and carriage
    // returns in header values and text, CRLF line ends now and then, lines longer than two of
    // the splitter's read buffers, blank lines after a separator, "From " body lines, and valid
    // separator lines in a body that split the message in two.
    bool rough = false;
};

// Builds the messages of one mailbox, one at a time.
class MailboxGenerator {
  public:
    explicit MailboxGenerator(const GeneratorOptions& options);

    // Appends the next message to `out`: its separator line, header block and body, ending in a
    // line feed. The mailbox is the concatenation of the messages. Returns how many messages a
    // splitter finds in what was appended: 1, more for a rough message that a body line splits.
    uint32_t AppendMessage(std::string* out);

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
    uint32_t AppendRoughMessage(std::string* out);
    std::string RoughSeparatorLine();
    std::string RoughText(uint32_t length);
    std::string RoughHeaderBlock();
    std::string Mailbox(uint32_t person);
    std::string Word();
    std::string Sentence(uint32_t minWords, uint32_t maxWords);

    GeneratorOptions fOptions;
    Random fRandom;
    uint64_t fMessageNumber = 0;
    int64_t fClock; // the date of the next message, seconds since 1970, increasing
};

} // namespace quillbench
