// BEntry, BDirectory, BPath and create_directory.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/storage/directory.h"
#include "platform/storage/entry.h"
#include "platform/storage/file.h"
#include "platform/storage/path.h"
#include "tests/common/testing.h"

namespace {

using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::TempDir;
using quilltest::WriteFile;

bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a link whose target is missing still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

TEST(Entry, KeepsAnAbsolutePathAndItsParts) {
    TempDir dir;
    WriteFile(dir / "msg", "x");
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The path is not shortened as text: "sub" would have to be found on disk before ".." can be
    // applied to it.
    BEntry entry("./sub/../msg");
    // "sub" does not exist: the parent cannot be resolved.
    EXPECT_EQ(entry.InitCheck(), B_ENTRY_NOT_FOUND);
    ASSERT_EQ(entry.SetTo("msg"), B_OK);
    // Leaving the folder shows that SetTo already turned the relative name into an absolute path.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(std::string(entry.PathName()), dir / "msg");
    EXPECT_TRUE(entry.Exists());
    EXPECT_TRUE(entry.IsFile());

    char name[B_FILE_NAME_LENGTH];
    ASSERT_EQ(entry.GetName(name), B_OK);
    EXPECT_STREQ(name, "msg");
    BEntry parent;
    ASSERT_EQ(entry.GetParent(&parent), B_OK);
    EXPECT_EQ(std::string(parent.PathName()), dir.path());
    EXPECT_TRUE(parent.IsDirectory());
    BPath path;
    ASSERT_EQ(entry.GetPath(&path), B_OK);
    EXPECT_EQ(std::string(path.Path()), dir / "msg");

    // An entry may name something that is not there (yet).
    BEntry absent((dir / "later").c_str());
    EXPECT_EQ(absent.InitCheck(), B_OK);
    EXPECT_FALSE(absent.Exists());
    // Entries are compared by what they name, so two for the same missing file are equal.
    EXPECT_EQ(absent, BEntry((dir / "later").c_str()));
    EXPECT_NE(absent, entry);
}

TEST(Entry, NeverFollowsAFinalLinkUnlessAsked) {
    TempDir dir;
    WriteFile(dir / "target", "data");
    ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);

    BEntry link((dir / "link").c_str(), false);
    EXPECT_EQ(std::string(link.PathName()), dir / "link");
    EXPECT_TRUE(link.IsSymLink());
    BEntry followed((dir / "link").c_str(), true);
    // Following replaces the path: the entry now names the target, and the link no longer appears
    // in it.
    EXPECT_EQ(std::string(followed.PathName()), dir / "target");
    EXPECT_TRUE(followed.IsFile());
    BEntry dangling((dir / "dangling").c_str(), true);
    // A link to a missing file can be followed as well; the entry then names the place where the
    // target would be.
    EXPECT_EQ(std::string(dangling.PathName()), dir / "nowhere");
    EXPECT_FALSE(dangling.Exists());

    // Removing the link leaves its target.
    ASSERT_EQ(link.Remove(), B_OK);
    EXPECT_FALSE(Exists(dir / "link"));
    EXPECT_EQ(ReadFile(dir / "target"), "data");
}

TEST(Entry, RemoveTakesFilesAndEmptyDirectoriesOnly) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    ASSERT_EQ(mkdir((dir / "empty").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir / "full").c_str(), 0777), 0);
    WriteFile(dir / "full/inner", "x");

    EXPECT_EQ(BEntry((dir / "file").c_str()).Remove(), B_OK);
    EXPECT_EQ(BEntry((dir / "empty").c_str()).Remove(), B_OK);
    // Remove does not descend into a directory, so "full" and its inner file stay.
    EXPECT_EQ(BEntry((dir / "full").c_str()).Remove(), B_DIRECTORY_NOT_EMPTY);
    EXPECT_EQ(BEntry((dir / "file").c_str()).Remove(), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"full"});
}

