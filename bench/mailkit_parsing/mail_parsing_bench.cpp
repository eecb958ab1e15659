// Reads the header fields of many messages the way the splitter does, and reports the rate and
// the peak memory. Usage: bench_mail_parsing [messages] (default 100000).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mailkit/email_message.h"
#include "mailkit/mail_util.h"

namespace {

// A few header shapes that real mailboxes mix: plain ASCII, encoded words in several
// charsets, raw 8-bit text, long folded Received chains.
std::vector<std::string> SampleMessages() {
    // One folded header field: its second and third lines start with a tab, which marks them as
    // continuations of the first. The samples repeat it once, twice or three times, so the amount
    // of unfolding varies.
    const std::string received =
        "Received: from relay.example.net (relay.example.net [192.0.2.7])\r\n"
        "\tby mx.example.org (Postfix) with ESMTPS id 4F2B81C0A3\r\n"
        "\tfor <bob@example.org>; Wed, 3 Jan 1996 01:05:34 +0000 (UTC)\r\n";
    // Sixty lines of 69 bytes, CR LF included, give each sample the same body of 4140 bytes.
    std::string body;
    for (int i = 0; i < 60; i++)
        body += "A line of body text that is about as long as the lines of a letter.\r\n";

    std::vector<std::string> messages;
    // The one sample that starts with a "From " separator line; the others start directly with a
    // header field.
    messages.push_back("From jane@example.com Wed Jan  3 01:05:34 1996\r\n" + received + received +
                       "From: Jane Doe <jane@example.com>\r\nTo: Bob <bob@example.org>\r\n"
                       "Subject: Re: Lunch on Thursday\r\nDate: Wed, 3 Jan 1996 01:05:34 -0800\r\n"
                       "Message-ID: <1@example.com>\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: text/plain; charset=us-ascii\r\n\r\n" +
                       body);
    messages.push_back(received + received + received +
                       "From: =?utf-8?Q?J=C3=BCrgen_M=C3=BCller?= <j@example.de>\r\n"
                       "To: \"Doe, Jane\" <jane@example.com>, bob@example.org\r\n"
                       "Cc: team@example.org\r\nSubject: =?iso-8859-1?Q?AW:_Gr=FC=DFe?=\r\n"
                       "Date: Thu, 04 Jan 96 10:00 +0100\r\nX-Priority: 2 (High)\r\n\r\n" +
                       body);
    messages.push_back(received +
                       "From: =?koi8-r?B?8NLJ18XU?= <ivan@example.ru>\r\n"
                       "Subject: =?utf-8?B?W2xpc3RdIFJlOiDQn9GA0LjQstC10YI=?=\r\n"
                       "Date: Fri Jan  5 12:00:00 1996\r\nImportance: low\r\n\r\n" +
                       body);
    // Raw 8-bit bytes without an encoded word. A hex escape takes as many hex digits as follow it,
    // so the character after each one here must not be 0-9 or a-f, or it would be read as part of
    // the byte.
    messages.push_back(
        received +
        "From: caf\xE9@example.fr (Andr\xE9 Caf\xE9)\r\nSubject: Caf\xE9 \x93noir\x94 (fwd)\r\n"
        "Date: Sat, 6 Jan 1996 08:30:00 CET\r\n\r\n" +
        body);
    return messages;
}

// The peak covers the whole life of the process, sample building included. Linux gives ru_maxrss
// in KiB, the unit that the report prints.
long PeakKilobytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    // strtol returns 0 for text without a number, so such an argument gets the default just as
    // zero or a negative count does.
    long count = argc > 1 ? strtol(argv[1], nullptr, 10) : 100000;
    if (count <= 0)
        count = 100000;
    std::vector<std::string> messages = SampleMessages();

    // Takes in a value from each parsing step and is printed at the end, so the compiler can't
    // drop the work as unused.
    long checksum = 0;
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; i++) {
        // Takes the samples in turn: with four of them, message 4 is sample 0 again.
        const std::string& text = messages[static_cast<size_t>(i) % messages.size()];
        BEmailMessage message(nullptr, false, 0xFFFFFFFF);
        BMemoryIO io(text.data(), text.size());
        if (message.SetToRFC822(&io, text.size(), false) != B_OK)
            return 1;
        BString thread(message.Subject());
        SubjectToThread(thread);
        BString name(message.From());
        extract_address_name(name);
        // A message without a date may give null here; the parser then gets an empty string.
        time_t when = ParseDateWithTimeZone(message.Date() ? message.Date() : "");
        // The mask keeps the low eight bits of the time, 0 to 255, so that it doesn't swamp the
        // lengths.
        checksum += thread.Length() + name.Length() + message.Priority() + (when & 0xFF);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    printf(
        "%ld messages in %.3f s: %.0f messages/s, %.2f us each; peak RSS %ld KiB (checksum %ld)\n",
        count, seconds, count / seconds, seconds * 1e6 / count, PeakKilobytes(), checksum);
    return 0;
}
