/*
 * ioe_test.cc - the loaded "xuioe" file engine on a temporary directory:
 * file round trips in every access mode, end of file, positions, path
 * attributes, listings, directory creation and deletion that never leaves
 * the tree through a symbolic link.
 */
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "xuioe.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;

// These tests drive the file engine through its public ioe calls and check the outcome on the real
// file system with stat, lstat and symlink. The fixture loads the extension and asks it for a
// temporary root directory, builds test paths below that root, and removes the tree recursively at
// the end, so cleaning up also exercises deletion. Helpers wrap open, write, read, attribute
// lookup and listing with their own expectations, which leaves the test bodies to compare contents
// and statuses. Paths pass between UTF-16 and char by plain unit copy, which holds for the ASCII
// names used here.
std::string narrow(const std::u16string &s) { return std::string(s.begin(), s.end()); }

// TearDown runs even when SetUp stops at a failed ASSERT, so ext and root keep their empty
// defaults until their step has succeeded, and TearDown tests both.
class IoeTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ext = h->xuExtensionLoad(h, u"xuioe", 5, nullptr);
        ASSERT_NE(ext, nullptr);
        // The root comes from the engine's own temporary name call, with a NULL directory so that
        // the engine picks the base directory itself.
        XUIoeTempRequest request{u"ioetest", 7, IOE_TEMP_DIRECTORY};
        XUChar *name = nullptr;
        size_t units = 0;
        ASSERT_EQ(ioeTempName(ext, nullptr, 0, &request, &name, &units), XU_OK);
        // The name is copied into root before it is released, because the engine's buffer is gone
        // after ioeReleaseName.
        root = std::u16string(name, units);
        ioeReleaseName(ext, name);
    }
    void TearDown() override
    {
        if (ext != nullptr) {
            if (!root.empty()) {
                // The root is deleted while ext still exists, since the deletion goes through the
                // engine. The flag 1 asks for the recursive form; with 0 a root that still holds
                // files would answer IOE_NOTEMPTY.
                EXPECT_EQ(ioeDelete(ext, root.data(), root.size(), 1), XU_OK);
            }
            xuObjectDestroy(ext);
        }
        KernelTest::TearDown();
    }

    std::u16string path(const std::u16string &rel) const { return root + u"/" + rel; }

    // Hands back whatever ioeOpen gives, NULL included, so the refusal tests can check both the
    // missing handle and the status. A handle that is not NULL must be closed by the caller.
    XUIoeFile *open(const std::u16string &p, uint32_t access, XUStatus *status)
    {
        XUIoeOpenBlock block;
        ioeOpenBlockInit(&block, access, 4096);
        return ioeOpen(ext, p.data(), p.size(), &block, 0, nullptr, "test file", status, nullptr);
    }

    void writeFile(const std::u16string &p, const std::string &bytes,
                   uint32_t access = IOE_ACCESS_WRITE)
    {
        XUStatus status = XU_FAILED;
        XUIoeFile *f = open(p, access, &status);
        // A failed ASSERT here returns from the helper alone; the calling test goes on and fails
        // again when it looks at the content.
        ASSERT_NE(f, nullptr) << std::hex << status;
        EXPECT_EQ(ioeWrite(f, bytes.data(), bytes.size(), 0, 0, nullptr), XU_OK);
        EXPECT_EQ(ioeClose(f), XU_OK);
    }

    /* The whole content, read in pieces of the given size. */
    std::string readFile(const std::u16string &p, size_t piece = 4096)
    {
        XUStatus status = XU_FAILED;
        XUIoeFile *f = open(p, IOE_ACCESS_READ, &status);
        // The marker text makes the caller's comparison fail with a readable reason.
        if (f == nullptr)
            return "<open failed>";
        std::string all;
        std::vector<char> buffer(piece);
        for (;;) {
            void *at = buffer.data();
            // The engine overwrites count with the bytes it delivered, so it is set back to the
            // full piece before each read.
            size_t count = piece;
            status = ioeRead(f, &at, &count, 0, 0, nullptr);
            // Bytes are taken before the status is looked at, because the read that reports the
            // end can carry the last ones. With pieces of 3, "hello world" arrives as 3, 3, 3 and
            // then 2 bytes together with IOE_EOF.
            all.append(buffer.data(), count);
            if (status != XU_OK)
                break;
        }
        EXPECT_EQ(status, IOE_EOF);
        ioeClose(f);
        return all;
    }

    XUIoeAttributeSet *attributes(const std::u16string &p, XUStatus *status)
    {
        return ioePathAttributes(ext, nullptr, p.data(), p.size(), status, 0);
    }
    uint64_t attribute(XUIoeAttributeSet *set, const std::u16string &name)
    {
        // The lookup takes its length in bytes, hence two per UTF-16 unit.
        XUIoeAttribute *a = ioeFindAttribute(ext, set, name.data(), name.size() * 2);
        EXPECT_NE(a, nullptr) << narrow(name);
        // The fallback avoids reading through NULL after the failed expectation above. The value
        // is read as an integer, so this helper suits ISDIR and FILESIZE but not the two times,
        // which are stored as doubles.
        return a != nullptr ? a->value->value.u : ~0ull;
    }

    // A copy of the fields a test compares, so results stay usable after the listing that owned
    // them is released. The defaulted comparison lets a whole entry be checked in one EXPECT_EQ.
    struct Listed {
        std::string name;
        uint64_t size;
        uint32_t kind;
        bool operator==(const Listed &) const = default;
    };
    std::vector<Listed> list(const std::u16string &p, XUStatus *status)
    {
        // Starts at a value no test expects, so a call that left the count alone would show up
        // both on failure, where 0 is required, and on success.
        uint64_t count = 99;
        XUIoeListing *listing = ioeListDirectory(ext, p.data(), p.size(), &count, status);
        std::vector<Listed> out;
        if (listing == nullptr) {
            EXPECT_EQ(count, 0u);
            return out;
        }
        while (XUIoeEntry *e = ioeNextEntry(ext, listing)) {
            const XUIoeEntryRecord *r = e->record;
            // The name is built from its pointer and unit count and copied before the entry is
            // released.
            out.push_back({narrow(std::u16string(r->name, r->nameUnits)), r->size, r->kind});
            EXPECT_GT(r->modTime, 315619200.0) << "datetime counts from 1960";
            ioeReleaseEntry(ext, listing, e);
        }
        EXPECT_EQ(count, out.size()) << "the count comes before the entries";
        ioeReleaseListing(ext, listing);
        return out;
    }

    bool exists(const std::u16string &p)
    {
        // lstat looks at the path itself, so a symbolic link counts as existing even when its
        // target does not.
        struct stat st;
        return ::lstat(narrow(p).c_str(), &st) == 0;
    }

    XUExtensionh ext = nullptr;
    std::u16string root;
};

