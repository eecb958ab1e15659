#include "tests/install/file_trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace quilltest {

namespace {

// The calls that change the file system, and where their paths are: 'P' a path from the
// working folder, 'D' a folder descriptor and a path from it, 'F' a descriptor of the file
// itself, '-' an argument that is not changed (a symbolic link's target, the file that a hard
// link is made to, which may be an unnamed file's /proc/self/fd entry).
const std::map<std::string, std::string>& ChangingCalls() {
    static const std::map<std::string, std::string> calls = {
        {"mkdir", "P"},      {"rmdir", "P"},     {"unlink", "P"},       {"truncate", "P"},
        {"chmod", "P"},      {"chown", "P"},     {"lchown", "P"},       {"mknod", "P"},
        {"setxattr", "P"},   {"lsetxattr", "P"}, {"removexattr", "P"},  {"lremovexattr", "P"},
        {"rename", "PP"},    {"link", "-P"},     {"symlink", "-P"},     {"mkdirat", "D"},
        {"unlinkat", "D"},   {"fchmodat", "D"},  {"fchownat", "D"},     {"mknodat", "D"},
        {"utimensat", "D"},  {"renameat", "DD"}, {"renameat2", "DD"},   {"linkat", "--D"},
        {"symlinkat", "-D"}, {"fsetxattr", "F"}, {"fremovexattr", "F"}, {"fchmod", "F"},
        {"fchown", "F"},     {"ftruncate", "F"},
    };
    return calls;
}
const char* const kOpenCalls[] = {"open", "openat", "openat2", "creat"};

// Undoes strace's escapes in a quoted string or a <path>.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'x' && i + 2 < text.size() + 1) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (c >= '0' && c <= '7') {
            size_t n = 0;
            int value = 0;
            while (n < 3 && i + n < text.size() && text[i + n] >= '0' && text[i + n] <= '7')
                value = value * 8 + (text[i + n++] - '0');
            out += static_cast<char>(value);
            i += n - 1;
        } else {
            const char* from = "ntrvf";
            const char* to = "\n\t\r\v\f";
            const char* at = strchr(from, c);
            out += at ? to[at - from] : c;
        }
    }
    return out;
}

// One argument: its text outside quotes and angle brackets, its quoted string and its <path>.
struct Arg {
    std::string bare, quoted, fdPath;
    bool hasQuoted = false, hasFdPath = false;
};

// Splits a call's argument text at the commas that stand outside strings, <paths> and
// brackets.
std::vector<Arg> SplitArgs(const std::string& text) {
    std::vector<Arg> args(1);
    int depth = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '"' || c == '<') {
            char close = c == '"' ? '"' : '>';
            size_t j = i + 1;
            while (j < text.size() && text[j] != close)
                j += text[j] == '\\' ? 2 : 1;
            std::string inside = Unescape(text.substr(i + 1, j - i - 1));
            if (c == '"')
                args.back().quoted = inside, args.back().hasQuoted = true;
            else
                args.back().fdPath = inside, args.back().hasFdPath = true;
            i = j;
        } else if (c == '{' || c == '[' || c == '(') {
            depth++;
        } else if (c == '}' || c == ']' || c == ')') {
            depth--;
        } else if (c == ',' && depth == 0) {
            args.emplace_back();
        } else {
            args.back().bare += c;
        }
    }
    return args;
}

std::string Absolute(const std::string& dir, const std::string& path) {
    std::filesystem::path p(path);
    if (p.is_relative())
        p = std::filesystem::path(dir) / p;
    return p.lexically_normal().string();
}

} // namespace

