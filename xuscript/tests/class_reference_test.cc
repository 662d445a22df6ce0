/*
 * class_reference_test.cc - the method tables of docs/classes.md are the
 * engine's own: every class of xuscript.lang has its block there, and each
 * block lists exactly the methods the class answers, with their parameter
 * and result types. XU_WRITE_CLASS_REFERENCE=1 rewrites the blocks (and
 * appends a block for a class the page lacks) instead of comparing.
 */
#include "engine_fixture.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const char16_t *s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s)
        out.push_back(static_cast<char>(*s)); /* names and signatures are ASCII */
    return out;
}

/* "xuscript.lang.String" -> "String" */
std::string shortName(const std::string &qualified)
{
    size_t dot = qualified.rfind('.');
    return dot == std::string::npos ? qualified : qualified.substr(dot + 1);
}

/* One type of a signature from position i on; i moves past it. */
std::string typeAt(const std::string &sig, size_t &i)
{
    char c = sig[i++];
    switch (c) {
    case 'i': return "int";
    case 'u': return "uint";
    case 'd': return "double";
    case 'b': return "boolean";
    case 'c': return "char";
    case 'v': return "void";
    case 'l':
    case 'L': {
        size_t end = sig.find(';', i);
        if (end == std::string::npos)
            end = sig.size();
        std::string name = shortName(sig.substr(i, end - i));
        i = end + 1;
        return name;
    }
    default: return std::string(1, c);
    }
}

/* "(lxuscript.lang.String;i)v" -> {"String, int", "void"} */
std::pair<std::string, std::string> decode(const std::string &sig)
{
    std::string params, result;
    size_t i = 1;
    while (i < sig.size() && sig[i] != ')') {
        if (!params.empty())
            params += ", ";
        params += typeAt(sig, i);
    }
    ++i;
    if (i < sig.size())
        result = typeAt(sig, i);
    return {params, result};
}

/* The table of a class: one row per call and result type, its overloads'
 * parameter lists side by side, in the class's own order. */
std::string block(const XUScriptClass *cls)
{
    struct Row {
        std::string call, result;
        std::vector<std::string> params;
    };
    std::vector<Row> rows;
    auto add = [&rows](const std::string &call, const std::string &params, const std::string &result) {
        for (Row &r : rows) {
            if (r.call == call && r.result == result) {
                r.params.push_back(params);
                return;
            }
        }
        rows.push_back({call, result, {params}});
    };
    const std::string name = shortName(utf8(cls->name));
    for (int k = 0; k < cls->staticFunctionCount; ++k) {
        const XUScriptFunction &f = cls->staticFunctions[k];
        const std::string n = utf8(f.name);
        auto [params, result] = decode(utf8(f.signature));
        if (n == "{create}")
            add("new x=" + name, params, "");
        else if (n != "{destroy}")
            add(name + "." + n, params, result);
    }
    for (int k = 0; k < cls->methodCount; ++k) {
        const XUScriptFunction &f = cls->methods[k];
        const std::string n = utf8(f.name);
        if (n == "{create}" || n == "{destroy}")
            continue;
        auto [params, result] = decode(utf8(f.signature));
        add("." + n, params, result);
    }
    std::ostringstream out;
    out << "| call | parameters | result |\n|---|---|---|\n";
    for (const Row &r : rows) {
        out << "| `" << r.call << "` | ";
        for (size_t i = 0; i < r.params.size(); ++i)
            out << (i > 0 ? "; " : "") << "(" << r.params[i] << ")";
        out << " | " << r.result << " |\n";
    }
    return out.str();
}

class ClassReference : public xusctest::EngineTest {};

TEST_F(ClassReference, DocumentedMethodTablesAreTheEngines)
{
    const std::string path = std::string(XU_DOCS_DIR) + "/classes.md";
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream all;
    all << in.rdbuf();
    std::string page = all.str();

    const bool write = std::getenv("XU_WRITE_CLASS_REFERENCE") != nullptr;
    std::vector<std::string> missing;
    for (int index = 0; index < XUSC_LANG_CLASS_COUNT; ++index) {
        const XUScriptClass *cls = langClass(index);
        if (cls == nullptr || cls->name == nullptr)
            continue;
        const std::string name = utf8(cls->name);
        const std::string open = "<!-- methods " + name + " -->\n", close = "<!-- end -->\n";
        size_t at = page.find(open);
        if (at == std::string::npos) {
            if (write)
                page += "\n### " + shortName(name) + "\n\n" + open + block(cls) + close;
            else
                missing.push_back(name);
            continue;
        }
        size_t from = at + open.size(), to = page.find(close, from);
        ASSERT_NE(to, std::string::npos) << name << ": block without its end";
        if (write)
            page.replace(from, to - from, block(cls));
        else
            EXPECT_EQ(page.substr(from, to - from), block(cls))
                << name << ": the table differs from the class (XU_WRITE_CLASS_REFERENCE=1 rewrites it)";
    }
    EXPECT_TRUE(missing.empty()) << "classes without a block in docs/classes.md: " << missing.size()
                                 << ", first " << (missing.empty() ? "" : missing[0]);
    if (write) {
        std::ofstream out(path);
        out << page;
    }
}

} // namespace
