/*
 * Reads from ELF files which libraries they need and where they send the loader to look, then
 * compares that with the folders on disk. TreeRunPathFaults walks a tree and passes each regular
 * file to ReadElfDynamic, which fills an ElfDynamic; RunPathFaults then turns that record into
 * fault texts. Nothing is loaded or run: the answers come from the file's own tables and from
 * stat. No state is kept between calls, since results travel through the out parameters and the
 * returned vectors.
 */
#include "tests/install/elf_run_path.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace quilltest {

namespace {

// pread takes an absolute offset and leaves the descriptor's position alone, so tables can be read
// in whatever order the headers name them. A short read fails like an error.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
    return pread(fd, buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empty pieces are kept, because an empty run-path entry has a meaning of its own: "a::b" gives
// "a", "" and "b", and an empty list gives one empty entry.
std::vector<std::string> SplitColons(const std::string& list) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (true) {
        size_t end = list.find(':', start);
        entries.push_back(list.substr(start, end - start));
        if (end == std::string::npos)
            return entries;
        start = end + 1;
    }
}

// Only the section headers, the dynamic section and its string table are read: the files
// carry debug information many times their size.
bool ReadDynamic(int fd, ElfDynamic* elf, std::string* error) {
    Elf64_Ehdr header;
    if (!ReadAt(fd, 0, &header, sizeof(header))) {
        *error = "short ELF header";
        return false;
    }
    // The structs are read straight from the file's bytes, so class and entry size must match them
    // before a section header is interpreted.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
        *error = "not a 64-bit ELF file";
        return false;
    }
    elf->loadable = header.e_type == ET_EXEC || header.e_type == ET_DYN;
    if (!elf->loadable)
        return true;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!ReadAt(fd, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
        *error = "short section header table";
        return false;
    }
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNAMIC)
            continue;
        // sh_link is an index taken from the file, so it is bounded before it is used.
        if (section.sh_link >= sections.size()) {
            *error = "dynamic section without a string table";
            return false;
        }
        const Elf64_Shdr& strtab = sections[section.sh_link];
        std::vector<Elf64_Dyn> entries(section.sh_size / sizeof(Elf64_Dyn));
        std::string strings(strtab.sh_size, '\0');
        if (!ReadAt(fd, section.sh_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn)) ||
            !ReadAt(fd, strtab.sh_offset, strings.data(), strings.size())) {
            *error = "short dynamic section";
            return false;
        }
        // Names are offsets into the string table, each ending at its NUL: offset 1 in
        // "\0libc.so.6\0" gives "libc.so.6". An offset past the table gives an empty string.
        auto text = [&](uint64_t offset) {
            return offset < strings.size() ? std::string(strings.c_str() + offset) : "";
        };
        for (const Elf64_Dyn& entry : entries) {
            if (entry.d_tag == DT_NULL)
                break;
            // The has flags are kept apart from the texts so that a run path that is present but
            // empty is still checked.
            if (entry.d_tag == DT_NEEDED)
                elf->needed.push_back(text(entry.d_un.d_val));
            else if (entry.d_tag == DT_RUNPATH)
                elf->hasRunPath = true, elf->runPath = text(entry.d_un.d_val);
            else if (entry.d_tag == DT_RPATH)
                elf->hasRPath = true, elf->rPath = text(entry.d_un.d_val);
        }
    }
    return true;
}

} // namespace

bool ReadElfDynamic(const std::string& path, ElfDynamic* elf, std::string* error) {
    *elf = ElfDynamic();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("cannot open: ") + strerror(errno);
        return false;
    }
    // A file too short to hold the magic is treated as not ELF, so it leaves ok true and loadable
    // false.
    unsigned char magic[SELFMAG] = {};
    bool ok = true;
    if (ReadAt(fd, 0, magic, SELFMAG) && memcmp(magic, ELFMAG, SELFMAG) == 0)
        ok = ReadDynamic(fd, elf, error);
    close(fd);
    return ok;
}

std::vector<std::string> RunPathFaults(const std::string& path, const ElfDynamic& elf,
                                       const std::string& ownPrefix) {
    std::vector<std::string> faults;
    std::string origin = std::filesystem::path(path).parent_path().string();
    std::vector<std::string> folders;
    // Reports bad entries and also collects in folders the places where the libraries are looked
    // up below, so both lists must be checked before the needed libraries are.
    auto check = [&](const char* tag, const std::string& list) {
        bool emptyEntry = false;
        for (const std::string& entry : SplitColons(list)) {
            std::string where = std::string(tag) + " entry \"" + entry + "\"";
            if (entry.empty()) {
                emptyEntry = true;
            } else if (entry.rfind("$ORIGIN", 0) == 0 || entry.rfind("${ORIGIN}", 0) == 0) {
                // Cuts off "${ORIGIN}" (9 characters) or "$ORIGIN" (7): for /opt/q/bin/prog,
                // "$ORIGIN/../lib" becomes /opt/q/bin/../lib.
                std::string folder = origin + entry.substr(entry[1] == '{' ? 9 : 7);
                if (IsDir(folder))
                    folders.push_back(folder);
                else
                    faults.push_back(where + " names no folder (" + folder + ")");
            } else if (entry[0] == '/') {
                faults.push_back(where + " is absolute: the file works in one place only");
                // Still searched, so that a library found there is not reported as missing on top
                // of this fault.
                folders.push_back(entry);
            } else {
                faults.push_back(where + " is relative to the current folder");
            }
        }
        if (emptyEntry)
            faults.push_back(std::string(tag) + " \"" + list +
                             "\" has an empty entry: the current folder is searched");
    };
    if (elf.hasRunPath)
        check("run path", elf.runPath);
    if (elf.hasRPath)
        check("RPATH", elf.rPath);
    for (const std::string& library : elf.needed) {
        if (library.rfind(ownPrefix, 0) != 0)
            continue;
        bool found = std::any_of(folders.begin(), folders.end(), [&](const std::string& dir) {
            struct stat st;
            return stat((dir + "/" + library).c_str(), &st) == 0;
        });
        if (!found)
            faults.push_back("needs " + library + ", which its run path does not find");
    }
    return faults;
}

std::vector<std::string> TreeRunPathFaults(const std::string& root,
                                           const std::vector<std::string>& skip,
                                           std::vector<std::string>* checked) {
    namespace fs = std::filesystem;
    std::vector<std::string> faults;
    checked->clear();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Tested first, because is_directory and is_regular_file follow links.
        if (it->is_symlink())
            continue;
        if (it->is_directory()) {
            // Matches the folder's bare name at whatever depth it stands; the next increment then
            // steps over its contents.
            if (std::find(skip.begin(), skip.end(), it->path().filename()) != skip.end())
                it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file())
            continue;
        std::string path = it->path().string();
        ElfDynamic elf;
        std::string error;
        if (!ReadElfDynamic(path, &elf, &error)) {
            faults.push_back(path + ": " + error);
            continue;
        }
        if (!elf.loadable)
            continue;
        checked->push_back(path);
        for (const std::string& fault : RunPathFaults(path, elf))
            faults.push_back(path + ": " + fault);
    }
    // An iteration error ends the loop, so the rest of the tree was not checked and the caller has
    // to hear of it.
    if (ec)
        faults.push_back(root + ": " + ec.message());
    std::sort(checked->begin(), checked->end());
    return faults;
}

} // namespace quilltest