void ParseTraceLine(const std::string& line, const std::string& workDir, FileTrace* trace) {
    // "call(args) = result", the result aligned with spaces.
    size_t open = line.find('(');
    size_t equals = line.rfind(" = ");
    size_t result = equals == std::string::npos ? equals : line.find_last_not_of(' ', equals);
    if (open == std::string::npos || result == std::string::npos || result < open ||
        line[result] != ')') {
        if (!line.empty() && line.rfind("+++", 0) != 0 && line.rfind("---", 0) != 0)
            trace->errors.push_back(line);
        return;
    }
    std::string call = line.substr(0, open);
    std::string returned = line.substr(equals + 3);
    if (returned.rfind("-1", 0) == 0 || returned.rfind('?', 0) == 0)
        return;
    std::vector<Arg> args = SplitArgs(line.substr(open + 1, result - open - 1));

    for (const char* openCall : kOpenCalls) {
        if (call != openCall)
            continue;
        // The descriptor returned names the file opened, resolved.
        size_t lt = returned.find('<');
        size_t gt = returned.rfind('>');
        if (lt == std::string::npos || gt == std::string::npos || gt < lt) {
            trace->errors.push_back(line);
            return;
        }
        std::string path = Unescape(returned.substr(lt + 1, gt - lt - 1));
        trace->opened.push_back(path);
        std::string flags;
        for (const Arg& arg : args)
            flags += arg.bare + "|";
        if (call == "creat" || flags.find("O_WRONLY") != std::string::npos ||
            flags.find("O_RDWR") != std::string::npos ||
            flags.find("O_CREAT") != std::string::npos ||
            flags.find("O_TRUNC") != std::string::npos)
            trace->written.push_back(path);
        return;
    }

    auto form = ChangingCalls().find(call);
    if (form == ChangingCalls().end())
        return;
    size_t at = 0;
    for (char kind : form->second) {
        if (kind == '-') {
            at++;
            continue;
        }
        if (at >= args.size()) {
            trace->errors.push_back(line);
            return;
        }
        const Arg& first = args[at++];
        if (kind == 'P' && first.hasQuoted) {
            trace->written.push_back(Absolute(workDir, first.quoted));
        } else if (kind == 'F' && first.hasFdPath) {
            trace->written.push_back(first.fdPath);
        } else if (kind == 'D' && first.hasFdPath && at < args.size() && args[at].hasQuoted) {
            trace->written.push_back(Absolute(first.fdPath, args[at++].quoted));
        } else if (kind == 'D' && first.hasFdPath) {
            // utimensat(fd, NULL, ...): the descriptor's own file.
            trace->written.push_back(first.fdPath);
            at++;
        } else {
            trace->errors.push_back(line);
            return;
        }
    }
}

RunResult RunTraced(const std::vector<std::string>& argv, const RunOptions& options,
                    const std::string& traceDir, FileTrace* trace) {
    static std::atomic<int> runs{0};
    std::filesystem::create_directories(traceDir);
    std::string prefix = traceDir + "/run" + std::to_string(runs++);
    std::string calls = "trace=open,openat,openat2,creat";
    for (const auto& [call, form] : ChangingCalls())
        calls += "," + call;
    // One file per process (-ff), so that no call is split by another's.
    std::vector<std::string> traced = {"/usr/bin/strace", "-ff", "-qq", "-y", "-s",   "65536", "-e",
                                       "signal=none",     "-e",  calls, "-o", prefix, "--"};
    traced.insert(traced.end(), argv.begin(), argv.end());
    // LeakSanitizer stops the process with ptrace, which a traced process cannot: a
    // sanitizer build checks leaks in the untraced runs of the other tests.
    RunOptions tracedOptions = options;
    const char* asan = getenv("ASAN_OPTIONS");
    tracedOptions.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                ":detect_leaks=0");
    RunResult result = Run(traced, tracedOptions);

    std::string workDir = options.workDir;
    if (workDir.empty())
        workDir = std::filesystem::current_path().string();
    std::string stem = std::filesystem::path(prefix).filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(traceDir)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(stem, 0) != 0)
            continue;
        for (const std::string& line : SplitLines(ReadFile(entry.path().string())))
            ParseTraceLine(line, workDir, trace);
    }
    return result;
}

} // namespace quilltest
