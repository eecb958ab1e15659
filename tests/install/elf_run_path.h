// The dynamic-section facts of an ELF file that decide where the loader looks for its
// libraries, and the check of them that every program and module of the project must pass.
#pragma once

#include <string>
#include <vector>

namespace quilltest {

struct ElfDynamic {
    bool loadable = false;           // an ELF program or shared object (not an object file)
    std::vector<std::string> needed; // DT_NEEDED, in order
    bool hasRunPath = false;
    std::string runPath; // DT_RUNPATH
    bool hasRPath = false;
    std::string rPath; // DT_RPATH
};

// Reads the dynamic section of the 64-bit ELF file at `path`. A file that is not ELF gives
// true with `loadable` false; a file that cannot be read or is malformed gives false and `error`.
bool ReadElfDynamic(const std::string& path, ElfDynamic* elf, std::string* error);

// What is wrong with where the file at `path` (described by `elf`) has its libraries searched,
// one text each; empty when nothing. Every run-path entry must be based on $ORIGIN (an empty
// entry, or any other relative one, searches the current folder; an absolute one ties the file
// to one place) and name an existing folder, and each of our own libraries that the file needs
// (`ownPrefix`...) must be found in one of them.
std::vector<std::string> RunPathFaults(const std::string& path, const ElfDynamic& elf,
                                       const std::string& ownPrefix = "libquill");

// RunPathFaults of every loadable ELF file under `root` (regular files, links not followed,
// folders named as in `skip` left out), each as "path: fault", with files that cannot be read.
// `checked` receives the files looked at, sorted.
std::vector<std::string> TreeRunPathFaults(const std::string& root,
                                           const std::vector<std::string>& skip,
                                           std::vector<std::string>* checked);

} // namespace quilltest