TEST_F(IoeTest, AccessModesWriteReadAppendAndKeep)
{
    // The steps below share one file and build on each other's content, so their order matters.
    std::u16string f = path(u"a.txt");
    writeFile(f, "hello world");
    EXPECT_EQ(readFile(f), "hello world");
    EXPECT_EQ(readFile(f, 3), "hello world") << "small pieces end with the end-of-file status";

    writeFile(f, "!", IOE_ACCESS_APPEND);
    EXPECT_EQ(readFile(f), "hello world!");

    // Read-write opens at offset 0 without emptying the file, so one byte replaces the "h" and the
    // other eleven stay.
    writeFile(f, "J", IOE_ACCESS_READWRITE);
    EXPECT_EQ(readFile(f), "Jello world!") << "read-write keeps the rest";

    writeFile(f, "new");
    EXPECT_EQ(readFile(f), "new") << "write empties the file";

    std::u16string empty = path(u"empty");
    writeFile(empty, "");
    EXPECT_EQ(readFile(empty), "");
}

/* A new file only: never one that exists, nor through a link. */
TEST_F(IoeTest, CreateNewRefusesAnExistingPathOrLink)
{
    std::u16string f = path(u"new.cu");
    writeFile(f, "made", IOE_ACCESS_CREATENEW);
    EXPECT_EQ(readFile(f), "made");
    struct stat st;
    ASSERT_EQ(::stat(narrow(f).c_str(), &st), 0);
    // The mode has no group or other bits, unlike the 0666 that the engine passes for its other
    // access modes.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    XUStatus status = XU_OK;
    EXPECT_EQ(open(f, IOE_ACCESS_CREATENEW, &status), nullptr);
    EXPECT_EQ(status, IOE_EXISTS);
    EXPECT_EQ(readFile(f), "made");

    // The target does not exist, so an open that followed the link would create it. The last check
    // of this test proves that this did not happen.
    std::u16string target = path(u"target");
    std::u16string link = path(u"link.cu");
    ASSERT_EQ(::symlink(narrow(target).c_str(), narrow(link).c_str()), 0);
    EXPECT_EQ(open(link, IOE_ACCESS_CREATENEW, &status), nullptr);
    EXPECT_EQ(status, IOE_EXISTS);
    EXPECT_FALSE(exists(target));
}

