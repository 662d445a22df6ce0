/*
 * session_fixture.h - a context whose sessions connect to a loopback action
 * server that the test starts: one connection per session name ("s1" for
 * none), names beginning with "nosuch" unknown; features and modes are
 * given to each new connection.
 */
#ifndef SESSION_FIXTURE_H
#define SESSION_FIXTURE_H

#include <string.h>

#include <map>
#include <string>

#include "tevl_fixture.h"
#include "xuactionserver.h"
#include "xucal.h"

namespace tevltest {

class SessionTest : public TevlTest {
protected:
    void SetUp() override
    {
        TevlTest::SetUp();
        ASSERT_TRUE(server.start(0));
        cal = static_cast<XUCalExt *>(xuExtensionLoad(h, u"xucal", 5, NULL));
        ASSERT_NE(cal, nullptr);
        active = this;
        ctx->tevl_set_session_provider(ctx, provide);
    }
    void TearDown() override
    {
        if (ctx != nullptr)
            ctx->tevl_context_destroy(ctx);
        ctx = nullptr;
        for (auto &c : connections)
            c.second->ops->conn_release(c.second);
        connections.clear();
        server.stop();
        if (cal != nullptr)
            xuObjectDestroy(cal);
        active = nullptr;
        TevlTest::TearDown();
    }

    /* The host's side: one connection per session name ("s1" for none);
     * names beginning with "nosuch" are unknown. */
    static XUStatus provide(TevlContext *, char *name, void **connection)
    {
        if (name[0] == 0)
            strcpy(name, "s1");
        if (strncmp(name, "nosuch", 6) == 0)
            return XU_NOTFOUND;
        auto it = active->connections.find(name);
        if (it == active->connections.end()) {
            TevlConnection *c = nullptr;
            XUStatus st = active->cal->cal_connect(active->cal, "127.0.0.1", active->server.port(),
                                                   name, 1, nullptr, &c);
            if (st != XU_OK)
                return st;
            c->featureFlags |= active->features;
            c->modeFlags |= active->modes;
            it = active->connections.emplace(name, c).first;
        }
        *connection = it->second;
        return XU_OK;
    }

    TevlValue *global(const char *name)
    {
        TevlValue *v = nullptr;
        return ctx->tevl_get_variable(ctx, name, &v, pool) == XU_OK ? v : nullptr;
    }

    static TevlValue *member(TevlValue *dict, const char *name)
    {
        if (dict == nullptr || dict->type != TEVL_LIST)
            return nullptr;
        for (int64_t i = 0; i < dict->length; ++i) {
            TevlValue *m = dict->payload.slots[i];
            if (m != nullptr && m->name != nullptr && strcmp(m->name, name) == 0)
                return m;
        }
        return nullptr;
    }

    xutest::ActionServer server;
    XUCalExt *cal = nullptr;
    std::map<std::string, TevlConnection *> connections;
    uint32_t features = 0, modes = 0;
    static inline SessionTest *active = nullptr;
};


} // namespace tevltest

#endif
