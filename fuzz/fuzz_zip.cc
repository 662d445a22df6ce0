/*
 * fuzz_zip - arbitrary bytes read as a ZIP archive through ZipArchive.
 *
 * The bytes go to one temporary file of the process, rewritten for every
 * input. An archive that opens is listed, and each listed name is asked
 * for with getEntry and inflated both ways (a new Data, and into a target
 * Data); a second open, and the class's own question, must see the same
 * entries. Whatever comes back must be whole and intact: stored bytes and
 * inflated bytes have the announced length and the archive's CRC-32, and a
 * failed inflation leaves nothing of its output in the target. Entries are
 * capped at 1 MiB so a lying header cannot make a run slow. The context
 * runs in a capped pool of the harness that must hold no block afterwards.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_engine.h"
#include "objects.h"
#include "scstring.h"

#include "../xuscript/classes/io/zip_classes.h"

namespace {

using fuzzengine::check;

constexpr int64_t kEntryCap = int64_t{1} << 20;

const fuzzengine::InputFile &archiveFile()
{
    static fuzzengine::InputFile file("fuzz_zip");
    return file;
}

/* The entry cap, set once on the kernel the engine reads its options from. */
void capEntries()
{
    static bool done = false;
    if (done)
        return;
    int64_t limit = kEntryCap;
    check(xuOptionSet(fuzzengine::theEngine().kernel, XUSC_ZIP_LIMIT_OPTION,
                      XUSC_ZIP_LIMIT_OPTION_UNITS, XU_OPT_SCOPE_PROCESS, XU_OPT_INT, &limit,
                      sizeof limit, 0, 0) == XU_OK);
    done = true;
}

XUScriptData *asData(XUScriptObject *object) { return reinterpret_cast<XUScriptData *>(object); }

const XUString *textOf(XUScriptObject *string)
{
    return &reinterpret_cast<XUScriptString *>(string)->string;
}

bool sameText(const XUString *a, const XUString *b)
{
    return a->len == b->len &&
           (a->len == 0 ||
            std::memcmp(a->stg, b->stg, static_cast<size_t>(a->len) * sizeof(XUChar)) == 0);
}

/* Bytes handed out as an entry's text: the announced length and the
 * archive's CRC-32. */
void checkIntact(const XUScriptArchiveEntry *entry, const XUScriptData *data)
{
    check(data != nullptr);
    check(data->length == entry->uncompressLen);
    check(entry->hasCrc);
    check(zipCrc32(data->data, data->length) == entry->expectedCrc);
}

/* One listed name: getEntry, then every way of reading its bytes. */
void readEntry(XUScriptContext *context, XUScriptObject *archive, XUScriptObject *name)
{
    cVal arg{}, got{};
    arg.objectValue = name;
    XUStatus status =
        findAndCall(context, u"getEntry", u"(lxuscript.lang.String;)lxuscript.lang.ArchiveEntry;",
                    nullptr, archive, &arg, 1, &got);
    if (status != XU_OK) {
        check(got.objectValue == nullptr);
        return;
    }
    /* A listed name is always found. */
    check(got.objectValue != nullptr);
    XUScriptObject *object = got.objectValue;
    auto *entry = reinterpret_cast<XUScriptArchiveEntry *>(object);
    check(entry->name != nullptr && sameText(&entry->name->string, textOf(name)));
    /* The stored bytes were read under the cap. */
    check(entry->data != nullptr && entry->data->length <= static_cast<uint64_t>(kEntryCap));

    if (!entry->dataIsCompressed) {
        /* Stored bytes come out only when whole and intact. */
        checkIntact(entry, entry->data);
    }

    cVal out{};
    status = findAndCall(context, u"uncompress", u"()lxuscript.lang.Data;", nullptr, object,
                         nullptr, 0, &out);
    if (status == XU_OK)
        checkIntact(entry, asData(out.objectValue));
    else
        check(out.objectValue == nullptr);

    /* Into a target: the same bytes, or none of a failed attempt. */
    XUStatus made = XU_OK;
    uint8_t seed[3] = {1, 2, 3};
    XUScriptObject *target = dataWithBytes(context, seed, sizeof seed, TRUE, &made);
    check(target != nullptr);
    cVal into{};
    into.objectValue = target;
    XUStatus intoStatus = findAndCall(context, u"uncompress", u"(lxuscript.lang.Data;)v",
                                      nullptr, object, &into, 1, nullptr);
    XUScriptData *bytes = asData(target);
    if (intoStatus == XU_OK) {
        checkIntact(entry, bytes);
    } else if (intoStatus == XU_FAILED) {
        const auto *at = static_cast<const uint8_t *>(bytes->data);
        for (XUMemSize i = 0; at != nullptr && i < bytes->length; ++i)
            check(at[i] == 0);
    }
    /* Both forms inflate the same bytes, so both succeed or both fail. */
    check((status == XU_OK) == (intoStatus == XU_OK));
    releaseObject(context, target);
}