TEST(Entry, RenameAndMoveRespectClobber) {
    TempDir dir;
    WriteFile(dir / "a", "A");
    WriteFile(dir / "b", "B");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);

    BEntry entry((dir / "a").c_str());
    // Without the clobber argument an existing name is refused, and both files keep their
    // contents.
    EXPECT_EQ(entry.Rename("b"), B_FILE_EXISTS);
    EXPECT_EQ(ReadFile(dir / "b"), "B");
    // A relative name stays in the entry's directory.
    ASSERT_EQ(entry.Rename("c"), B_OK);
    EXPECT_EQ(std::string(entry.PathName()), dir / "c");
    // The entry is called "c" by now. With clobber it replaces "b", whose content becomes the "A"
    // that the entry has carried along.
    ASSERT_EQ(entry.Rename("b", true), B_OK);
    EXPECT_EQ(ReadFile(dir / "b"), "A");

    BDirectory sub((dir / "sub").c_str());
    // With no name given the entry keeps its leaf "b". Its path follows each move, which is why
    // the next call can start from sub/b.
    ASSERT_EQ(entry.MoveTo(&sub), B_OK);
    EXPECT_EQ(std::string(entry.PathName()), dir / "sub/b");
    ASSERT_EQ(entry.MoveTo(&sub, "renamed"), B_OK);
    EXPECT_EQ(ListDir(dir / "sub"), std::vector<std::string>{"renamed"});
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"sub"});
}

TEST(Directory, ListsEntriesWithoutDotsAndRewinds) {
    TempDir dir;
    WriteFile(dir / "one", "1");
    WriteFile(dir / "two", "2");
    ASSERT_EQ(mkdir((dir / "three").c_str(), 0777), 0);
    BDirectory directory(dir.path().c_str());
    ASSERT_EQ(directory.InitCheck(), B_OK);

    // Reads from the current position to the end, where GetNextEntry must report B_ENTRY_NOT_FOUND
    // and no other error. The names are sorted because a file system lists them in no fixed order.
    auto readAll = [&] {
        std::vector<std::string> names;
        BEntry entry;
        status_t status;
        while ((status = directory.GetNextEntry(&entry)) == B_OK) {
            char name[B_FILE_NAME_LENGTH];
            entry.GetName(name);
            EXPECT_EQ(std::string(entry.PathName()), dir / name);
            names.push_back(name);
        }
        EXPECT_EQ(status, B_ENTRY_NOT_FOUND);
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> expected = {"one", "three", "two"};
    EXPECT_EQ(readAll(), expected);
    EXPECT_EQ(directory.CountEntries(), 3);
    // The first readAll left the directory at its end; Rewind puts it back to the first entry.
    ASSERT_EQ(directory.Rewind(), B_OK);
    EXPECT_EQ(readAll(), expected);
    // A copy reads from the beginning on its own.
    BDirectory copy(directory);
    BEntry first;
    // The original has been read to its end, so getting an entry here shows that the copy does not
    // share its position.
    EXPECT_EQ(copy.GetNextEntry(&first), B_OK);

    EXPECT_TRUE(directory.Contains("one"));
    EXPECT_TRUE(directory.Contains("three", B_DIRECTORY_NODE));
    EXPECT_FALSE(directory.Contains("one", B_DIRECTORY_NODE));
    EXPECT_TRUE(directory.Contains((dir / "two").c_str()));
    // An absolute path is accepted, as for "two" above, but it must lie in this directory; that
    // /etc exists elsewhere does not count.
    EXPECT_FALSE(directory.Contains("/etc"));
    EXPECT_FALSE(directory.Contains("missing"));
}

TEST(Directory, OpeningFailsWithTheReason) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    EXPECT_EQ(BDirectory((dir / "file").c_str()).InitCheck(), B_NOT_A_DIRECTORY);
    EXPECT_EQ(BDirectory((dir / "none").c_str()).InitCheck(), B_ENTRY_NOT_FOUND);
    // An empty name is refused as open(2) refuses it.
    EXPECT_EQ(BDirectory("").InitCheck(), B_ENTRY_NOT_FOUND);
}

