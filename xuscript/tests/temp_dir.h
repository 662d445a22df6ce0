/*
 * temp_dir.h - a temporary directory that goes with the test: made under
 * /tmp on construction, removed with everything in it on destruction, with
 * path joining, the path as the engine's UTF-16 text, and file bytes put
 * and got.
 */
#ifndef XUSC_TEMP_DIR_H
#define XUSC_TEMP_DIR_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>

namespace xusctest {

class TempDir {
public:
    /* path stays empty when the directory could not be made. */
    explicit TempDir(const std::string &prefix = "xusctest")
    {
        std::string pattern = "/tmp/" + prefix + "XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~TempDir()
    {
        // remove_all does not follow links, so a link out of the tree is safe.
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    /* The path of rel inside the directory; the directory itself for "". */
    std::string at(const std::string &rel) const { return rel.empty() ? path : path + "/" + rel; }

    /* The same as the engine's text; the paths used here are ASCII. */
    std::u16string wide(const std::string &rel) const
    {
        std::string p = at(rel);
        return std::u16string(p.begin(), p.end());
    }

    void put(const std::string &rel, const std::string &bytes) const
    {
        std::ofstream(at(rel), std::ios::binary) << bytes;
    }
    /* The file's bytes; empty when it cannot be read. */
    std::string get(const std::string &rel) const
    {
        std::ifstream in(at(rel), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    /* Whether the name exists, a dangling link included. */
    bool exists(const std::string &rel) const
    {
        struct stat st;
        return ::lstat(at(rel).c_str(), &st) == 0;
    }

    std::string path;
};

} // namespace xusctest

#endif
