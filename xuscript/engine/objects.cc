/*
 * objects.cc - object creation, constructors, the destructor chain,
 * reference counts and autorelease.
 *
 * A class whose superClass is NULL sits below Object, except Object itself:
 * constructor searches stop before Object, destructor chains end with
 * Object's destructor, run once. Counts change through locked adds, except
 * that the release of the only reference needs none.
 *
 * Each thread keeps the destructor and the constructors found for the
 * classes it made or freed objects of lately, while no package has gone.
 */
#include <cstring>
#include <iterator>
#include <vector>

#include "engine.h"
#include "gvnothrow.hh"
#include "objects.h"

namespace {

/* Constructors in progress on this thread: which class's constructor runs
 * for which object, so that a constructor calling its superclass's reaches
 * the class above its own, however deep the chain. The innermost few are
 * kept in a plain array, deeper ones in a vector. */
struct Construction {
    XUScriptObject *object;
    // The class that holds the running row, which for an inherited constructor lies above the
    // object's own class.
    XUScriptClass *theClass;
};
// Entries 0 to 15 live in the array; entry 16 is element 0 of the vector, entry 17 element 1, and
// so on.
constexpr int kNearConstructions = 16;
struct NearConstructions {
    Construction at[kNearConstructions];
    int depth; /* of all in progress, the vector's included */
};
thread_local NearConstructions tConstructions;
thread_local std::vector<Construction> tDeeperConstructions;

// Each successful call needs one endConstruction, in reverse order. The depth rises after the
// entry is stored, so a failed call leaves nothing to undo and must not be paired with an end.
XUStatus beginConstruction(XUScriptObject *object, XUScriptClass *theClass)
{
    NearConstructions &near = tConstructions;
    if (near.depth >= kNearConstructions) {
        // Growing the vector can throw, and the callers work with status codes, so the exception
        // is turned into one here.
        XUStatus status =
            gvNoThrow([&] { tDeeperConstructions.push_back({object, theClass}); });
        if (status != XU_OK)
            return status;
    } else {
        near.at[near.depth] = {object, theClass};
    }
    ++near.depth;
    return XU_OK;
}

void endConstruction()
{
    // The depth is lowered before the test because it then is the index of the entry to drop: from
    // 17 it becomes 16, which lives in the vector and is popped; from 16 it becomes 15, an array
    // slot that is simply left to be overwritten.
    NearConstructions &near = tConstructions;
    if (--near.depth >= kNearConstructions)
        tDeeperConstructions.pop_back();
}

/* The class whose constructor runs for the object, innermost first. */
XUScriptClass *constructingClass(XUScriptObject *object)
{
    // One object has several entries while its constructors chain, and other objects' entries may
    // lie between them if a constructor creates objects. With entries for C and then B on the same
    // object, the search from the top finds B, so the next superclass call starts above B.
    const NearConstructions &near = tConstructions;
    for (int i = near.depth - 1; i >= 0; --i) {
        const Construction &c =
            i >= kNearConstructions ? tDeeperConstructions[static_cast<size_t>(i - kNearConstructions)]
                                    : near.at[i];
        if (c.object == object)
            return c.theClass;
    }
    return nullptr;
}

// Lists are told apart because their autoreleaseNext links the context's stack; putting one onto a
// list would overwrite that link.
XUBoolean isAutoreleaseList(XUScriptObject *object)
{
    return object->classDefinition == &autoreleaseListClass;
}

/* The rows of a class found lately on this thread. A class record made
 * again at the same place (by a host, on its stack) is told apart by its
 * row tables. */
struct ClassRows {
    // The value of xuscClassGeneration when the entry was filled; once that value changes, the
    // entry no longer matches and is refilled.
    uint64_t generation;      /* 0: free */
    XUScriptClass *theClass;
    // The next four fields are copies from the class record, compared at each use to notice a
    // record that was replaced at the same address.
    XUScriptFunction *methods;
    XUScriptFunction *staticFunctions;
    int32_t methodCount;
    int32_t staticFunctionCount;
    // Separates a class known to have no destructor from one not searched yet, as destructor is
    // NULL in both cases.
    bool destructorKnown;
    XUScriptFunction *destructor;  /* NULL: the class has none */
    static constexpr int kConstructors = 4;
    XUScriptFunction *constructors[kConstructors]; /* found for some signatures; NULL: free */
    XUScriptClass *holders[kConstructors];         /* the class whose row each is */
    // The slot to overwrite next, going round 0 to 3: a fifth signature takes the place of the
    // first.
    int nextConstructor;
    XUScriptFunction *above;       /* constructSuperclass's row when this is the superclass */
    XUScriptClass *aboveHolder;
    // Holds at most 15 characters and the terminator; a longer signature is not remembered.
    XUChar noRow[16];              /* a short signature no constructor row has; "" none */
};
// rowsOf masks the hash with this value minus one, which covers each slot evenly just for a power
// of two.
constexpr size_t kClassRows = 64; /* a power of two */
// One table per thread, so no lock is needed. Each class has a single possible slot, and two
// classes that share it push each other out.
thread_local ClassRows tClassRows[kClassRows];

// Clears the whole entry first, since rows kept for the former class would otherwise be handed out
// for the new one. Kept out of line so that the matching case in rowsOf stays short.
[[gnu::noinline]] ClassRows &refill(ClassRows &rows, XUScriptClass *theClass,
                                     uint64_t generation)
{
    rows = ClassRows{};
    rows.generation = generation;
    rows.theClass = theClass;
    rows.methods = theClass->methods;
    rows.staticFunctions = theClass->staticFunctions;
    rows.methodCount = theClass->methodCount;
    rows.staticFunctionCount = theClass->staticFunctionCount;
    return rows;
}

// Gives the thread's entry for the class, refilled if it belongs to another class or is out of
// date. The reference is good only until another class takes the slot, so callers finish with it
// before running a constructor or destructor.
inline ClassRows &rowsOf(XUScriptClass *theClass)
{
    auto key = reinterpret_cast<uintptr_t>(theClass);
    // For a record at 0x1090 the shifts give 0x109 and 0x2, their exclusive or is 0x10b, and the
    // low six bits select slot 11.
    ClassRows &rows = tClassRows[((key >> 4) ^ (key >> 11)) & (kClassRows - 1)];
    uint64_t generation = xuscClassGeneration();
    if (__builtin_expect(rows.theClass == theClass && rows.generation == generation &&
                             rows.methods == theClass->methods &&
                             rows.staticFunctions == theClass->staticFunctions &&
                             rows.methodCount == theClass->methodCount &&
                             rows.staticFunctionCount == theClass->staticFunctionCount,
                         1))
        return rows;
    return refill(rows, theClass, generation);
}

/* The first "{destroy}" row of the class (its signature is not compared). */
XUScriptFunction *destructorOf(XUScriptClass *theClass)
{
    // Looks at the class's own rows alone. Inherited destructors are not reported, because
    // engineDestroySuperclasses visits each class in turn and would run them twice.
    ClassRows &rows = rowsOf(theClass);
    if (rows.destructorKnown)
        return rows.destructor;
    XUScriptFunction *found = nullptr;
    for (int32_t i = 0; i < theClass->methodCount && found == nullptr; ++i)
        if (xuscRowNameIs(&theClass->methods[i], XUScriptDestructorName, XUScriptDestructorNameLen))
            found = &theClass->methods[i];
    rows.destructor = found;
    rows.destructorKnown = true;
    return found;
}

void runDestructor(XUScriptContext *context, XUScriptObject *object, XUScriptClass *theClass)
{
    // A class without a destructor, or with a row that has no method, is passed over. The status
    // of the destructor is dropped, so a failing one does not stop those of the classes above.
    XUScriptFunction *row = destructorOf(theClass);
    if (row != nullptr && row->method != nullptr)
        row->method(context, object, nullptr, 0, nullptr);
}

/* Two NUL-terminated texts are equal. */
bool sameTerminated(const XUChar *a, const XUChar *b)
{
    // The loop stops at the first difference or at the end of a, and the last comparison decides.
    // For "()" and "()v" it stops with 0 against v, so they differ.
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

/* xuscFindConstructorRow, through the row found for the class last time. */
XUScriptFunction *constructorOf(XUScriptClass *theClass, const XUChar *signature,
                                XUScriptClass **holder)
{
    // Tries the rows kept for the class, then the signature known to be missing, and last the full
    // search. The holder is written when a row is found; on NULL it keeps the caller's value.
    ClassRows &rows = rowsOf(theClass);
    for (int i = 0; i < ClassRows::kConstructors; ++i) {
        XUScriptFunction *kept = rows.constructors[i];
        if (kept != nullptr && kept->signature != nullptr &&
            sameTerminated(kept->signature, signature)) {
            *holder = rows.holders[i];
            return kept;
        }
    }
    // Remembering a miss matters for classes without a constructor: makeObject accepts "()v" for
    // them, and each creation would otherwise search the class and its superclasses again.
    if (rows.noRow[0] != 0 && sameTerminated(rows.noRow, signature))
        return nullptr;
    size_t length = gvStrTLen(signature);
    XUScriptFunction *row = xuscFindConstructorRow(theClass, signature, length, holder);
    if (row != nullptr) {
        int at = rows.nextConstructor;
        rows.nextConstructor = (at + 1) % ClassRows::kConstructors;
        rows.constructors[at] = row;
        rows.holders[at] = *holder;
    } else if (length < std::size(rows.noRow)) {
        // The copy includes the terminator, so the longest signature kept, 15 characters, fills
        // the array exactly and sameTerminated can rely on the end mark.
        std::memcpy(rows.noRow, signature, (length + 1) * sizeof(XUChar));
    }
    return row;
}

/* Frees the object's memory after its destructors have run. */
void disposeObject(XUScriptContext *context, XUScriptObject *object)
{
    // Works for objects whose destructors have run or are to be skipped. The members go first
    // because both they and their array are reached through the object's own memory.
    engineReleaseMembers(context, object->pool, object->publicMembers, object->numPublic);
    object->publicMembers = nullptr;
    object->numPublic = 0;
    // The header stops reading as alive before the block goes back to the pool.
    object->retainCount = 0;
    object->objectType = 0;
    xumRelease(object->pool, object);
}

/* Destructors from the object's class up to Object, then the memory. */
void destroyObject(XUScriptContext *context, XUScriptObject *object)
{
    // Destructors run first, while the members and fields they may use are still there.
    engineDestroySuperclasses(context, object, object->classDefinition);
    disposeObject(context, object);
}

void autoreleaseOnCreation(XUScriptContext *context, XUScriptObject *object,
                           XUBoolean autorelease)
{
    if (autorelease)
        autorelObject(context, object);
}

} // namespace

/* ------------------------------------------------- shared with dispatch */

bool xuscOnAutoreleaseList(XUScriptContext *context, XUScriptObject *object)
{
    // A link is proof enough that the object is on a list and spares the walk over the stack of
    // lists.
    if (object->autoreleaseNext != nullptr)
        return true;
    /* The last object of a list has a NULL link too. */
    for (XUScriptObject *list = context->autoreleaseList; list != nullptr;
         list = list->autoreleaseNext)
        if (reinterpret_cast<XUScriptAutoreleaseList *>(list)->tail == object)
            return true;
    return false;
}

// The length is that of name; the final test refuses a row name that merely begins with it, such
// as equalsTo for equals. A shorter row name differs at its terminator, so it is not read past its
// end.
bool xuscRowNameIs(const XUScriptFunction *row, const XUChar *name, size_t length)
{
    if (row->name == nullptr)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (row->name[i] != name[i])
            return false;
    return row->name[length] == 0;
}

// Here wanted need not be terminated, and it may contain a zero within its length. The extra test
// for zero stops at the end of text in that case too. A NULL text equals nothing.
bool xuscTextEquals(const XUChar *text, const XUChar *wanted, size_t length)
{
    if (text == nullptr)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (text[i] != wanted[i] || text[i] == 0)
            return false;
    return text[length] == 0;
}

XUScriptClass *xuscClassAbove(XUScriptClass *theClass)
{
    // Object has to be tested first: its superClass is NULL as well, and it would otherwise be
    // given as the class above itself, so that upward walks would not end there.
    if (theClass == &objectClass)
        return nullptr;
    return theClass->superClass != nullptr ? theClass->superClass : &objectClass;
}

XUScriptFunction *xuscFindConstructorRow(XUScriptClass *theClass, const XUChar *signature,
                                         size_t signatureLength, XUScriptClass **holder)
{
    // Searches the class and then its superclasses, so the nearest constructor with the signature
    // wins. The walk follows superClass itself and not xuscClassAbove, which keeps Object out of
    // it, and the depth limit ends it even if the chain were circular.
    int depth = 0;
    for (XUScriptClass *c = theClass; c != nullptr && depth < XUSC_MAX_CLASS_DEPTH;
         c = c->superClass, ++depth) {
        for (int32_t i = 0; i < c->staticFunctionCount; ++i) {
            XUScriptFunction *row = &c->staticFunctions[i];
            if (xuscRowNameIs(row, XUScriptConstructorName, XUScriptConstructorNameLen) &&
                xuscTextEquals(row->signature, signature, signatureLength)) {
                // The caller may pass a NULL holder if it wants just the row, as getConstructor
                // does.
                if (holder != nullptr)
                    *holder = c;
                return row;
            }
        }
    }
    return nullptr;
}

XUStatus xuscRunConstructor(XUScriptContext *context, XUScriptObject *object,
                            XUScriptClass *holder, XUScriptFunction *row, cVal *params,
                            int numParams)
{
    // Tested before the construction is recorded, so this return needs no endConstruction.
    if (row->method == nullptr)
        return SCRIPT_VIRTUALCALL;
    // The holder is recorded, not the object's class, so that constructSuperclass called inside
    // the constructor continues above the class whose code is running.
    XUStatus status = beginConstruction(object, holder);
    if (status != XU_OK)
        return status;
    status = row->method(context, object, params, numParams, nullptr);
    // Ends the record whether or not the constructor succeeded; a leftover entry would misdirect
    // later superclass calls for an object at the same address.
    endConstruction();
    return status;
}

/* ------------------------------------------------------------ creation */

namespace {

/* allocObject with extra bytes after the instance. */
XUScriptObject *allocWithRoom(XUScriptContext *context, XUScriptClass *theClass, size_t extra,
                              XUStatus *status)
{
    // An instance must at least hold the header written below. The size is compared as a signed
    // number, because a negative instanceSize would turn into a huge unsigned one and pass. The
    // limit on extra keeps the sum with instanceSize from overflowing.
    if (context == nullptr || theClass == nullptr ||
        theClass->instanceSize < static_cast<int32_t>(sizeof(XUScriptObject)) ||
        extra > (SIZE_MAX >> 2)) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    // Zeroed memory means that the class's own fields and the extra bytes start as zero or NULL,
    // also for a class without a constructor and for a destructor that runs after a failed one.
    auto *object = static_cast<XUScriptObject *>(xumAlloc(
        context->pool, static_cast<XUMemSize>(theClass->instanceSize) + extra, XU_MEM_ZERO));
    if (object == nullptr) {
        *status = XU_NOMEM;
        return nullptr;
    }
    object->pool = context->pool;
    object->classDefinition = theClass;
    // This one reference belongs to whoever asked for the object, until it is released or handed
    // to an autorelease list.
    object->retainCount = 1;
    object->objectType = XUSC_OBJECT_ALIVE;
    object->autoreleaseNext = nullptr;
    object->numPublic = classMemberCount(theClass, 0);
    object->publicMembers = nullptr;
    *status = XU_OK;
    return object;
}

XUScriptObject *makeObject(XUScriptContext *context, XUScriptClass *theClass, size_t extra,
                           cVal *params, int numParams, const XUChar *signature,
                           XUBoolean autorelease, XUStatus *status)
{
    // Checked before anything is allocated, so there is nothing to free on this return.
    if (signature == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    XUScriptObject *object = allocWithRoom(context, theClass, extra, status);
    if (object == nullptr)
        return nullptr;

    XUScriptClass *holder = nullptr;
    XUScriptFunction *row = constructorOf(theClass, signature, &holder);
    if (row != nullptr) {
        *status = xuscRunConstructor(context, object, holder, row, params, numParams);
        if (*status != XU_OK) {
            // The destructors run although the constructor failed, so they have to cope with an
            // object that is partly set up. It is a release and not a direct destruction, so a
            // reference the constructor gave away keeps the object alive.
            releaseObject(context, object);
            return nullptr;
        }
        autoreleaseOnCreation(context, object, autorelease);
        return object;
    }
    // No constructor is needed for "()v": the zeroed instance counts as constructed. Any other
    // signature without a row is an error.
    if (xuscTextEquals(signature, u"()v", 3)) {
        *status = XU_OK;
        autoreleaseOnCreation(context, object, autorelease);
        return object;
    }
    engineReportError(engineContextLogger(context),
                      u"constructSuperclass - Unknown constructor: %s %s", theClass->name,
                      signature);
    // No constructor has run, so nobody else can hold a reference and the count need not be
    // consulted.
    destroyObject(context, object);
    *status = SCRIPT_UNKNOWN_CONSTRUCTOR;
    return nullptr;
}

} // namespace

extern "C" XUScriptObject *allocObject(XUScriptContext *context, XUScriptClass *theClass,
                                       XUStatus *status)
{
    // allocWithRoom writes the status without a test, so each public entry substitutes a local for
    // a NULL pointer.
    XUStatus ignored;
    return allocWithRoom(context, theClass, 0, status != nullptr ? status : &ignored);
}

extern "C" XUScriptObject *newObject(XUScriptContext *context, XUScriptClass *theClass,
                                     cVal *params, int numParams, const XUChar *signature,
                                     XUBoolean autorelease, XUStatus *status)
{
    XUStatus ignored;
    return makeObject(context, theClass, 0, params, numParams, signature, autorelease,
                      status != nullptr ? status : &ignored);
}

XUScriptObject *xuscNewObjectWithRoom(XUScriptContext *context, XUScriptClass *theClass,
                                      size_t extra, const XUChar *signature, XUStatus *status)
{
    // The extra bytes follow the instance directly and are zeroed with it. The object is not
    // autoreleased, so the caller owns it.
    XUStatus ignored;
    return makeObject(context, theClass, extra, nullptr, 0, signature, FALSE,
                      status != nullptr ? status : &ignored);
}

XUScriptObject *xuscAllocObjectWithRoom(XUScriptContext *context, XUScriptClass *theClass,
                                        size_t extra, XUStatus *status)
{
    XUStatus ignored;
    return allocWithRoom(context, theClass, extra, status != nullptr ? status : &ignored);
}

extern "C" XUScriptObject *newObjectWithConstructor(XUScriptContext *context,
                                                    XUScriptClass *theClass,
                                                    XUScriptFunction *constructor, cVal *params,
                                                    int numParams, XUBoolean autorelease,
                                                    XUStatus *status)
{
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    XUScriptObject *object = allocObject(context, theClass, status);
    if (object == nullptr)
        return nullptr;
    // Without a constructor the result is the bare zeroed object, and no search by signature takes
    // place.
    if (constructor != nullptr) {
        /* The class whose row this is, for superclass constructor calls. */
        XUScriptClass *holder = theClass;
        // Finds the owner by address: the row belongs to the class whose static table contains it.
        // A row outside these tables leaves theClass as the holder.
        for (XUScriptClass *c = theClass; c != nullptr; c = c->superClass)
            if (c->staticFunctions != nullptr && constructor >= c->staticFunctions &&
                constructor < c->staticFunctions + c->staticFunctionCount) {
                holder = c;
                break;
            }
        *status = xuscRunConstructor(context, object, holder, constructor, params, numParams);
        if (*status != XU_OK) {
            releaseObject(context, object);
            return nullptr;
        }
    }
    autoreleaseOnCreation(context, object, autorelease);
    return object;
}

extern "C" XUStatus constructSuperclass(XUScriptContext *context, XUScriptObject *object,
                                        const XUChar *signature, cVal *params, int numParams)
{
    if (object == nullptr || signature == nullptr)
        return XU_ARGERROR;
    /* The class above the one whose constructor is running; outside any
     * constructor, the class above the object's own. */
    XUScriptClass *current = constructingClass(object);
    if (current == nullptr)
        current = object->classDefinition;
    // A class directly below Object has no superclass to construct, which is reported as its own
    // status instead of going on to Object.
    XUScriptClass *superClass = current->superClass;
    if (superClass == nullptr)
        return SCRIPT_NOSUPERCLASS;

    ClassRows &rows = rowsOf(superClass);
    // One row is kept per superclass, the one used last. A call with another signature searches
    // again and replaces it.
    if (rows.above != nullptr && rows.above->signature != nullptr &&
        sameTerminated(rows.above->signature, signature))
        return xuscRunConstructor(context, object, rows.aboveHolder, rows.above, params,
                                  numParams);
    size_t signatureLength = gvStrTLen(signature);
    XUScriptClass *holder = nullptr;
    XUScriptFunction *row = nullptr;
    for (int32_t i = 0; i < superClass->staticFunctionCount; ++i) {
        XUScriptFunction *candidate = &superClass->staticFunctions[i];
        if (xuscRowNameIs(candidate, XUScriptConstructorName, XUScriptConstructorNameLen) &&
            xuscTextEquals(candidate->signature, signature, signatureLength)) {
            row = candidate;
            holder = superClass;
            break;
        }
    }
    // With C below B below A, and constructors in C and A alone, a call from C's constructor finds
    // nothing in B and goes on from A. The search starts at xuscClassAbove, so unlike
    // xuscFindConstructorRow it can get as far as Object.
    if (row == nullptr) {
        XUScriptClass *above = xuscClassAbove(superClass);
        if (above != nullptr)
            row = xuscFindRow(above, XUScriptConstructorName, XUScriptConstructorNameLen,
                              signature, signatureLength, false, true, &holder);
    }
    if (row == nullptr) {
        engineReportError(engineContextLogger(context),
                          u"constructSuperclass - Unknown constructor: %s %s", superClass->name,
                          signature);
        return SCRIPT_UNKNOWN_CONSTRUCTOR;
    }
    // Stored before the constructor runs: that code may create objects of other classes, which can
    // give this entry to another class.
    rows.above = row;
    rows.aboveHolder = holder;
    return xuscRunConstructor(context, object, holder, row, params, numParams);
}

extern "C" XUScriptFunction *getConstructor(XUScriptClass *theClass, const XUChar *signature)
{
    if (theClass == nullptr || signature == nullptr)
        return nullptr;
    // Searches afresh without the thread's kept rows and reports no error: NULL simply means there
    // is no such row.
    return xuscFindConstructorRow(theClass, signature, gvStrTLen(signature), nullptr);
}

/* ---------------------------------------------------------- references */

extern "C" void retainObject(XUScriptObject *object)
{
    // The caller must already be sure the object is alive, through a reference of its own or one
    // it borrows; retaining cannot bring back an object whose count has reached 0.
    if (object != nullptr)
        __atomic_add_fetch(&object->retainCount, 1, __ATOMIC_SEQ_CST);
}

extern "C" void releaseObject(XUScriptContext *context, XUScriptObject *object)
{
    if (object == nullptr)
        return;
    /* Only the release that reaches 0 destroys: a count never rises again.
     * The holder of the only reference shares the object with no one, so
     * it skips the locked subtraction. */
    if (__atomic_load_n(&object->retainCount, __ATOMIC_ACQUIRE) == 1)
        __atomic_store_n(&object->retainCount, 0, __ATOMIC_RELAXED);
    else if (__atomic_sub_fetch(&object->retainCount, 1, __ATOMIC_SEQ_CST) != 0)
        return;
    // Reached by the one release that brought the count to 0. From 2, the first release leaves 1
    // and returns above, and the second gets here.
    destroyObject(context, object);
}

extern "C" void freeObject(XUScriptContext *context, XUScriptObject *object)
{
    // Frees the memory without running destructors and without looking at the count, so no other
    // reference may be in use.
    if (object != nullptr)
        disposeObject(context, object);
}

extern "C" void engineDestroySuperclasses(XUScriptContext *context, XUScriptObject *object,
                                          XUScriptClass *theClass)
{
    // Runs from theClass upwards, so a subclass's destructor can still use what its superclasses
    // hold. Object comes last, and xuscClassAbove then gives NULL. A chain longer than the depth
    // limit is cut off there.
    int depth = 0;
    for (XUScriptClass *c = theClass; c != nullptr && depth < XUSC_MAX_CLASS_DEPTH;
         c = xuscClassAbove(c), ++depth)
        runDestructor(context, object, c);
}

extern "C" void engineReleaseMembers(XUScriptContext *context, XUPoolh pool,
                                     VariableInfo *members, int count)
{
    if (members == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        VariableInfo *member = &members[i];
        // Only members of type C_OBJECT hold a reference; for other types the same storage is not
        // an object pointer.
        if (member->type == C_OBJECT && member->value.cValue.objectValue != nullptr)
            releaseObject(context, member->value.cValue.objectValue);
        // The strings are embedded in the member, so their contents are destroyed here and their
        // structures go with the array. A NULL extHandle marks a string that was not set up.
        if (member->name.extHandle != nullptr)
            member->name.extHandle->stringDestroy(&member->name);
        if (member->classname.extHandle != nullptr)
            member->classname.extHandle->stringDestroy(&member->classname);
    }
    // The pool has to be the one the array came from; disposeObject passes the object's own.
    xumRelease(pool, members);
}

extern "C" void autorelObject(XUScriptContext *context, XUScriptObject *object)
{
    // An object has a single link, so it can stand on one list at a time: a second call before the
    // list is drained changes nothing and adds no second release.
    if (context == nullptr || object == nullptr || isAutoreleaseList(object) ||
        xuscOnAutoreleaseList(context, object))
        return;
    auto *list = reinterpret_cast<XUScriptAutoreleaseList *>(context->autoreleaseList);
    // Without a current list nothing is deferred, and the reference stays with the caller.
    if (list == nullptr)
        return;
    // The count is not raised: the list takes over a reference that already exists. Autoreleasing
    // A and then B gives head B, B linked to A, and tail A. The tail stays at the first object
    // added, which is what xuscOnAutoreleaseList recognises it by.
    object->autoreleaseNext = list->head;
    list->head = object;
    if (list->tail == nullptr)
        list->tail = object;
}

/* --------------------------------------------------------- class tests */

extern "C" XUBoolean instanceOf(XUScriptObject *object, XUScriptClass *theClass)
{
    // A NULL class gives FALSE, which the script's instanceOf relies on for names that resolve to
    // no class.
    if (object == nullptr || theClass == nullptr)
        return FALSE;
    int depth = 0;
    for (XUScriptClass *c = object->classDefinition; c != nullptr && depth < XUSC_MAX_CLASS_DEPTH;
         c = c->superClass, ++depth)
        if (c == theClass)
            return TRUE;
    return FALSE;
}

extern "C" VariableInfo *findObjectMember(XUScriptObject *object, XUString *name)
{
    if (object == nullptr || name == nullptr || object->publicMembers == nullptr)
        return nullptr;
    // The first member with an equal name wins. The pointer leads into the object's own array, so
    // it is valid no longer than the members are.
    for (int32_t i = 0; i < object->numPublic; ++i) {
        VariableInfo *member = &object->publicMembers[i];
        if (name->extHandle->stringEqual(&member->name, name))
            return member;
    }
    return nullptr;
}

extern "C" int classMemberCount(XUScriptClass *, int)
{
    return 0;
}
