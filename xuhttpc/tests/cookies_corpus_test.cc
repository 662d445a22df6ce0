/* The cookie parser cases of the public http-state test corpus (the cases
 * the jar's rules cover; the file lists the others and why): each case's
 * Set-Cookie values go into a fresh jar as responses from the corpus's
 * host, and the Cookie header of the follow-up request must be the one
 * the corpus expects. */
#include <fstream>
#include <sstream>

#include "cookies_support.h"

namespace cookietest {
namespace {

struct CorpusCase {
    std::string id;
    std::vector<std::string> set;
    std::string to;
    std::string expect;
    bool hasExpect = false;
};

std::string dataFile()
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/') + 1) + "data/http_state_parser.txt";
}

/* "key:value|" lines; the value ends at the last '|'. */
bool field(const std::string &line, const char *key, std::string *value)
{
    std::string k = std::string(key) + ":";
    if (line.compare(0, k.size(), k) != 0)
        return false;
    size_t bar = line.rfind('|');
    if (bar == std::string::npos || bar < k.size())
        *value = line.substr(k.size());
    else
        *value = line.substr(k.size(), bar - k.size());
    return true;
}

std::vector<CorpusCase> loadCorpus()
{
    std::ifstream in(dataFile(), std::ios::binary);
    std::vector<CorpusCase> out;
    std::string line, v;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (field(line, "case", &v)) {
            out.push_back(CorpusCase{});
            out.back().id = v;
        } else if (out.empty()) {
            continue;
        } else if (field(line, "set", &v)) {
            out.back().set.push_back(v);
        } else if (field(line, "to", &v)) {
            out.back().to = v;
        } else if (field(line, "expect", &v)) {
            out.back().expect = v;
            out.back().hasExpect = true;
        }
    }
    return out;
}

/* The request target: host and path (query included). */
void target(const CorpusCase &c, std::string *host, std::string *path)
{
    *host = "home.example.org";
    *path = "/cookie-parser-result?" + c.id;
    if (c.to.empty())
        return;
    std::string t = c.to;
    size_t scheme = t.find("://");
    if (scheme == std::string::npos) {
        *path = t;
        return;
    }
    size_t start = scheme + 3;
    size_t slash = t.find('/', start);
    std::string authority = t.substr(start, slash == std::string::npos ? std::string::npos
                                                                        : slash - start);
    *host = authority.substr(0, authority.find(':'));
    *path = slash == std::string::npos ? "/" : t.substr(slash);
}

TEST_F(JarTest, HttpStateCorpusCasesGiveTheExpectedCookieHeader)
{
    std::vector<CorpusCase> cases = loadCorpus();
    ASSERT_GE(cases.size(), 150u) << "corpus data not found at " << dataFile();
    size_t run = 0;
    for (const CorpusCase &c : cases) {
        ASSERT_TRUE(c.hasExpect) << c.id;
        CookieJar *jar = newJar();
        ASSERT_NE(jar, nullptr);
        std::u16string setPath = fromUtf8("/cookie-parser?" + c.id);
        for (const std::string &value : c.set)
            add(jar, fromUtf8(value), u"home.example.org", setPath);
        std::string host, path;
        target(c, &host, &path);
        std::u16string got = header(jar, fromUtf8(host), fromUtf8(path));
        EXPECT_EQ(got, fromUtf8(c.expect))
            << c.id << ": got \"" << xutest::narrow(got) << "\" to " << host << path;
        ++run;
    }
    EXPECT_EQ(run, cases.size());
}

} // namespace
} // namespace cookietest
