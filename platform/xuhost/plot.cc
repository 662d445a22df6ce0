/*
 * plot.cc - the host's plot handler. Each "scatter", "series" or "vbar"
 * line of the plot text names its columns with x= and y=; the columns come
 * from the plot's first table. Each plot of a run is drawn to a file of its
 * own in the current folder, "<name>.svg", then "<name>-2.svg" ..., through
 * gnuplot, run without a shell; standard error says where the file is, a
 * plot that fails leaves no file, and a line the handler cannot draw is
 * named in a warning rather than guessed at. Bars start at 0.
 */
#include "plot.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "xuctb.h"

extern char **environ;

namespace {

constexpr XUStatus kPlotFailed = (XUStatus)0x803fc009;

struct Layer {
    std::string kind; /* scatter, series, vbar */
    std::string x, y;
};

std::string lower(std::string s)
{
    for (char &c : s)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return s;
}

/* The value of key= among the words of a line ("x=a", "x = a"). */
std::string option(const std::vector<std::string> &words, const char *key)
{
    for (size_t i = 0; i < words.size(); ++i) {
        std::string w = lower(words[i]);
        std::string k = std::string(key) + "=";
        if (w.rfind(k, 0) == 0 && w.size() > k.size())
            return words[i].substr(k.size());
        if (w == key && i + 2 < words.size() && words[i + 1] == "=")
            return words[i + 2];
        if (w == k && i + 1 < words.size())
            return words[i + 1];
    }
    return "";
}

const TevlResultColumn *column(const TevlResultTable *t, const std::string &name)
{
    for (const TevlResultColumn *c = t->firstColumn; c != nullptr; c = c->next)
        if (c->nameLength == name.size() && strncasecmp(c->name, name.data(), name.size()) == 0)
            return c;
    return nullptr;
}

/* A cell as gnuplot reads it: a number, "?" for a missing one, or a quoted
 * text. */
std::string cellText(const TevlResultColumn *c, const char *data)
{
    const char *cell = data + c->rowOffset;
    char out[64];
    switch (c->type) {
    case TEVL_CT_INT32:
    case TEVL_CT_DATE: {
        int32_t n;
        memcpy(&n, cell, 4);
        return std::to_string(n);
    }
    case TEVL_CT_INT64:
    case TEVL_CT_TIME:
    case TEVL_CT_DATETIME: {
        int64_t n;
        memcpy(&n, cell, 8);
        return std::to_string(n);
    }
    case TEVL_CT_DOUBLE: {
        double d;
        uint64_t bits;
        memcpy(&d, cell, 8);
        memcpy(&bits, cell, 8);
        if ((bits >> 48) == 0xffff || d != d)
            return "?";
        std::snprintf(out, sizeof out, "%.17g", d);
        return out;
    }
    case TEVL_CT_CHAR:
    case TEVL_CT_VARCHAR: {
        std::string s;
        if (c->type == TEVL_CT_CHAR) {
            s.assign(cell, c->width);
        } else {
            TevlVarCell v;
            memcpy(&v, cell, sizeof v);
            if (v.data != nullptr)
                s.assign(v.data, v.length);
        }
        std::string q = "\"";
        for (char ch : s)
            q += ch == '"' || ch == '\n' || ch == '\r' ? '\'' : ch;
        return q + "\"";
    }
    default:
        return "?";
    }
}

/* A text inside a gnuplot single-quoted string. */
std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "''";
        else if (c != '\n' && c != '\r')
            q += c;
    }
    return q + "'";
}

std::string safeName(const std::string &s)
{
    std::string out;
    for (char c : s)
        out += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                   ? c
                   : '_';
    return out.empty() ? "plot" : out;
}

