/* The extension instance: its slots, reason phrases, locale names, the
 * connection counter, the factory's failures, and the objects the instance
 * cannot make yet. */
#include "client_support.h"

namespace clienttest {
namespace {

TEST_F(ClientTest, InstanceSlotsAndVersions)
{
    EXPECT_EQ(inst->header.generic.oven, 0u);
    EXPECT_EQ(inst->header.hndl, h);
    size_t major = 0, minor = 0, delta = 0;
    inst->header.getReqVersion(inst, &major, &minor, &delta);
    EXPECT_EQ(major * 100 + minor * 10 + delta, 611u);
    inst->header.getVersion(inst, &major, &minor, &delta);
    EXPECT_EQ(major * 100 + minor * 10 + delta, 100u);
    EXPECT_NE(inst->perfExt, nullptr);
    EXPECT_NE(inst->tcpExt, nullptr);
    EXPECT_NE(inst->uriExt, nullptr);
    EXPECT_NE(inst->stringExt, nullptr);
    EXPECT_NE(inst->tzExt, nullptr);
    EXPECT_NE(inst->connCacheTracker, nullptr);
    EXPECT_EQ(inst->nls, h->nls);
}

TEST_F(ClientTest, ReasonPhrasesOnlyForTheTable)
{
    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(h, &parms, nullptr, "phrases");
    struct Case {
        int status;
        const char *text; /* nullptr: none */
    } cases[] = {
        {99, nullptr},  {600, nullptr}, {306, nullptr}, {416, nullptr}, {506, nullptr},
        {100, "Continue"}, {200, "OK"}, {404, "Not Found"}, {424, "Failed Dependency"},
        {507, "Insufficient Storage"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        XUChar *t = inst->httpcReasonPhrase(inst, pool, c.status);
        if (c.text == nullptr) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(u8(t), c.text);
        xumRelease(pool, t);
    }
    xumPoolDestroy(pool);
}

TEST_F(ClientTest, LocaleNameFitsExactlyOrAsksForMore)
{
    XUChar probe[64];
    size_t need = 64;
    ASSERT_EQ(inst->httpcGetLocaleName(inst, nullptr, probe, &need), XU_OK);
    ASSERT_GT(need, 1u);

    std::vector<XUChar> buf(need + 1, 0x7777);
    size_t chars = need;
    EXPECT_EQ(inst->httpcGetLocaleName(inst, nullptr, buf.data(), &chars), XU_OK);
    EXPECT_EQ(chars, need);
    EXPECT_EQ(buf[need], 0x7777) << "no terminator is written";

    chars = need - 1;
    EXPECT_EQ(inst->httpcGetLocaleName(inst, nullptr, buf.data(), &chars), XU_OUTFULL);
    EXPECT_EQ(chars, need);
}

TEST_F(ClientTest, ConnectionNumbersCountUp)
{
    uint32_t n = httpcNextConnId(inst);
    EXPECT_EQ(httpcNextConnId(inst), n + 1);
}

TEST_F(ClientTest, FactoryWithoutLanguageServiceFailsAndReports)
{
    httpcDestroy(inst);
    inst = nullptr;
    XUKernelConfig cfg{};
    cfg.noNls = TRUE;
    restart(cfg);
    xuKernel = h;
    XUJnlh jnl = xuKernelCaptureJournal(h);
    EXPECT_EQ(httpcInstanceCreate(h, jnl), nullptr);
    bool posted = false;
    for (size_t i = 0; i < xuKernelCapturedCount(jnl); ++i)
        posted |= xuKernelCaptured(jnl, i)->id == XU_NOSERVICE &&
                  xuKernelCaptured(jnl, i)->severity == XU_SEV_ERROR;
    EXPECT_TRUE(posted);
}

TEST_F(ClientTest, LoadedExtensionIsTheSameCode)
{
    /* The deliverable's factory makes the same instance through the kernel. */
    auto *loaded = static_cast<HttpcInstance *>(xuExtensionLoad(h, u"xuhttpc", 7, nullptr));
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded->httpcCreateClient, nullptr);
    HttpClient *c = loaded->httpcCreateClient(loaded, nullptr);
    ASSERT_NE(c, nullptr);
    int32_t status = -1;
    EXPECT_EQ(httpcOps(c)->httpcGetInfoArgs(c, HTTPINFO_STATUS_CODE, &status), XU_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(httpcClientDestroy(c), XU_OK);
    xuObjectDestroy(loaded);
}

} // namespace
} // namespace clienttest
