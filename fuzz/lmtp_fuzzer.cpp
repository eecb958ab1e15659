// The LMTP service's reading of client input: command lines, the message text after DATA
// (doubled dots, bare CR and LF, NUL), and a whole session over arbitrary bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/mailchain/lmtp/command_parser.h"
#include "hosts/mailchain/lmtp/data_reader.h"
#include "hosts/mailchain/lmtp/session.h"

namespace {

// Takes every recipient and answers each message at once.
class Accepting : public lmtp::Backend {
  public:
    bool AcceptRecipient(const std::string&, lmtp::Reply*) override { return true; }
    bool BeginMessage(const lmtp::Envelope& envelope, lmtp::Reply*) override {
        recipients = envelope.recipients.size();
        return true;
    }
    bool WriteMessage(const char*, size_t, lmtp::Reply*) override { return true; }
    void EndMessage() override { ended = true; }
    void AbortMessage() override {}
    size_t recipients = 0;
    bool ended = false;
};

// The text as a client sends it: a dot doubled at each line's start, CR LF at the end if
// missing, then the end line.
std::string Stuffed(const std::string& text) {
    std::string wire;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); i++) {
        if (lineStart && text[i] == '.')
            wire += '.';
        wire += text[i];
        lineStart = text[i] == '\n' && i > 0 && text[i - 1] == '\r';
    }
    if (!text.empty() && !lineStart)
        wire += "\r\n";
    return wire + ".\r\n";
}

void CheckReader(const std::string& input) {
    lmtp::DataReader whole(1000), bytewise(1000);
    std::string a, b;
    size_t usedWhole = whole.Read(input.data(), input.size(), &a);
    size_t usedBytes = 0;
    while (usedBytes < input.size() && !bytewise.Done())
        usedBytes += bytewise.Read(input.data() + usedBytes, 1, &b);
    // How the text arrives changes nothing.
    if (a != b || usedWhole != usedBytes || whole.Done() != bytewise.Done() ||
        whole.LineTooLong() != bytewise.LineTooLong())
        __builtin_trap();
    if (a.size() > usedWhole || (!whole.Done() && usedWhole != input.size()))
        __builtin_trap();

    // A stuffed text reads back as itself.
    std::string wire = Stuffed(input);
    lmtp::DataReader reader(SIZE_MAX);
    std::string back;
    if (reader.Read(wire.data(), wire.size(), &back) != wire.size() || !reader.Done())
        __builtin_trap();
    std::string expected = input;
    if (!expected.empty() &&
        !(expected.size() >= 2 && expected.compare(expected.size() - 2, 2, "\r\n") == 0))
        expected += "\r\n";
    if (back != expected)
        __builtin_trap();
}

void CheckParser(const std::string& line) {
    lmtp::Command command;
    lmtp::Reply error;
    if (!lmtp::ParseCommand(line, &command, &error)) {
        if ((error.code != 500 && error.code != 501) || error.text.empty())
            __builtin_trap();
        return;
    }
    for (char c : command.argument) {
        if (c == '\0' || c == '\r' || c == '\n')
            __builtin_trap();
    }
    if ((command.verb == lmtp::Verb::kMail || command.verb == lmtp::Verb::kRcpt) &&
        command.argument.find_first_of("<>") != std::string::npos &&
        command.argument.find('"') == std::string::npos)
        __builtin_trap();
}

void CheckSession(const std::string& input) {
    Accepting backend;
    lmtp::Limits limits;
    limits.maxMessage = 512;
    limits.maxCommandLine = 128;
    lmtp::Session session(&backend, limits, "fuzz");
    session.Start();
    size_t used = 0;
    while (used < input.size() && !session.Closed()) {
        used += session.Feed(input.data() + used, input.size() - used);
        if (session.Waiting()) {
            if (!backend.ended)
                __builtin_trap();
            backend.ended = false;
            session.Answer(std::vector<lmtp::Reply>(backend.recipients, {250, "2.0.0", "ok"}));
        }
    }
    session.Close({421, "4.3.2", "end"});
    // Every reply line is a code, a separator and text, ended by CR LF.
    const std::string& out = session.Output();
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find("\r\n", start);
        if (end == std::string::npos || end - start < 4)
            __builtin_trap();
        for (size_t i = start; i < start + 3; i++) {
            if (out[i] < '0' || out[i] > '9')
                __builtin_trap();
        }
        if (out[start + 3] != ' ' && out[start + 3] != '-')
            __builtin_trap();
        for (size_t i = start; i < end; i++) {
            if (out[i] == '\r' || out[i] == '\n')
                __builtin_trap();
        }
        start = end + 2;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    CheckReader(input);
    CheckParser(input.substr(0, input.find('\n')));
    CheckSession(input);
    return 0;
}
