/* Caller header lists: order, formatted lines, copies, and every allocation
 * failure leaving the list as it was with nothing leaked. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headers.h"
#include "wire_support.h"

using wiretest::CountingPool;

namespace {

// Tests HeaderList, a linked list of terminated lines whose operations are function pointers
// stored in the object itself. An add allocates a node and a copy of the text from the list's
// pool; the formatted add first builds its line in a buffer that belongs to the list. The lines
// helper turns the chain into a vector, so order and contents compare in one step. Several tests
// arm a CountingPool to fail at a chosen allocation, then destroy the list and expect a live count
// of 0.
class HeaderListTest : public wiretest::WireTest {
protected:
    static std::vector<std::u16string> lines(const HeaderList *list)
    {
        std::vector<std::u16string> out;
        for (const HeaderLine *l = list->lines; l != nullptr; l = l->next) {
            EXPECT_EQ(l->text[l->length], 0) << "lines are terminated";
            // The copy lets the result outlive the list, and an empty line still becomes an entry.
            out.emplace_back(l->text, l->length);
        }
        return out;
    }
};

using Lines = std::vector<std::u16string>;

TEST_F(HeaderListTest, KeepsLinesInOrderWithoutMerging)
{
    CountingPool cp(pool);
    HeaderList *list = httpcHeaderListCreate(cp.handle(), nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->generic.oven, XU_GENERIC_TAG);
    EXPECT_EQ(list->generic.name, nullptr);
    EXPECT_EQ(list->pool, cp.handle());
    EXPECT_EQ(list->lines, nullptr);

    ASSERT_EQ(list->headerListAdd(list, u"Accept: a"), XU_OK);
    // The count 9 cuts the text after Accept: b, so the XXX is not taken. A null text passes below
    // with a count of 0 but not with 3.
    ASSERT_EQ(list->headerListAddN(list, u"Accept: bXXX", 9), XU_OK);
    ASSERT_EQ(list->headerListAddF(list, u"X-Id: %d-%s", 7, u"z"), XU_OK);
    ASSERT_EQ(list->headerListAddN(list, nullptr, 0), XU_OK); /* an empty entry */
    EXPECT_EQ(lines(list), (Lines{u"Accept: a", u"Accept: b", u"X-Id: 7-z", u""}));
    EXPECT_EQ(list->headerListAddN(list, nullptr, 3), XU_ARGERROR);

    ASSERT_EQ(list->headerListClear(list), XU_OK);
    EXPECT_EQ(list->lines, nullptr);
    ASSERT_EQ(list->headerListAdd(list, u"After: clear"), XU_OK);
    EXPECT_EQ(lines(list), (Lines{u"After: clear"}));

    /* Destroy through the common header, as an owner would. */
    EXPECT_EQ(xuObjectDestroy(list), XU_OK);
    EXPECT_EQ(cp.live, 0);
}

TEST_F(HeaderListTest, EveryFailedAddLeavesTheListUnchanged)
{
    struct Op {
        const char *what;
        XUStatus (*add)(HeaderList *);
        int allocations; /* allocation calls a successful add makes */
    } ops[] = {
        {"AddN", [](HeaderList *l) { return l->headerListAddN(l, u"Second: 2", 9); }, 2},
        {"Add", [](HeaderList *l) { return l->headerListAdd(l, u"Second: 2"); }, 2},
        /* the format buffer's first growth, then node and copy */
        {"AddF", [](HeaderList *l) { return l->headerListAddF(l, u"Second: %d", 2); }, 3},
    };
    for (const Op &op : ops) {
        // For AddF the failure falls on allocation 0, 1 or 2; with k at 3 it lies beyond the add,
        // which therefore succeeds. A change in how many allocations an add makes must be carried
        // into the table.
        for (int k = 0; k <= op.allocations; ++k) {
            CountingPool cp(pool);
            HeaderList *list = httpcHeaderListCreate(cp.handle(), nullptr);
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->headerListAdd(list, u"First: 1"), XU_OK);
            // Armed after the first line is in, so the failure falls into the add under test.
            cp.failIn(k);
            if (k == op.allocations) {
                EXPECT_EQ(op.add(list), XU_OK) << op.what;
                EXPECT_EQ(lines(list), (Lines{u"First: 1", u"Second: 2"})) << op.what;
            } else {
                EXPECT_EQ(op.add(list), XU_NOMEM) << op.what << " failing allocation " << k;
                EXPECT_EQ(lines(list), (Lines{u"First: 1"})) << op.what << " " << k;
            }
            list->headerListDestroy(list);
            EXPECT_EQ(cp.live, 0) << op.what << " " << k << ": nothing leaked";
        }
    }
}