bool runGnuplot(const std::string &script)
{
    const char *argv[] = {"gnuplot", script.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "gnuplot", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* The files this run's plots were drawn to: each plot gets one of its own,
 * "<name>.svg", then "<name>-2.svg", "<name>-3.svg" ... */
std::mutex drawnLock;
std::set<std::string> drawn;

std::string nextFile(const std::string &dir, const std::string &base)
{
    std::lock_guard<std::mutex> g(drawnLock);
    for (unsigned k = 1;; ++k) {
        std::string path = dir + "/" + base + (k == 1 ? "" : "-" + std::to_string(k)) + ".svg";
        if (drawn.count(path) == 0)
            return path;
    }
}

/* The lowest y value of the layers' rows, when any is a number. */
bool lowestY(const TevlResultTable *t, const std::vector<Layer> &layers, double *low)
{
    bool any = false;
    for (const Layer &l : layers) {
        const TevlResultColumn *cy = column(t, l.y);
        for (const TevlResultRow *row = t->firstRow; row != nullptr; row = row->next) {
            std::string text = cellText(cy, row->data);
            char *end = nullptr;
            double d = std::strtod(text.c_str(), &end);
            if (text.empty() || text[0] == '"' || text == "?" || *end != 0)
                continue;
            *low = any && *low < d ? *low : d;
            any = true;
        }
    }
    return any;
}

} // namespace

XUStatus hostPlot(TevlContext *, void *plot, void *)
{
    auto *r = static_cast<TevlPlotRecord *>(plot);
    if (r == nullptr || r->tableCount == 0 || r->tables[0].handle == nullptr) {
        std::fprintf(stderr, "xuhost: plot: the plot has no table to draw from\n");
        return kPlotFailed;
    }
    auto *handle = static_cast<XUCtbTable *>(r->tables[0].handle);
    const TevlResultTable *t = handle->table;
    if (t == nullptr) {
        std::fprintf(stderr, "xuhost: plot: the plot's table cannot be read\n");
        return kPlotFailed;
    }
    std::vector<Layer> layers;
    std::istringstream lines(std::string(r->plotText != nullptr ? r->plotText : "", r->plotTextLength));
    std::string line;
    std::string text = lines.str();
    for (char &c : text)
        c = c == ';' ? '\n' : c;
    lines.str(text);
    while (std::getline(lines, line, '\n')) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        if (words.empty())
            continue;
        std::string kind = lower(words[0]);
        Layer l{kind, option(words, "x"), option(words, "y")};
        bool known = kind == "scatter" || kind == "series" || kind == "vbar";
        if (!known || l.x.empty() || l.y.empty() || column(t, l.x) == nullptr || column(t, l.y) == nullptr) {
            std::fprintf(stderr, "xuhost: plot: warning: cannot draw \"%s\"\n", line.c_str());
            continue;
        }
        layers.push_back(l);
    }
    if (layers.empty()) {
        std::fprintf(stderr, "xuhost: plot: nothing to draw\n");
        return kPlotFailed;
    }
    std::string base = safeName(r->tables[0].name != nullptr && std::strcmp(r->tables[0].name, "__TABLE__") != 0
                                    ? r->tables[0].name
                                    : std::string(t->name != nullptr ? t->name : "", t->nameLength));
    char dir[] = "/tmp/xuhost_plotXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return kPlotFailed;
    char cwd[4096];
    std::string svg = nextFile(getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".", base);
    /* gnuplot draws into a file of its own beside the plot's, which takes
     * the plot's name only when the drawing is done: a plot that fails
     * leaves nothing behind. */
    std::string drawing = svg + ".part";
    std::string script = std::string(dir) + "/plot.gp";
    std::ofstream gp(script);
    gp << "set terminal svg size 800,600 noenhanced\n";
    gp << "set output " << quoted(drawing) << "\n";
    gp << "set datafile missing '?'\n";
    if (r->description != nullptr && *r->description != 0)
        gp << "set title " << quoted(r->description) << "\n";
    /* Bars measure from 0: their value axis starts there, or at the lowest
     * value when one is below it. */
    bool bars = false;
    for (const Layer &l : layers)
        bars = bars || l.kind == "vbar";
    double low = 0;
    if (bars && lowestY(t, layers, &low) && low < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", low);
        gp << "set yrange [" << text << ":*]\n";
    } else if (bars) {
        gp << "set yrange [0:*]\n";
    }
    std::string plotCmd = "plot ";
    for (size_t i = 0; i < layers.size(); ++i) {
        const Layer &l = layers[i];
        std::string data = std::string(dir) + "/layer" + std::to_string(i) + ".dat";
        std::ofstream out(data);
        const TevlResultColumn *cx = column(t, l.x), *cy = column(t, l.y);
        for (const TevlResultRow *row = t->firstRow; row != nullptr; row = row->next)
            out << cellText(cx, row->data) << " " << cellText(cy, row->data) << "\n";
        if (i > 0)
            plotCmd += ", ";
        if (l.kind == "vbar") {
            gp << "set style fill solid 0.6\nset boxwidth 0.8 relative\n";
            plotCmd += quoted(data) + " using 0:2:xtic(1) with boxes title " + quoted(l.y);
        } else {
            plotCmd += quoted(data) + " using 1:2 with " + (l.kind == "series" ? "lines" : "points") +
                       " title " + quoted(l.y);
        }
    }
    gp << plotCmd << "\n";
    bool ok = gp.good();
    gp.close();
    ok = ok && runGnuplot(script);
    std::string cleanup = std::string(dir);
    for (size_t i = 0; i < layers.size(); ++i)
        unlink((cleanup + "/layer" + std::to_string(i) + ".dat").c_str());
    unlink(script.c_str());
    rmdir(dir);
    struct stat st;
    ok = ok && stat(drawing.c_str(), &st) == 0 && st.st_size > 0 && rename(drawing.c_str(), svg.c_str()) == 0;
    if (!ok) {
        unlink(drawing.c_str());
        std::fprintf(stderr, "xuhost: plot: gnuplot could not draw %s\n", svg.c_str());
        return kPlotFailed;
    }
    {
        std::lock_guard<std::mutex> g(drawnLock);
        drawn.insert(svg);
    }
    std::fprintf(stderr, "xuhost: plot: drawn to %s\n", svg.c_str());
    return XU_OK;
}