TEST(Directory, CreatesFilesAndDirectories) {
    TempDir dir;
    BDirectory directory(dir.path().c_str());
    BFile file;
    ASSERT_EQ(directory.CreateFile("new", &file, true), B_OK);
    ASSERT_EQ(file.Write("abc", 3), 3);
    // The refused call must not have emptied the file, so "abc" is still there. A null pointer is
    // passed where the opened file is not wanted.
    EXPECT_EQ(directory.CreateFile("new", nullptr, true), B_FILE_EXISTS);
    EXPECT_EQ(ReadFile(dir / "new"), "abc");
    // Without failIfExists an existing file is emptied.
    ASSERT_EQ(directory.CreateFile("new", nullptr, false), B_OK);
    EXPECT_EQ(ReadFile(dir / "new"), "");

    BDirectory sub;
    ASSERT_EQ(directory.CreateDirectory("sub", &sub), B_OK);
    // CreateDirectory also sets sub to the new directory, ready for use without another lookup.
    EXPECT_EQ(std::string(sub.PathName()), dir / "sub");
    EXPECT_EQ(directory.CreateDirectory("sub", nullptr), B_FILE_EXISTS);
    BEntry entry;
    ASSERT_EQ(sub.GetEntry(&entry), B_OK);
    EXPECT_TRUE(entry.IsDirectory());
}

TEST(Directory, CreateDirectoryMakesMissingParents) {
    TempDir dir;
    ASSERT_EQ(create_directory((dir / "a/b/c").c_str(), 0777), B_OK);
    EXPECT_TRUE(BEntry((dir / "a/b/c").c_str()).IsDirectory());
    // A directory that is already there is a success, unlike with CreateDirectory above.
    EXPECT_EQ(create_directory((dir / "a/b").c_str(), 0777), B_OK);
    WriteFile(dir / "file", "x");
    // The error depends on where the file stands in the way: as the last part of the path it
    // exists already, further up it cannot hold a folder.
    EXPECT_EQ(create_directory((dir / "file").c_str(), 0777), B_FILE_EXISTS);
    EXPECT_EQ(create_directory((dir / "file/below").c_str(), 0777), B_NOT_A_DIRECTORY);
}

TEST(Path, AbsoluteLeafAppendParent) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
    ASSERT_EQ(symlink("sub", (dir / "alias").c_str()), 0);

    BPath path(dir.path().c_str(), "sub//x/");
    ASSERT_EQ(path.InitCheck(), B_OK);
    // The doubled and the trailing slash are removed without looking at the disk; "x" does not
    // exist.
    EXPECT_EQ(std::string(path.Path()), dir / "sub/x");
    EXPECT_STREQ(path.Leaf(), "x");
    BPath parent;
    ASSERT_EQ(path.GetParent(&parent), B_OK);
    EXPECT_EQ(std::string(parent.Path()), dir / "sub");
    // Append changes the object itself, and the parts it adds need not exist.
    ASSERT_EQ(parent.Append("y/z"), B_OK);
    EXPECT_EQ(std::string(parent.Path()), dir / "sub/y/z");

    // Normalising resolves "..", "." and links; the parent must exist.
    BPath normal((dir / "alias/./../sub/../alias/file").c_str(), nullptr, true);
    ASSERT_EQ(normal.InitCheck(), B_OK);
    // Step by step: alias leads to sub, "." stays there, ".." goes up to dir, "sub/.." comes back
    // to dir, and alias leads to sub again. Only "file" itself may be missing.
    EXPECT_EQ(std::string(normal.Path()), dir / "sub/file");
    EXPECT_EQ(BPath((dir / "none/file").c_str(), nullptr, true).InitCheck(), B_ENTRY_NOT_FOUND);

    // Relative paths are taken against the working directory.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    BPath relative("sub");
    // The working directory counts when the path is constructed, so changing it afterwards has no
    // effect on the result.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(std::string(relative.Path()), dir / "sub");

    BPath root("/");
    EXPECT_STREQ(root.Leaf(), "");
    // The root has an empty leaf and no parent, so a loop that climbs with GetParent ends here
    // with an error.
    EXPECT_EQ(root.GetParent(&parent), B_ENTRY_NOT_FOUND);
    // The second argument must be relative to the first; an absolute one is refused and does not
    // replace it.
    EXPECT_EQ(BPath(dir.path().c_str(), "/abs").InitCheck(), B_BAD_VALUE);
    BPath unset;
    EXPECT_EQ(unset.Path(), nullptr);
    EXPECT_EQ(unset.InitCheck(), B_NO_INIT);
    // Equality looks at the joined path, not at how it was put together.
    EXPECT_EQ(BPath("/a/b"), BPath("/a", "b"));
}

} // namespace
