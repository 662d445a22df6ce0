/*
 * piece_test.cc - text files of the loaded "xuioe" read in converted
 * pieces (UTF-8 as it is, or XUChar units) and the existence test of
 * ioeFileInfo.
 */
#include <fstream>
#include <string>

#include <unistd.h>

#include "xuioe.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;

class IoePieceTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ext = h->xuExtensionLoad(h, u"xuioe", 5, nullptr);
        ASSERT_NE(ext, nullptr);
        file = "/tmp/xuioe_piece_" + std::to_string(getpid()) + ".txt";
        wpath = xutest::wide(file);
    }
    void TearDown() override
    {
        unlink(file.c_str());
        if (ext != nullptr)
            xuObjectDestroy(ext);
        KernelTest::TearDown();
    }

    /* Reads the file in pieces of room bytes: the bytes and the statuses. */
    std::string readAll(uint32_t encoding, size_t room, std::string *statuses)
    {
        XUIoeOpenBlock block;
        ioeOpenBlockInit(&block, IOE_ACCESS_READ, 8096);
        block.encoding = encoding;
        XUStatus st = XU_FAILED;
        XUIoeFile *f = ioeOpen(ext, wpath.data(), wpath.size(), &block, 0, nullptr, "piece", &st,
                               nullptr);
        EXPECT_NE(f, nullptr);
        if (f == nullptr)
            return "";
        std::string out, buffer(room, '\0');
        for (int guard = 0; guard < 100000; ++guard) {
            void *b = buffer.data();
            size_t count = room;
            st = ioeRead(f, &b, &count, 0, 0, nullptr);
            out.append(buffer.data(), count);
            *statuses += st == IOE_PARTIAL ? "P" : st == IOE_EOF ? "E" : "?";
            if (st != IOE_PARTIAL)
                break;
        }
        ioeClose(f);
        return out;
    }

    XUExtensionh ext = nullptr;
    std::string file;
    std::u16string wpath;
};

TEST_F(IoePieceTest, PiecesNeverSplitACharacterAndEndWithEndOfFile)
{
    const std::string text = "ab\xF0\x9F\x98\x80\xC3\xA9z";
    std::ofstream(file, std::ios::binary) << text;
    std::string statuses;
    EXPECT_EQ(readAll(20, 3, &statuses), text);
    EXPECT_EQ(statuses, "PPE"); /* nine bytes */

    /* XUChar pieces of 4 bytes: "ab", the surrogate pair, then the rest. */
    statuses.clear();
    std::string wide = readAll(25, 4, &statuses);
    std::u16string expected = xutest::wide(text);
    ASSERT_EQ(wide.size(), expected.size() * 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(wide.data()), expected.size()),
              expected);
    EXPECT_EQ(statuses, "PPE");

    /* Bytes that are no UTF-8 read as U+FFFD; a room too small for one
     * character is refused. */
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "a\xFF" << "\xF0\x9F";
    statuses.clear();
    wide = readAll(25, 64, &statuses);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(wide.data()), wide.size() / 2),
              u"a\uFFFD\uFFFD\uFFFD");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "\xF0\x9F\x98\x80";
    statuses.clear();
    EXPECT_EQ(readAll(25, 2, &statuses), "");
    EXPECT_EQ(statuses, "?");
    std::ofstream(file, std::ios::binary | std::ios::trunc);
    statuses.clear();
    EXPECT_EQ(readAll(20, 16, &statuses), "");
    EXPECT_EQ(statuses, "E");
}

TEST_F(IoePieceTest, FileInfoAnswersExistence)
{
    std::ofstream(file, std::ios::binary) << "12345";
    XUIoeFileInfo info{};
    info.flags = 1;
    ASSERT_EQ(ioeFileInfo(ext, wpath.data(), wpath.size(), &info), XU_OK);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.isDirectory, 0u);
    EXPECT_EQ(ioeFileInfo(ext, u"/tmp", 4, &info), XU_OK);
    EXPECT_EQ(info.isDirectory, 1u);
    unlink(file.c_str());
    EXPECT_EQ(ioeFileInfo(ext, wpath.data(), wpath.size(), &info), IOE_NOTFOUND);
}

} // namespace
