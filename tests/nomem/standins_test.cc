/*
 * standins_test.cc - the kernel and the outside-extension stand-ins, loaded
 * as a host loads them, with the standard library's allocations failing one
 * after the other: each slot answers XU_NOMEM (NULL and XU_NOMEM in its
 * status argument for the slots that hand out an object), keeps nothing it
 * made and changes nothing; the run without a refused allocation succeeds.
 */
#include "temp_dir.h"
#include "xucident.h"
#include "xueeam.h"
#include "xuetz.h"
#include "xuexml.h"
#include "xuioe.h"
#include "xunomem.h"
#include "xutest.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using xutest::eachAllocationFails;

// Calls the kernel and its loaded extensions directly while allocations are refused one at a time,
// covering options, loading, zones, encryption, XML, files, credentials and transcoding. The
// fixture publishes the kernel handle in a global for the length of a test and remembers what
// load() returned, so that TearDown can destroy the extensions before the kernel. Within a test,
// each attempt writes its status and outputs to shared locals; the second callback checks them
// after a refusal, and the code after eachAllocationFails checks the complete run. Objects made
// from an extension have to be released in the test body, before TearDown.
class NoMemStandInTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        xutest::KernelTest::SetUp();
        xuKernel = h;
    }
    void TearDown() override
    {
        for (XUExtensionh ext : loaded_)
            xuObjectDestroy(ext);
        xuKernel = nullptr;
        xutest::KernelTest::TearDown();
    }
    XUExtensionh load(const std::u16string &name)
    {
        XUExtensionh ext = xuExtensionLoad(h, name.data(), name.size(), nullptr);
        EXPECT_NE(ext, nullptr) << xutest::narrow(name);
        // Only successful loads are remembered, so TearDown never destroys a null handle. A
        // failure is merely recorded here, which is why the tests assert on the returned pointer
        // themselves.
        if (ext != nullptr)
            loaded_.push_back(ext);
        return ext;
    }

private:
    std::vector<XUExtensionh> loaded_;
};

TEST_F(NoMemStandInTest, KernelOptions)
{
    // Name and value are too long for a string's inline storage, so keeping them needs heap blocks
    // that can be refused.
    const std::u16string name = u"nomem.an.option.with.a.long.name";
    const std::u16string value = u"a value long enough to need a block of its own";
    XUStatus status = XU_OK;
    long failures = eachAllocationFails(
        [&] {
            // The name's length is given in units but the value's in bytes, hence the
            // multiplication.
            status = xuOptionSet(h, name.data(), name.size(), XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT,
                                 value.data(), value.size() * sizeof(XUChar), 0, 0);
        },
        [&](long) {
            EXPECT_EQ(status, XU_NOMEM);
            // A refused set must not register the name without its value; each attempt uses the
            // same name, so leftovers would carry over.
            EXPECT_FALSE(xuOptionExists(h, name.data(), name.size()));
        });
    EXPECT_GT(failures, 0);
    ASSERT_EQ(status, XU_OK);

    XUChar buffer[64] = {};
    size_t bytes = 0;
    failures = eachAllocationFails(
        [&] {
            // The size is passed by address and afterwards holds the bytes delivered, so the
            // capacity has to be restored before each attempt.
            bytes = sizeof buffer;
            status = xuOptionGet(h, name.data(), name.size(), XU_OPT_TEXT, buffer, &bytes);
        },
        [&](long) { EXPECT_EQ(status, XU_NOMEM); });
    // No minimum number of refusals is asked for here, so a lookup that allocates nothing passes
    // as well.
    ASSERT_EQ(status, XU_OK);
    EXPECT_EQ(std::u16string(buffer, bytes / sizeof(XUChar)), value);
}

TEST_F(NoMemStandInTest, KernelLoadsAnExtension)
{
    // The count before the loop is the baseline: a refused load must not leave a half-loaded
    // extension on the kernel's books.
    size_t loaded = xuKernelLoadedExtensions(h);
    XUExtensionh ext = nullptr;
    long failures = eachAllocationFails([&] { ext = xuExtensionLoad(h, u"xuetz", 5, nullptr); },
                                        [&](long) {
                                            EXPECT_EQ(ext, nullptr);
                                            EXPECT_EQ(xuKernelLoadedExtensions(h), loaded);
                                        });
    EXPECT_GT(failures, 0);
    ASSERT_NE(ext, nullptr);
    // This handle came straight from xuExtensionLoad and not through load(), so TearDown does not
    // know it and the test destroys it.
    xuObjectDestroy(ext);
}

TEST_F(NoMemStandInTest, ZoneOffsets)
{
    XUExtensionh etz = load(u"xuetz");
    ASSERT_NE(etz, nullptr);
    const std::u16string zone = u"+05:30-but-longer-than-a-short-text";
    double seconds = 0;
    XUStatus status = XU_OK;
    long failures = eachAllocationFails(
        [&] { status = xuetzZoneOffset(etz, zone.data(), uint32_t(zone.size()), &seconds); },
        [&](long) { EXPECT_EQ(status, XU_NOMEM); });
    EXPECT_GT(failures, 0);
    // The zone text is chosen for its length, not its validity, so the complete run may answer
    // anything except XU_NOMEM.
    EXPECT_NE(status, XU_NOMEM);
}