TEST_F(IoeTest, EndOfFileDeliversTheLastBytesAndPositionsMove)
{
    std::u16string f = path(u"p.bin");
    writeFile(f, "0123456789");
    XUStatus status = XU_FAILED;
    XUIoeFile *file = open(f, IOE_ACCESS_READ, &status);
    ASSERT_NE(file, nullptr);
    char buffer[16] = {};
    void *at = buffer;

    ASSERT_EQ(ioeSetPosition(file, 6), XU_OK);
    // Four bytes remain after offset 6 and eight are asked for: the read hands over "6789" and
    // reports the end in the same call.
    size_t count = 8;
    EXPECT_EQ(ioeRead(file, &at, &count, 0, 0, nullptr), IOE_EOF);
    EXPECT_EQ(std::string(buffer, count), "6789");
    // Now the position is at the end, so the same request gives the end status with no bytes.
    count = 8;
    EXPECT_EQ(ioeRead(file, &at, &count, 0, 0, nullptr), IOE_EOF);
    EXPECT_EQ(count, 0u);

    uint64_t token = 0, offset = 0;
    ASSERT_EQ(ioeOffsetToPosition(file, 2, &token), XU_OK);
    ASSERT_EQ(ioeSetPosition(file, token), XU_OK);
    // Three bytes from offset 2 can be served in full, so the status is XU_OK although the file
    // was at its end before. The position afterwards is 2 + 3 = 5.
    count = 3;
    EXPECT_EQ(ioeRead(file, &at, &count, 0, 0, nullptr), XU_OK);
    EXPECT_EQ(std::string(buffer, count), "234");
    ASSERT_EQ(ioeGetPosition(file, &token), XU_OK);
    ASSERT_EQ(ioePositionToOffset(file, token, &offset), XU_OK);
    EXPECT_EQ(offset, 5u);

    // The buffer pointer itself is given, but what it points to is NULL, which is a separate check
    // in the read.
    void *none = nullptr;
    count = 1;
    EXPECT_EQ(ioeRead(file, &none, &count, 0, 0, nullptr), XU_ARGERROR);
    EXPECT_EQ(ioeWrite(file, "x", 1, 0, 0, nullptr), IOE_IOERROR) << "opened for reading";
    EXPECT_EQ(ioeClose(file), XU_OK);
}

