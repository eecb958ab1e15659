// Helpers shared by the tests: temporary folders, running built programs, raw attributes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quilltest {

// A fresh folder under the system's temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return fPath; }
    // path() + "/" + name
    std::string operator/(const std::string& name) const { return fPath + "/" + name; }

  private:
    std::string fPath;
};

struct RunResult {
    int exitStatus = -1; // the 8-bit exit status, or -1 when the program did not exit
    int termSignal = 0;  // the signal that ended it, 0 when it exited
    std::string out;     // standard output
    std::string err;     // standard error
};

struct RunOptions {
    std::string stdinText;
    std::string workDir;          // empty: the current one
    std::vector<std::string> env; // NAME=value entries added to the environment
    int timeoutSeconds = 60;      // killed after this long
};

// Runs a program (argv[0] is the path) without a shell, capturing both output streams.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The path of a built program.
std::string BinPath(const std::string& program);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// WriteFile, making the missing folders on the way first.
void WriteFileIn(const std::string& path, const std::string& bytes);
// Copies every file of the folder `from` into the folder `to`, which must exist.
void CopyFiles(const std::string& from, const std::string& to);
// Names in a folder, sorted, "." and ".." left out.
std::vector<std::string> ListDir(const std::string& path);

// The raw value of the user extended attribute "user." + name; false when absent.
bool ReadRawAttr(const std::string& path, const std::string& name, std::string* value);
// The same raw value, or "(absent)": for comparing against expected values.
std::string RawAttr(const std::string& path, const std::string& name);
// Raw values as stored, for comparing with RawAttr: a 'CSTR' with its NUL, a 'LONG' in host
// byte order.
std::string Cstr(const std::string& text);
std::string Long(int32_t value);
// The names of a file's user attributes without the prefix, sorted.
std::vector<std::string> ListAttrNames(const std::string& path);

// An inode flag (FS_IMMUTABLE_FL, FS_APPEND_FL) set on a file or folder for the object's
// lifetime: a real refusal that root cannot override with permission bits. Set() is false,
// with the reason in Why(), where the file system has no such flags.
class InodeFlag {
  public:
    InodeFlag(const std::string& path, int flag);
    ~InodeFlag();
    InodeFlag(const InodeFlag&) = delete;
    InodeFlag& operator=(const InodeFlag&) = delete;

    bool Set() const { return fSet; }
    const std::string& Why() const { return fWhy; }

  private:
    int fFd = -1;
    int fOldFlags = 0;
    bool fSet = false;
    std::string fWhy;
};

// Whether `part` occurs in `text`.
bool Contains(const std::string& text, const std::string& part);

// Splits text into lines at '\n' (the line ends removed); a final unterminated piece counts.
std::vector<std::string> SplitLines(const std::string& text);

// A stream in memory, for code that writes to a FILE* it is given.
class MemoryStream {
  public:
    MemoryStream();
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    FILE* stream() const { return fStream; }
    // All that was written so far.
    std::string Text();

  private:
    FILE* fStream = nullptr;
    char* fBuffer = nullptr;
    size_t fSize = 0;
};

} // namespace quilltest
