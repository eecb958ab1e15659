/*
 * Lists a folder's regular files in name order without holding all the names. Open makes the first
 * pass over the folder; Next hands out the chunk and, once it is used up, has ReadChunk pass over
 * the folder again for names after fLast. Open must succeed before Next can give anything.
 */
#include "hosts/mailchain/folder_reader.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

// A chunk of 0 would make ReadChunk look at the front of an empty heap.
FolderReader::FolderReader(size_t chunk) : fChunk(chunk > 0 ? chunk : 1) {}

FolderReader::~FolderReader() {
    if (fDir != nullptr)
        closedir(fDir);
}

bool FolderReader::Open(const std::string& path,
                        std::vector<std::pair<std::string, mode_t>>* skipped) {
    fDir = opendir(path.c_str());
    if (fDir == nullptr)
        return false;
    ReadChunk(skipped);
    return true;
}

void FolderReader::ReadChunk(std::vector<std::pair<std::string, mode_t>>* skipped) {
    // The `fChunk` smallest names after the last one given, kept in a heap whose top is the
    // largest of them.
    fNames.clear();
    fMore = false;
    bool first = fPasses++ == 0;
    rewinddir(fDir);
    while (struct dirent* entry = readdir(fDir)) {
        if (entry->d_name[0] == '.')
            continue;
        if (!first && fLast.compare(entry->d_name) >= 0)
            continue;
        mode_t mode = 0;
        switch (entry->d_type) {
        case DT_REG:
            mode = S_IFREG;
            break;
        case DT_DIR:
            mode = S_IFDIR;
            break;
        case DT_LNK:
            mode = S_IFLNK;
            break;
        case DT_FIFO:
            mode = S_IFIFO;
            break;
        case DT_SOCK:
            mode = S_IFSOCK;
            break;
        case DT_CHR:
            mode = S_IFCHR;
            break;
        case DT_BLK:
            mode = S_IFBLK;
            break;
        // Some file systems give no type in the entry, so the file itself is asked, without
        // following a link.
        default: {
            struct stat st;
            if (fstatat(dirfd(fDir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone already
            mode = st.st_mode;
        }
        }
        if (!S_ISREG(mode)) {
            // Later passes meet the same entries again, so only the first one reports them.
            if (first && skipped)
                skipped->emplace_back(entry->d_name, mode);
            continue;
        }
        fFirstCount += first ? 1 : 0;
        // With a chunk of 2 and the names c, a, b, the heap holds c and a; b is smaller than c and
        // replaces it, and fMore makes Next read again for c.
        if (fNames.size() == fChunk) {
            if (fNames.front().compare(entry->d_name) <= 0) {
                fMore = true;
                continue;
            }
            std::pop_heap(fNames.begin(), fNames.end());
            fNames.pop_back();
            fMore = true;
        }
        fNames.emplace_back(entry->d_name);
        std::push_heap(fNames.begin(), fNames.end());
    }
    // Largest first, so that the next name is taken from the back.
    std::sort(fNames.begin(), fNames.end(), std::greater<std::string>());
}

bool FolderReader::Next(std::string* name) {
    if (fNames.empty() && fMore && fDir != nullptr)
        ReadChunk(nullptr);
    if (fNames.empty())
        return false;
    *name = std::move(fNames.back());
    fNames.pop_back();
    fLast = *name;
    return true;
}