TEST_F(NoMemStandInTest, AesKeys)
{
    XUExtensionh eeam = load(u"xueeam");
    ASSERT_NE(eeam, nullptr);
    const XUEamName aes = {u"aes", 3};
    XUEamMethod *method = eeamMethodCreate(eeam, &aes, nullptr);
    ASSERT_NE(method, nullptr);
    const char key[] = "0123456789abcdef0123456789abcdef";
    XUEamKeyBlock block{};
    block.key = key;
    // 32 bytes make an AES-256 key, and the initialisation vector is one AES block of 16 bytes,
    // taken from the start of the same text.
    block.keyBytes = 32;
    block.iv = key;
    block.ivBytes = 16;
    block.one = 1;
    XUStatus status = XU_OK;
    void *out = nullptr;
    size_t outBytes = 0;
    long failures = eachAllocationFails(
        [&] { status = eeamSetParameters(method, &block, sizeof block); },
        [&](long) {
            EXPECT_EQ(status, XU_NOMEM);
            // Encrypting is the probe for leftover state: XU_ARGERROR shows that the refused call
            // did not install a key in the method.
            EXPECT_EQ(eeamEncrypt(method, "abc", 3, &out, &outBytes), XU_ARGERROR)
                << "still without a key";
        });
    EXPECT_GT(failures, 0);
    ASSERT_EQ(status, XU_OK);
    failures = eachAllocationFails([&] { status = eeamEncrypt(method, "abc", 3, &out, &outBytes); },
                                   [&](long) { EXPECT_EQ(status, XU_NOMEM); });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(status, XU_OK);
    // Three bytes in and three bytes out: the result is not padded to the 16-byte block.
    EXPECT_EQ(outBytes, 3u);
    // The method belongs to the extension and has to go before TearDown destroys it.
    eeamMethodRelease(eeam, method);
}

/* Handlers that take every event. */
XUStatus anyText(XmlEventHandlers *, const XUChar *, uint32_t) { return XU_OK; }
// Returning XU_OK lets the parse continue, so a failure in the test comes from the parser and not
// from a handler.
XUStatus anyPlain(XmlEventHandlers *) { return XU_OK; }
XUStatus anyStart(XmlEventHandlers *, void *, void *, void *, void *, const XUChar *, uint32_t,
                  XUBoolean, void *, void *, uint32_t, XmlAttribute **)
{
    return XU_OK;
}

TEST_F(NoMemStandInTest, XmlParse)
{
    XUExtensionh exml = load(u"xuexml");
    ASSERT_NE(exml, nullptr);
    XmlEventHandlers handlers{};
    handlers.characterData = anyText;
    handlers.startDocument = anyText;
    handlers.endDocument = anyPlain;
    handlers.endElement = anyPlain;
    handlers.startElement = anyStart;
    XmlParserConfig config{};
    config.encodingA = XUEXML_ENC_UTF8;
    config.handlerEncoding = 25;
    config.handlers = &handlers;
    const std::string document = "<?xml version=\"1.0\"?><root first=\"an attribute value\">"
                                 "<child>character data long enough to need room</child>"
                                 "<empty second=\"another value of some length\"/></root>";
    XUStatus status = XU_OK;
    long failures = eachAllocationFails(
        [&] {
            // Each attempt makes and destroys its own parser, so creation is exposed to refusals
            // as well as parsing. Creation reports failure only by a null pointer, which is mapped
            // to XU_NOMEM so that one check serves both steps.
            XmlParser *parser = xmlCreateParser(exml, &config, nullptr, "nomem");
            status = parser == nullptr
                         ? XU_NOMEM
                         : xmlParse(exml, parser, document.data(), document.size(), 1);
            // Runs on both paths, so it also receives the null pointer of a refused creation.
            xmlDestroyParser(exml, parser);
        },
        [&](long) { EXPECT_EQ(status, XU_NOMEM); });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(status, XU_OK);
}

