// Micro-benchmarks of the per-message work of the splitter: the separator recognisers, header
// parsing, the message object, date parsing, the text reductions, file naming, and the rule
// matcher. Inputs come from the mailbox generator, so they vary as real mail does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "addons/rule_sieve/StringMatcher.h"
#include "bench/mailbox_generator.h"
#include "converters/mailbox_common.h"
#include "mailkit/email_message.h"
#include "mailkit/mail_file.h"
#include "mailkit/mail_file_name.h"
#include "mailkit/mail_util.h"
#include "platform/support/bstring.h"
#include "platform/support/data_io.h"
#include "platform/support/message.h"

namespace {

// Inputs per benchmark. The loops below that run over Samples() report iterations times this as
// their items, so it must stay the length of that vector.
constexpr int kSamples = 512;

// Default options: seed 1, neither adversarial nor rough. Each caller gets a fresh generator, so
// its inputs don't depend on which benchmarks ran before it.
quillbench::MailboxGenerator MakeGenerator() {
    return quillbench::MailboxGenerator(quillbench::GeneratorOptions{});
}

// Calls `make` repeatedly on one generator, passed by reference, so that its random state moves on
// and the samples differ. Benchmarks call this ahead of their timed loop, which leaves generation
// out of the result.
template <typename Make> std::vector<std::string> Samples(Make make) {
    quillbench::MailboxGenerator generator = MakeGenerator();
    std::vector<std::string> samples;
    for (int i = 0; i < kSamples; i++)
        samples.push_back(make(generator));
    return samples;
}

// The lines of generated messages, as the splitter sees them: without their line ends.
std::vector<std::string> MailboxLines() {
    quillbench::MailboxGenerator generator = MakeGenerator();
    std::string text;
    for (int i = 0; i < 64; i++)
        generator.AppendMessage(&text);
    std::vector<std::string> lines;
    size_t start = 0;
    // Cuts at each line feed and keeps empty lines: "a\n\nb\n" gives "a", "" and "b". Text without
    // a final line feed still yields its last line, as `start` then passes the end and stops the
    // loop.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// "False alarm" lines would otherwise fill the terminal.
void QuietDiagnostics() {
    // Static, so the file is opened once although the library may call a benchmark function
    // several times while it settles the iteration count. It stays open because the diagnostics
    // keep using it.
    static FILE* sink = fopen("/dev/null", "w");
    SetDiagnosticStream(sink);
}

// Runs both recognisers over whole messages, separators, headers and bodies alike. The mail test
// runs only when the Usenet test says no, so a line counts at most once.
void BM_RecogniseMailboxLines(benchmark::State& state) {
    QuietDiagnostics();
    std::vector<std::string> lines = MailboxLines();
    size_t bytes = 0;
    for (const std::string& line : lines)
        bytes += line.size();
    for (auto _ : state) {
        int separators = 0;
        for (std::string& line : lines)
            separators += IsStartOfUsenetArticle(line.data()) || IsStartOfMailMessage(line.data());
        benchmark::DoNotOptimize(separators);
    }
    // An item here is a line, not a message, and the byte count leaves out the line feeds that
    // were cut off.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RecogniseMailboxLines);

// Feeds the mail recogniser valid separators only, so it times the accepting path, which the mixed
// lines above reach just once in a while.
void BM_RecogniseSeparator(benchmark::State& state) {
    std::vector<std::string> lines =
        Samples([](quillbench::MailboxGenerator& g) { return g.SeparatorLine(); });
    for (auto _ : state) {
        for (std::string& line : lines)
            benchmark::DoNotOptimize(IsStartOfMailMessage(line.data()));
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_RecogniseSeparator);

void BM_ParseHeader(benchmark::State& state) {
    std::vector<std::string> blocks =
        Samples([](quillbench::MailboxGenerator& g) { return g.HeaderBlock(); });
    size_t bytes = 0;
    for (const std::string& block : blocks)
        bytes += block.size();
    for (auto _ : state) {
        for (const std::string& block : blocks) {
            // A new object for each block, so that fields don't pile up from one block to the
            // next. Its construction and destruction are part of the time.
            BMessage headers;
            BMemoryIO io(block.data(), block.size());
            benchmark::DoNotOptimize(parse_header(headers, io));
        }
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ParseHeader);

// What the splitter does per message before it creates the file: the message object over the
// text, every accessor, the reductions and the file name.
void BM_MailFileInfo(benchmark::State& state) {
    // AppendMessage puts the separator line first, so the text after the first line feed starts at
    // the headers.
    std::vector<std::string> messages = Samples([](quillbench::MailboxGenerator& g) {
        std::string text;
        g.AppendMessage(&text);
        return text.substr(text.find('\n') + 1); // without the separator line
    });
    for (auto _ : state) {
        for (const std::string& text : messages) {
            BEmailMessage message(nullptr, false, 0xFFFFFFFF);
            BMemoryIO io(text.data(), text.size());
            message.SetToRFC822(&io, text.size(), false);
            MailFileInfo info;
            // Fills `info` from the parsed message; the name is then built from `info`, so these
            // steps can't change places. No file is created.
            ReadMailFileInfo(message, "Read", &info);
            BString name = MakeMailFileName(info);
            benchmark::DoNotOptimize(name.Length());
        }
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_MailFileInfo);

// The samples mix the date forms that the generator knows, so the rate is an average over them and
// not the cost of one form.
void BM_ParseDate(benchmark::State& state) {
    std::vector<std::string> dates =
        Samples([](quillbench::MailboxGenerator& g) { return g.DateText(); });
    for (auto _ : state) {
        for (const std::string& date : dates)
            benchmark::DoNotOptimize(ParseDateWithTimeZone(date.c_str()));
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_ParseDate);

void BM_SubjectToThread(benchmark::State& state) {
    std::vector<std::string> subjects =
        Samples([](quillbench::MailboxGenerator& g) { return g.SubjectText(); });
    for (auto _ : state) {
        for (const std::string& subject : subjects) {
            // SubjectToThread changes its argument in place. Without a new copy each time, later
            // iterations would work on subjects already reduced; the copy is timed too.
            BString thread(subject.c_str());
            SubjectToThread(thread);
            benchmark::DoNotOptimize(thread.Length());
        }
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_SubjectToThread);

void BM_ExtractAddressName(benchmark::State& state) {
    std::vector<std::string> addresses =
        Samples([](quillbench::MailboxGenerator& g) { return g.AddressText(); });
    for (auto _ : state) {
        for (const std::string& address : addresses) {
            // Copied for the same reason: the name replaces the address in the string.
            BString name(address.c_str());
            extract_address_name(name);
            benchmark::DoNotOptimize(name.Length());
        }
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_ExtractAddressName);

// The matcher over subjects: a wildcard rule, and a regular expression with alternatives.
void BM_MatchSubjects(benchmark::State& state, const char* pattern, bool wildcard) {
    std::vector<std::string> subjects =
        Samples([](quillbench::MailboxGenerator& g) { return g.SubjectText(); });
    StringMatcher matcher;
    // Compiled once, ahead of the timed loop, so only matching is measured. A pattern that fails
    // is reported as an error, and the return keeps the loop from running on an unusable matcher.
    if (!matcher.SetPattern(pattern, wildcard)) {
        state.SkipWithError("pattern did not compile");
        return;
    }
    for (auto _ : state) {
        // Summed over the subjects and handed to DoNotOptimize, so that the match calls can't be
        // removed.
        int matches = 0;
        for (const std::string& subject : subjects)
            matches += matcher.Match(subject.c_str());
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
// The capture name tells the variants apart in the report, as in BM_MatchSubjects/wildcard; the
// remaining arguments go to the function.
BENCHMARK_CAPTURE(BM_MatchSubjects, wildcard, "*budget*", true);
// The comma separates two wildcard alternatives. BM_CompileWildcard compiles this same pattern, so
// its setup cost can be set beside its matching cost.
BENCHMARK_CAPTURE(BM_MatchSubjects, wildcard_alternatives, "*quill-dev*,Re: *report*", true);
// With the C++ escapes resolved the matcher gets ^\(Re\|Fwd\): and so on: groups and alternatives
// are written with backslashes in this syntax.
BENCHMARK_CAPTURE(BM_MatchSubjects, regex, "^\\(Re\\|Fwd\\): .*\\(draft\\|budget\\)", false);

void BM_CompileWildcard(benchmark::State& state) {
    for (auto _ : state) {
        // Built inside the loop, so each iteration starts without a pattern and pays for
        // construction, compilation and destruction. One iteration is one pattern, so no item
        // count is set.
        StringMatcher matcher;
        benchmark::DoNotOptimize(matcher.SetPattern("*quill-dev*,Re: *report*", true));
    }
}
BENCHMARK(BM_CompileWildcard);

} // namespace