void runOnce(XUScriptContext *context, const uint8_t *data, size_t size)
{
    const fuzzengine::InputFile &file = archiveFile();
    file.write(data, size);

    XUStatus status = XU_OK;
    XUScriptObject *list = newAutorelease(context, &status);
    check(list != nullptr);
    XUScriptObject *path = stringFromText(context, file.wide().data(),
                                          static_cast<XUStrSize>(file.wide().size()), &status);
    check(path != nullptr);
    cVal arg{};
    arg.objectValue = path;
    XUScriptLanguagePackage *lang = reinterpret_cast<XUScriptLanguagePackage *>(
        context->scriptEngine.defaultPackageDefinition);
    XUScriptObject *archive =
        newObject(context, lang->package.classes[XUSC_CLASS_ZIPARCHIVE], &arg, 1,
                  u"(lxuscript.lang.String;)v", FALSE, &status);
    check(archive != nullptr);

    cVal opened{};
    check(findAndCall(context, u"open", u"()b", nullptr, archive, nullptr, 0, &opened) == XU_OK);
    if (opened.boolValue) {
        cVal listed{};
        check(findAndCall(context, u"entries", u"()lxuscript.lang.ObjectArray;", nullptr,
                          archive, nullptr, 0, &listed) == XU_OK);
        auto *names = reinterpret_cast<XUScriptObjectArray *>(listed.objectValue);
        check(names != nullptr);
        for (XUScriptUnsigned i = 0; i < names->count; ++i) {
            XUScriptObject *name = static_cast<XUScriptObject **>(names->theArray)[i];
            check(name != nullptr);
            /* Each entry's objects go with a list of their own. */
            XUScriptObject *inner = newAutorelease(context, &status);
            check(inner != nullptr);
            cVal exists{}, nameArg{};
            nameArg.objectValue = name;
            check(findAndCall(context, u"entryExists", u"(lxuscript.lang.String;)b", nullptr,
                              archive, &nameArg, 1, &exists) == XU_OK);
            check(exists.boolValue != 0);
            readEntry(context, archive, name);
            releaseObject(context, inner);
        }
        /* A closed archive refuses every question. */
        check(findAndCall(context, u"close", u"()v", nullptr, archive, nullptr, 0, nullptr) ==
              XU_OK);
        if (names->count > 0) {
            cVal nameArg{}, got{};
            nameArg.objectValue = static_cast<XUScriptObject **>(names->theArray)[0];
            check(findAndCall(context, u"getEntry",
                              u"(lxuscript.lang.String;)lxuscript.lang.ArchiveEntry;", nullptr,
                              archive, &nameArg, 1, &got) == XU_ARGERROR);
        }
        /* A second open indexes the same file the same way. */
        check(findAndCall(context, u"open", u"()b", nullptr, archive, nullptr, 0, &opened) ==
              XU_OK);
        check(opened.boolValue != 0);
        cVal again{};
        check(findAndCall(context, u"entries", u"()lxuscript.lang.ObjectArray;", nullptr,
                          archive, nullptr, 0, &again) == XU_OK);
        auto *second = reinterpret_cast<XUScriptObjectArray *>(again.objectValue);
        check(second != nullptr && second->count == names->count);
        for (XUScriptUnsigned i = 0; i < names->count; ++i)
            check(sameText(textOf(static_cast<XUScriptObject **>(names->theArray)[i]),
                           textOf(static_cast<XUScriptObject **>(second->theArray)[i])));
        /* The class form opens an archive of its own. */
        if (names->count > 0) {
            cVal pair[2], has{};
            pair[0].objectValue = path;
            pair[1].objectValue = static_cast<XUScriptObject **>(names->theArray)[0];
            check(findAndCall(context, u"fileHasEntry",
                              u"(lxuscript.lang.String;lxuscript.lang.String;)b",
                              u"xuscript.lang.ZipArchive", nullptr, pair, 2, &has) == XU_OK);
            check(has.boolValue != 0);
        }
    }
    releaseObject(context, archive);
    releaseObject(context, path);
    releaseObject(context, list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    capEntries();
    fuzzengine::runInContext("fuzz zip pool",
                             [&](XUScriptContext *context) { runOnce(context, data, size); });
    return 0;
}