TEST_F(IoeTest, OpenRefusals)
{
    XUStatus status = XU_OK;
    EXPECT_EQ(open(path(u"missing"), IOE_ACCESS_READ, &status), nullptr);
    EXPECT_EQ(status, IOE_NOTFOUND);
    // Opening for writing creates the file but not the directories above it.
    EXPECT_EQ(open(path(u"no/such/dir"), IOE_ACCESS_WRITE, &status), nullptr);
    EXPECT_EQ(status, IOE_NOTFOUND);
    EXPECT_EQ(open(root, IOE_ACCESS_READ, &status), nullptr) << "a directory is no file";
    EXPECT_EQ(status, IOE_EXISTS);
    // 7 matches none of the access modes, so the open is refused before the file system is
    // touched.
    EXPECT_EQ(open(path(u"x"), 7, &status), nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
    // Passed on as a C string, this path would end at the NUL and name the file "a"; the check
    // below makes sure no such file was made.
    std::u16string withNul = path(u"a") + u'\0' + u"b";
    EXPECT_EQ(open(withNul, IOE_ACCESS_WRITE, &status), nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
    EXPECT_FALSE(exists(path(u"a")));

    XUIoeOpenBlock block;
    ioeOpenBlockInit(&block, IOE_ACCESS_WRITE, 4096);
    // Changing one letter of the engine name is enough, since the whole padded name is compared.
    block.engine[0] = u'T';
    std::u16string p = path(u"t");
    EXPECT_EQ(ioeOpen(ext, p.data(), p.size(), &block, 0, nullptr, "t", &status, nullptr),
              nullptr);
    EXPECT_EQ(status, XU_NOTSUPPORTED);
}

TEST_F(IoeTest, PathAttributes)
{
    writeFile(path(u"f"), "12345");
    // path() is called twice, giving two temporaries with equal content; both live until the end
    // of the full expression, so pointer and size stay valid for the call.
    ASSERT_EQ(ioeCreateDirectory(ext, path(u"d").data(), path(u"d").size()), XU_OK);
    XUStatus status = XU_FAILED;

    XUIoeAttributeSet *set = attributes(path(u"f"), &status);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(status, XU_OK);
    EXPECT_EQ(attribute(set, u"ISDIR") & 1, 0u);
    EXPECT_EQ(attribute(set, u"FILESIZE"), 5u);
    // 14 and 20 are the byte lengths of the 7 and 10 unit names.
    XUIoeAttribute *mod = ioeFindAttribute(ext, set, u"MODTIME", 14);
    XUIoeAttribute *created = ioeFindAttribute(ext, set, u"CREATETIME", 20);
    ASSERT_NE(mod, nullptr);
    ASSERT_NE(created, nullptr);
    // The current POSIX time is moved to the 1960 epoch before comparing; the tolerance of 120
    // seconds leaves room for a slow run.
    double now = static_cast<double>(::time(nullptr)) + 315619200.0;
    EXPECT_NEAR(mod->value->value.d, now, 120.0);
    EXPECT_NEAR(created->value->value.d, now, 120.0);
    // OWNER is as long as ISDIR, so the length alone cannot rule it out and the characters have to
    // be compared.
    EXPECT_EQ(ioeFindAttribute(ext, set, u"OWNER", 10), nullptr);
    EXPECT_EQ(ioeFindAttribute(ext, set, u"ISDIR", 5), nullptr) << "length is in bytes";
    EXPECT_EQ(ioeReleaseAttributes(ext, set), XU_OK);

    set = attributes(path(u"d"), &status);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(attribute(set, u"ISDIR") & 1, 1u);
    ioeReleaseAttributes(ext, set);

    EXPECT_EQ(attributes(path(u"gone"), &status), nullptr);
    EXPECT_EQ(status, IOE_NOTFOUND);
}

TEST_F(IoeTest, ListingIsSortedWithKindsAndSizes)
{
    // Written in reverse order, so the expected order below has to come from sorting rather than
    // from creation.
    writeFile(path(u"b.txt"), "bb");
    writeFile(path(u"a.txt"), "a");
    ASSERT_EQ(ioeCreateDirectory(ext, path(u"sub/deeper").data(), path(u"sub/deeper").size()),
              XU_OK)
        << "missing parents are made";
    // The link leads to a directory, which tells a listing that follows links from one that
    // describes the link itself.
    ASSERT_EQ(::symlink("/", narrow(path(u"link")).c_str()), 0);
    XUStatus status = XU_FAILED;
    std::vector<Listed> got = list(root, &status);
    EXPECT_EQ(status, XU_OK);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], (Listed{"a.txt", 1, 0}));
    EXPECT_EQ(got[1], (Listed{"b.txt", 2, 0}));
    EXPECT_EQ(got[2].name, "link");
    EXPECT_EQ(got[2].kind, 0u) << "a link to a directory is no directory";
    EXPECT_EQ(got[3].name, "sub");
    EXPECT_EQ(got[3].kind, 1u);
    // A trailing slash on the directory must not change what is listed.
    EXPECT_EQ(list(root + u"/", &status).size(), 4u);

    // An empty directory and a missing one both give an empty vector; the status tells them apart.
    EXPECT_TRUE(list(path(u"sub/deeper"), &status).empty());
    EXPECT_EQ(status, XU_OK);
    list(path(u"nothing"), &status);
    EXPECT_EQ(status, IOE_NOTFOUND);
    list(path(u"a.txt"), &status);
    EXPECT_EQ(status, IOE_NOTFOUND) << "a file is no directory";
}

TEST_F(IoeTest, CreateDirectoryAnswersWhetherItNowExists)
{
    // The trailing slash is part of the case: it must not be taken for one more, nameless level.
    std::u16string d = path(u"x/y/");
    EXPECT_EQ(ioeCreateDirectory(ext, d.data(), d.size()), XU_OK);
    EXPECT_EQ(ioeCreateDirectory(ext, d.data(), d.size()), XU_OK) << "already there";
    writeFile(path(u"file"), "z");
    // The parent exists but is a regular file, so nothing can be created below it.
    std::u16string blocked = path(u"file/sub");
    EXPECT_NE(ioeCreateDirectory(ext, blocked.data(), blocked.size()), XU_OK);
    std::u16string same = path(u"file");
    EXPECT_EQ(ioeCreateDirectory(ext, same.data(), same.size()), IOE_EXISTS);
}