TEST_F(NoMemStandInTest, FileEngine)
{
    auto *ioe = static_cast<XUIoeExt *>(load(u"xuioe"));
    ASSERT_NE(ioe, nullptr);
    xusctest::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const char *name :
         {"a file with a name longer than sixteen bytes", "another long-named file"})
        std::ofstream(dir.at(name)) << "x";
    std::u16string path = dir.wide("");
    // Must match the number of files written above; the listing and the temporary-name check both
    // rely on it.
    size_t entries = 2;

    XUStatus status = XU_OK;
    uint64_t count = 0;
    XUIoeListing *listing = nullptr;
    long failures = eachAllocationFails(
        [&] {
            // Starting from another error shows whether the slot really writes its status, since a
            // stale XU_NOMEM from the previous attempt would pass the check.
            status = XU_FAILED;
            listing = ioe->listDirectory(ioe, path.data(), path.size(), nullptr, 0, &count, &status,
                                         nullptr);
        },
        [&](long) {
            EXPECT_EQ(listing, nullptr);
            EXPECT_EQ(status, XU_NOMEM);
        });
    EXPECT_GT(failures, 0);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(count, entries);
    ioe->releaseListing(listing);

    XUIoeAttributeSet *set = nullptr;
    failures = eachAllocationFails(
        [&] {
            status = XU_FAILED;
            set = ioe->pathAttributes(ioe, nullptr, path.data(), path.size(), &status, 0);
        },
        [&](long) {
            EXPECT_EQ(set, nullptr);
            EXPECT_EQ(status, XU_NOMEM);
        });
    // As no minimum of refusals is required for the attributes, only the complete run is certain
    // to have been checked.
    ASSERT_NE(set, nullptr);
    ioe->releaseAttributes(set);

    XUIoeTempRequest request{};
    request.kind = IOE_TEMP_FILE;
    const std::u16string prefix = u"a-prefix-longer-than-sixteen-";
    request.prefix = prefix.data();
    request.prefixUnits = prefix.size();
    XUChar *made = nullptr;
    size_t madeUnits = 0;
    failures = eachAllocationFails(
        [&] { status = ioe->tempName(ioe, path.data(), path.size(), &request, &made, &madeUnits); },
        [&](long) {
            EXPECT_EQ(status, XU_NOMEM);
            // The pointer is never cleared between attempts, so this also shows that none of the
            // earlier refused runs wrote to it.
            EXPECT_EQ(made, nullptr);
            size_t files = 0;
            for (auto it = std::filesystem::directory_iterator(dir.path);
                 it != std::filesystem::directory_iterator(); ++it)
                ++files;
            // Counting the directory's entries finds a file that was created before the refusal
            // and not removed again.
            EXPECT_EQ(files, entries) << "no file left behind";
        });
    EXPECT_GT(failures, 0);
    ASSERT_EQ(status, XU_OK);
    ioe->releaseName(ioe, made, 0);

    // Several missing levels make the call create parents on the way. A refused attempt may leave
    // some of them, and the next one has to cope with those.
    const std::u16string sub = path + u"/a/directory/made/on/the/way";
    failures = eachAllocationFails(
        [&] { status = ioe->createDirectory(ioe, sub.data(), sub.size(), nullptr); },
        [&](long) { EXPECT_EQ(status, XU_NOMEM); });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(status, XU_OK);
    failures = eachAllocationFails(
        [&] { status = ioe->deletePath(ioe, sub.data(), sub.size(), 1, 0); },
        [&](long) {
            EXPECT_EQ(status, XU_NOMEM);
            // Each refused delete must leave the directory in place, or the following attempt
            // would have nothing to delete.
            EXPECT_TRUE(std::filesystem::exists(dir.at("a/directory/made/on/the/way")));
        });
    EXPECT_EQ(status, XU_OK);
}

TEST_F(NoMemStandInTest, SecurityContextCredentials)
{
    XUExtensionh cident = load(u"xucident");
    ASSERT_NE(cident, nullptr);
    XUSecContext *ctx = nullptr;
    // One context serves all attempts, so setting credentials must still work after earlier
    // refusals on the same object.
    ASSERT_EQ(xucidentCreateContext(cident, &ctx, 0), XU_OK);
    const std::u16string account = u"EXAMPLE\\an-account-with-a-long-name";
    const std::u16string password = u"a password of some length as well";
    XUStatus status = XU_OK;
    long failures = eachAllocationFails(
        [&] {
            status = secContextSetCredentials(ctx, account.data(), account.size(), password.data(),
                                              password.size());
        },
        [&](long) { EXPECT_EQ(status, XU_NOMEM); });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(status, XU_OK);
    secContextDestroy(ctx);
}

TEST_F(NoMemStandInTest, KernelTranscoding)
{
    XUNls *nls = h->nls;
    ASSERT_NE(nls, nullptr);
    // Each character is one 2-byte unit in UTF-16 and one byte in Latin-1, so 400 bytes of input
    // measure as 200.
    const std::u16string text(200, u'\u00e9');
    size_t needed = 0;
    XUStatus status = XU_OK;
    // The number of refusals is ignored, because measuring may need no allocation at all.
    eachAllocationFails(
        [&] {
            status = nls->nlsMeasure(nls, NLSCEI_UTF16, text.data(), text.size() * sizeof(XUChar),
                                     NLSCEI_LATIN1, &needed);
        },
        [&](long) { EXPECT_EQ(status, XU_NOMEM); });
    EXPECT_EQ(status, XU_OK);
    EXPECT_EQ(needed, 200u);
}

} // namespace
