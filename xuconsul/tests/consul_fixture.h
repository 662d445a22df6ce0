/*
 * consul_fixture.h - what the Consul client's tests share: a kernel with
 * xuconsul loaded, a fake agent, contexts on it, and the captured log
 * records of the client and of the HTTP client beneath it.
 */
#ifndef XUCONSUL_TESTS_FIXTURE_H
#define XUCONSUL_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "fakeagent.h"
#include "xuarray.h"
#include "xuconsul.h"
#include "xudictionary.h"
#include "xuinstanceext.h"
#include "xustring.h"
#include "xutest.h"

namespace consultest {

class ConsulTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        xuKernel = h;
        records = xutest::captureLogger(h, u"App.xu", XU_LOG_TRACE);
        inst = static_cast<ConsulInstance *>(xuExtensionLoad(h, u"xuconsul", 8, nullptr));
        ASSERT_NE(inst, nullptr);
    }
    void TearDown() override
    {
        if (ctx != nullptr)
            xuObjectDestroy(ctx);
        if (inst != nullptr)
            xuObjectDestroy(inst);
        xuKernel = nullptr;
        KernelTest::TearDown();
    }

    /* A context on the fake agent with the given token (nullptr: none). */
    ConsulContext *makeContext(const char16_t *token = u"T")
    {
        std::u16string url = xutest::wide(agent.url() + "/");
        ConsulContextParms parms{};
        parms.url = url.c_str();
        parms.token = token;
        EXPECT_EQ(inst->consulCreateContext(inst, &parms, &ctx), XU_OK);
        return ctx;
    }

    /* Every captured record's text, one a line. */
    std::string logText()
    {
        std::string all;
        for (size_t i = 0; i < xuKernelRecordCount(records); ++i) {
            const XUCapturedRecord *r = xuKernelRecord(records, i);
            all += xutest::narrow(r->text, std::char_traits<char16_t>::length(
                                               reinterpret_cast<const char16_t *>(r->text)));
            all += "\n";
        }
        return all;
    }

    FakeAgent agent;
    ConsulInstance *inst = nullptr;
    ConsulContext *ctx = nullptr;
    XULogAppender *records = nullptr;
};

} // namespace consultest

#endif