TEST_F(IoeTest, DeleteNeverFollowsALinkOutOfTheTree)
{
    /* A directory outside the tree that a link inside points to. */
    XUIoeTempRequest request{u"outside", 7, IOE_TEMP_DIRECTORY};
    XUChar *name = nullptr;
    size_t units = 0;
    ASSERT_EQ(ioeTempName(ext, nullptr, 0, &request, &name, &units), XU_OK);
    std::u16string outside(name, units);
    ioeReleaseName(ext, name);
    // This file stands for data that must survive the recursive deletion of the tree.
    writeFile(outside + u"/precious", "keep");

    std::u16string tree = path(u"tree");
    // The length is that of the tree path plus the four units of "/a/b".
    ASSERT_EQ(ioeCreateDirectory(ext, (tree + u"/a/b").data(), tree.size() + 4), XU_OK);
    writeFile(tree + u"/a/b/leaf", "1");
    writeFile(tree + u"/top", "2");
    // One link leads to a directory and the other to a file, so the walk meets both kinds inside
    // the tree.
    ASSERT_EQ(::symlink(narrow(outside).c_str(), narrow(tree + u"/a/escape").c_str()), 0);
    ASSERT_EQ(::symlink(narrow(outside + u"/precious").c_str(),
                        narrow(tree + u"/filelink").c_str()),
              0);

    // Without the recursive flag a filled directory is refused and its content stays, as the next
    // check shows.
    EXPECT_EQ(ioeDelete(ext, tree.data(), tree.size(), 0), IOE_NOTEMPTY);
    EXPECT_TRUE(exists(tree + u"/top"));
    EXPECT_EQ(ioeDelete(ext, tree.data(), tree.size(), 1), XU_OK);
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(outside + u"/precious"));

    /* A link given as the path itself goes, its target stays. */
    ASSERT_EQ(::symlink(narrow(outside).c_str(), narrow(path(u"l")).c_str()), 0);
    EXPECT_EQ(ioeDelete(ext, path(u"l").data(), path(u"l").size(), 1), XU_OK);
    EXPECT_FALSE(exists(path(u"l")));
    EXPECT_TRUE(exists(outside + u"/precious"));

    // outside lies beside the fixture's root, not below it, so it is removed here, which also
    // covers deleting a plain file, a missing path and an empty directory.
    std::u16string file = outside + u"/precious";
    EXPECT_EQ(ioeDelete(ext, file.data(), file.size(), 0), XU_OK);
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(ioeDelete(ext, file.data(), file.size(), 0), IOE_NOTFOUND);
    EXPECT_EQ(ioeDelete(ext, outside.data(), outside.size(), 0), XU_OK) << "empty directory";
    EXPECT_FALSE(exists(outside));
}

TEST_F(IoeTest, TemporaryNamesAreUniqueAndMade)
{
    std::vector<std::u16string> made;
    // Two files with the same prefix are requested so that their names can be compared for
    // uniqueness.
    for (int kind : {IOE_TEMP_FILE, IOE_TEMP_FILE, IOE_TEMP_DIRECTORY}) {
        XUIoeTempRequest request{u"t_", 2, kind};
        XUChar *name = nullptr;
        size_t units = 0;
        ASSERT_EQ(ioeTempName(ext, root.data(), root.size(), &request, &name, &units), XU_OK);
        std::u16string n(name, units);
        ioeReleaseName(ext, name);
        // rfind with position 0 can match at the start alone, so this checks that the name begins
        // with the directory and the prefix.
        EXPECT_EQ(n.rfind(root + u"/t_", 0), 0u) << narrow(n);
        struct stat st;
        // stat succeeds because the call creates the object and does not merely propose a name.
        ASSERT_EQ(::stat(narrow(n).c_str(), &st), 0);
        EXPECT_EQ(S_ISDIR(st.st_mode), kind == IOE_TEMP_DIRECTORY);
        made.push_back(n);
    }
    EXPECT_NE(made[0], made[1]);

    // A slash in the prefix could lead the name out of the given directory, so it is refused like
    // the unknown kind below.
    XUIoeTempRequest escaping{u"../x", 4, IOE_TEMP_FILE};
    XUIoeTempRequest badKind{u"t", 1, 3};
    XUChar *name = nullptr;
    size_t units = 0;
    EXPECT_EQ(ioeTempName(ext, root.data(), root.size(), &escaping, &name, &units), XU_ARGERROR);
    EXPECT_EQ(ioeTempName(ext, root.data(), root.size(), &badKind, &name, &units), XU_ARGERROR);
    EXPECT_EQ(name, nullptr);
}

} // namespace
