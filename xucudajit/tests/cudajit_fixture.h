/*
 * cudajit_fixture.h - a kernel with xucudajit loaded, a capture journal in
 * a sink, and helpers to read what the compile did.
 */
#ifndef CUDAJIT_FIXTURE_H
#define CUDAJIT_FIXTURE_H

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xucudajit.h"
#include "xutest.h"

namespace cudajit_test {

/* What the sink's text receiver was handed. */
struct Receiver {
    // Six null pointer-sized entries come before receive, which puts it at offset 48 with 8-byte
    // pointers. The sink gets the address of the whole object, so the order of these members is
    // part of the layout.
    void *slots[6] = {};
    xuimcReceiveText receive = &Receiver::take;
    std::vector<std::string> texts;

    // self is the Receiver whose address the sink holds. The n bytes are copied, so the text needs
    // no terminator and may go away after the call.
    static void take(void *self, const char *text, size_t n)
    {
        static_cast<Receiver *>(self)->texts.emplace_back(text, n);
    }
};

struct Message {
    int severity;
    XUStatus id;
    std::string text;
};

class CudajitTest : public xutest::ExtensionTest {
protected:
    CudajitTest() : ExtensionTest(u"xucudajit") {}

    void SetUp() override
    {
        // The base goes first because ext and h are used right after it.
        ExtensionTest::SetUp();
        inst = static_cast<CudajitInstance *>(ext);
        journal = xuKernelCaptureJournal(h);
        sink.journal = journal;
        sink.textReceiver = &receiver;
    }
    void TearDown() override
    {
        // comp stays null in a test that creates no compiler. It is destroyed before the base
        // teardown, while the kernel it was made with is still up.
        if (comp != nullptr)
            comp->xuimcDestroy(comp);
        ExtensionTest::TearDown();
    }

    void setOption(const char16_t *name, const std::string &value)
    {
        // Each byte is widened to one unit, which suits ASCII values only. The name's length is
        // passed in units but the value's in bytes: "/bin/true" has 9 units and goes in as 18. A
        // failed ASSERT_EQ leaves only this helper, and the calling test runs on.
        std::u16string n(name), v(value.begin(), value.end());
        ASSERT_EQ(h->xuOptionSet(h, n.data(), n.size(), XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT,
                                 v.data(), v.size() * 2, 0, 0),
                  XU_OK);
    }
    /* Both installation options set: creation tests no file. */
    void useNvcc(const std::string &path)
    {
        setOption(u"CUDA.NVCC", path);
        setOption(u"CUDA.LIBCUDART", "/nowhere/libcudart.so");
    }
    xuimcCompiler *create(int32_t kind = 0)
    {
        // comp holds just the latest compiler, the one TearDown destroys; a test that calls this
        // twice must destroy the first itself.
        comp = inst->xuimcCreateCompiler(inst, &sink, kind);
        return comp;
    }

    /* The fake nvcc's controls, all cleared first. */
    static void fakeNvcc(const char *output, const char *exitCode, const std::string &library,
                         const std::string &log = "")
    {
        // An empty value unsets the variable, so nothing from an earlier call lingers. The
        // environment belongs to the process and keeps these values until the next call.
        auto set = [](const char *name, const std::string &v) {
            if (v.empty())
                ::unsetenv(name);
            else
                ::setenv(name, v.c_str(), 1);
        };
        set("FAKE_NVCC_OUTPUT", output != nullptr ? output : "");
        set("FAKE_NVCC_EXIT", exitCode != nullptr ? exitCode : "");
        set("FAKE_NVCC_LIBRARY", library);
        set("FAKE_NVCC_LOG", log);
    }

    /* The whole source a compile writes, as DUMP hands it to the text
     * receiver (the fake nvcc then fails, which empties the code). */
    std::string dumpedSource()
    {
        // The exit code stays "1" afterwards, so call fakeNvcc again before a compile that should
        // succeed.
        fakeNvcc(nullptr, "1", "");
        comp->xuimcSetOption(comp, '1', 1);
        // Clearing first makes front() the first text of this compile and not of an earlier one.
        receiver.texts.clear();
        EXPECT_EQ(comp->xuimcCompile(comp, &sink, "dump"), nullptr);
        comp->xuimcSetOption(comp, '1', 0);
        return receiver.texts.empty() ? std::string() : receiver.texts.front();
    }

    // Rebuilt from the journal at each call, in capture order; the copies stay valid whatever the
    // journal does later.
    std::vector<Message> messages() const
    {
        std::vector<Message> out;
        for (size_t i = 0; i < xuKernelCapturedCount(journal); ++i) {
            const XUCapturedMessage *m = xuKernelCaptured(journal, i);
            out.push_back({m->severity, m->id, xutest::narrow(m->text, m->units)});
        }
        return out;
    }
    // Searches everything captured so far, so a match may stem from an earlier step of the test.
    bool reported(XUStatus id) const
    {
        for (const Message &m : messages())
            if (m.id == id)
                return true;
        return false;
    }
    // Only messages with id 0 count; one of the same severity that carries a status code is left
    // out.
    std::vector<std::string> textsAt(int severity) const
    {
        std::vector<std::string> out;
        for (const Message &m : messages())
            if (m.severity == severity && m.id == 0)
                out.push_back(m.text);
        return out;
    }

    CudajitInstance *inst = nullptr;
    xuimcCompiler *comp = nullptr;
    XUJnlh journal = nullptr;
    Receiver receiver;
    xuimcMessageSink sink{};
};

inline std::string narrowPath(const XUChar *p)
{
    std::u16string s(p);
    return xutest::narrow(s);
}

// lstat does not follow links, so a dangling symbolic link still counts as existing.
inline bool exists(const std::string &path)
{
    struct stat sb;
    return ::lstat(path.c_str(), &sb) == 0;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* Destroys a stream compiled with SAVETEMPS: its folder stays with the
 * work file and the library in it; the test then removes it. */
inline void destroyKeepingFiles(xuimcCodeStream *s)
{
    // The paths are copied now because the stream's own strings must not be read once it is
    // destroyed.
    std::string dir = narrowPath(s->tempDir);
    std::string cu = narrowPath(s->cuPath);
    std::string so = narrowPath(s->dllPath);
    EXPECT_EQ(s->xuimcCodeStreamDestroy(s), XU_OK);
    EXPECT_TRUE(exists(cu));
    EXPECT_TRUE(exists(so));
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// A last line without a newline is still returned, and a missing file gives an empty list.
inline std::vector<std::string> readLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace cudajit_test

#endif