TEST_F(HeaderListTest, CreationFailurePostsNoMemory)
{
    XUJnlh capture = xuKernelCaptureJournal(h);
    ASSERT_NE(capture, nullptr);
    for (int k = 0; k < 2; ++k) { /* the object, then its format buffer */
        CountingPool cp(pool);
        cp.failIn(k);
        EXPECT_EQ(httpcHeaderListCreate(cp.handle(), capture), nullptr) << k;
        // With k at 1 the object already exists when its buffer fails, so a live count of 0 means
        // it was given back.
        EXPECT_EQ(cp.live, 0) << k;
    }
    ASSERT_EQ(xuKernelCapturedCount(capture), 2u);
    EXPECT_EQ(xuKernelCaptured(capture, 0)->id, XU_NOMEM);
    EXPECT_EQ(xuKernelCaptured(capture, 0)->severity, XU_SEV_ERROR);
    CountingPool cp(pool);
    cp.failIn(0);
    EXPECT_EQ(httpcHeaderListCreate(cp.handle(), nullptr), nullptr) << "no journal: no post";
    xuObjectDestroy(capture);
}

TEST_F(HeaderListTest, CopyReplacesAndSkipsWhatCannotBeCopied)
{
    CountingPool cp(pool);
    // The source takes the plain pool, so counts and failures concern the destination alone.
    HeaderList *source = httpcHeaderListCreate(pool, nullptr);
    HeaderList *list = httpcHeaderListCreate(cp.handle(), nullptr);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(list, nullptr);
    source->headerListAdd(source, u"A: 1");
    source->headerListAdd(source, u"B: 2");
    source->headerListAdd(source, u"C: 3");
    list->headerListAdd(list, u"Old: x");

    ASSERT_EQ(headerListCopy(list, source), XU_OK);
    EXPECT_EQ(lines(list), (Lines{u"A: 1", u"B: 2", u"C: 3"}));

    cp.failIn(2); /* node A, copy A, then node B fails */
    // The status stays XU_OK although B is missing: the copy goes on with C, and the result does
    // not tell of a skipped line.
    ASSERT_EQ(headerListCopy(list, source), XU_OK);
    EXPECT_EQ(lines(list), (Lines{u"A: 1", u"C: 3"}));

    // Clearing the destination first would empty the source as well here, so this case has to be
    // told apart.
    ASSERT_EQ(headerListCopy(list, list), XU_OK) << "a copy onto itself changes nothing";
    EXPECT_EQ(lines(list), (Lines{u"A: 1", u"C: 3"}));
    ASSERT_EQ(headerListCopy(list, nullptr), XU_OK);
    EXPECT_EQ(list->lines, nullptr);

    /* The copy is independent of its source. */
    headerListCopy(list, source);
    source->headerListDestroy(source);
    EXPECT_EQ(lines(list), (Lines{u"A: 1", u"B: 2", u"C: 3"}));
    list->headerListDestroy(list);
    EXPECT_EQ(cp.live, 0);
}

TEST_F(HeaderListTest, InstanceSlotUsesTheInstancePool)
{
    // Only the pool is set, which is enough to create a list; a null instance yields a null list.
    HttpcInstance inst{};
    inst.pool = pool;
    HeaderList *list = httpcCreateHeaderList(&inst, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->pool, pool);
    list->headerListDestroy(list);
    EXPECT_EQ(httpcCreateHeaderList(nullptr, nullptr), nullptr);
}

} // namespace
