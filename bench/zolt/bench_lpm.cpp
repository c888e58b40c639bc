// Longest-prefix match: libzolt against DPDK's rte_lpm / rte_lpm6 and a
// per-length hash, on one full-size IPv4 and IPv6 routing table and the same
// lookup addresses, all in one process.  For each peer: add and remove rates
// for the whole table, lookup rates on random addresses and on addresses
// inside stored prefixes, the bytes the structure says it holds and the
// process's resident growth while it was built.  A summary at the end gives
// each libzolt row as a ratio of each peer's and checks that all peers
// returned the same next hops.
//
//   bench_lpm [--lpm_scale=F] [--lpm_seed=N] [benchmark flags]
// F (also LPM_SCALE) scales the table and lookup counts: 1 is full size
// (900,000 IPv4 and 200,000 IPv6 prefixes, 10 M addresses per lookup set),
// the default 0.25.
#include "lpm_bench.h"

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lpm {

namespace {

std::optional<Dataset<V4>> v4_set;
std::optional<Dataset<V6>> v6_set;
std::map<std::string, std::vector<Answers>> answer_sets;

} // namespace

void set_data(Dataset<V4> v4, Dataset<V6> v6)
{
    v4_set = std::move(v4);
    v6_set = std::move(v6);
}

template <> const Dataset<V4> &data<V4>() { return *v4_set; }
template <> const Dataset<V6> &data<V6>() { return *v6_set; }

int64_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

void return_free_heap() { malloc_trim(0); }

void record_answers(const std::string &set, const std::string &peer, uint64_t hits, uint64_t hop_sum)
{
    std::vector<Answers> &v = answer_sets[set];
    std::erase_if(v, [&](const Answers &a) { return a.peer == peer; });
    v.push_back({peer, hits, hop_sum});
}

const std::map<std::string, std::vector<Answers>> &answers() { return answer_sets; }

namespace detail {

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

benchmark::Counter bytes_counter(int64_t bytes)
{
    return benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

} // namespace detail

namespace {

std::string load_average()
{
    std::ifstream f("/proc/loadavg");
    std::string one, five, fifteen;
    f >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// "900000 prefixes: /24 60.0%, /22 12.0%, ..." for the lengths holding most.
template <class F> std::string describe_table(const std::vector<Prefix<F>> &table)
{
    std::map<int, size_t> per_len;
    for (const Prefix<F> &p : table)
        ++per_len[p.len];
    std::vector<std::pair<size_t, int>> by_count;
    for (auto [len, n] : per_len)
        by_count.emplace_back(n, len);
    std::sort(by_count.rbegin(), by_count.rend());
    std::string out = std::to_string(table.size()) + " prefixes /" + std::to_string(per_len.begin()->first) + "-/" +
                      std::to_string(per_len.rbegin()->first) + ":";
    char buf[32];
    for (size_t i = 0; i < std::min<size_t>(6, by_count.size()); ++i) {
        std::snprintf(buf, sizeof buf, " /%d %.1f%%", by_count[i].second,
                      100.0 * static_cast<double>(by_count[i].first) / static_cast<double>(table.size()));
        out += buf;
    }
    return out;
}

// --lpm_scale=F and --lpm_seed=N (or LPM_SCALE, LPM_SEED), taken out of argv
// before the benchmark library reads it.
std::optional<Scale> scale_from(int &argc, char **argv)
{
    Scale s;
    if (const char *e = std::getenv("LPM_SCALE"))
        s.factor = std::strtod(e, nullptr);
    if (const char *e = std::getenv("LPM_SEED"))
        s.seed = std::strtoull(e, nullptr, 0);
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--lpm_scale=", 12) == 0)
            s.factor = std::strtod(argv[i] + 12, nullptr);
        else if (std::strncmp(argv[i], "--lpm_seed=", 11) == 0)
            s.seed = std::strtoull(argv[i] + 11, nullptr, 0);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (!(s.factor > 0 && s.factor <= 20)) {
        std::fprintf(stderr, "bench_lpm: the scale must be above 0 and at most 20\n");
        return std::nullopt;
    }
    return s;
}

// The console output, then a summary: per family one line per peer with the
// medians of its figures, libzolt's rows as ratios of each other peer's, and
// whether all peers answered the lookups alike.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Counters inline after each row: the rows carry different counters, and
    // a table would repeat its header at each change.
    explicit SummaryReporter(std::vector<std::string> notes)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None), notes_(std::move(notes))
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration)
                continue;
            // Names are <family>/<op>/<peer>.
            const std::string &name = r.run_name.function_name;
            const size_t a = name.find('/'), b = name.find('/', a + 1);
            if (a == std::string::npos || b == std::string::npos)
                continue;
            const std::string family = name.substr(0, a), op = name.substr(a + 1, b - a - 1), peer = name.substr(b + 1);
            std::vector<std::string> &peers = peers_[family];
            if (std::find(peers.begin(), peers.end(), peer) == peers.end())
                peers.push_back(peer);
            auto &figures = figures_[family + "/" + peer];
            for (const auto &[counter, metric] : metrics_of(op))
                if (auto it = r.counters.find(counter); it != r.counters.end())
                    figures[metric].push_back(it->second.value);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::FILE *out = stdout;
        std::fprintf(out, "\n==== summary (medians; load average at the end %s)\n", load_average().c_str());
        for (const std::string &note : notes_)
            std::fprintf(out, "%s\n", note.c_str());
        // Named members rather than a structured binding: the lambda below
        // captures them, which clang 14 does not allow of a binding.
        for (const auto &row : peers_) {
            const std::string &family = row.first;
            const auto &peers = row.second;
            const int width = label_width(peers);
            std::fprintf(out, "\n%-*s", width, family.c_str());
            for (const char *m : columns)
                std::fprintf(out, " %11s", m);
            std::fprintf(out, "\n");
            for (const std::string &peer : peers)
                print_row(out, width, peer, [&](const char *m) { return figure_cell(m, median(family, peer, m)); });
            print_ratios(out, width, family, peers);
        }
        print_answers(out);
        std::fflush(out);
    }

private:
    static constexpr const char *columns[] = {"add/s", "random/s", "hits/s", "remove/s", "held", "rss_growth"};

    static std::vector<std::pair<std::string, std::string>> metrics_of(const std::string &op)
    {
        if (op == "add")
            return {{"items_per_second", "add/s"}, {"held", "held"}, {"rss_growth", "rss_growth"}};
        if (op == "lookup_random")
            return {{"items_per_second", "random/s"}};
        if (op == "lookup_hits")
            return {{"items_per_second", "hits/s"}};
        if (op == "remove")
            return {{"items_per_second", "remove/s"}};
        return {};
    }

    static bool is_zolt(const std::string &peer) { return peer.rfind("zolt_", 0) == 0; }

    std::optional<double> median(const std::string &family, const std::string &peer, const std::string &metric) const
    {
        auto f = figures_.find(family + "/" + peer);
        if (f == figures_.end())
            return std::nullopt;
        auto m = f->second.find(metric);
        if (m == f->second.end() || m->second.empty())
            return std::nullopt;
        std::vector<double> v = m->second;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    }

    static int label_width(const std::vector<std::string> &peers)
    {
        size_t w = 12, longest_peer = 0;
        for (const std::string &p : peers)
            longest_peer = std::max(longest_peer, p.size());
        w = std::max(w, 2 * longest_peer + 1); // "zolt_.../peer" in the ratio lines
        return static_cast<int>(w);
    }

    static std::string figure_cell(const char *metric, std::optional<double> v)
    {
        if (!v)
            return "-";
        char cell[32];
        const bool bytes = std::strcmp(metric, "held") == 0 || std::strcmp(metric, "rss_growth") == 0;
        if (bytes && *v >= 1024.0 * 1024.0)
            std::snprintf(cell, sizeof cell, "%.1fMiB", *v / (1024.0 * 1024.0));
        else if (bytes)
            std::snprintf(cell, sizeof cell, "%.1fKiB", *v / 1024.0);
        else if (*v >= 1e6)
            std::snprintf(cell, sizeof cell, "%.2fM", *v / 1e6);
        else
            std::snprintf(cell, sizeof cell, "%.1fk", *v / 1e3);
        return cell;
    }

    template <class Cell> static void print_row(std::FILE *out, int width, const std::string &label, Cell cell)
    {
        std::fprintf(out, "%-*s", width, label.c_str());
        for (const char *m : columns)
            std::fprintf(out, " %11s", cell(m).c_str());
        std::fprintf(out, "\n");
    }

    // Rates: above 1 libzolt does more per second.  Memory: below 1 it holds less.
    void print_ratios(std::FILE *out, int width, const std::string &family, const std::vector<std::string> &peers) const
    {
        bool any = false;
        for (const std::string &z : peers) {
            if (!is_zolt(z))
                continue;
            for (const std::string &p : peers) {
                if (is_zolt(p))
                    continue;
                if (!any)
                    std::fprintf(out, "ratios libzolt/peer (rates: >1 libzolt faster; memory: <1 libzolt smaller)\n");
                any = true;
                print_row(out, width, z + "/" + p, [&](const char *m) -> std::string {
                    auto zv = median(family, z, m), pv = median(family, p, m);
                    if (!zv || !pv || *pv == 0)
                        return "-";
                    const double r = *zv / *pv;
                    char cell[32];
                    if (r < 0.001)
                        return "<0.001x";
                    std::snprintf(cell, sizeof cell, r < 0.1 ? "%.3fx" : "%.2fx", r);
                    return cell;
                });
            }
        }
    }

    static void print_answers(std::FILE *out)
    {
        std::fprintf(out, "\n");
        for (const auto &row : answers()) {
            const std::string &set = row.first;
            const auto &v = row.second;
            const bool agree = std::all_of(v.begin(), v.end(), [&](const Answers &a) {
                return a.hits == v.front().hits && a.hop_sum == v.front().hop_sum;
            });
            std::fprintf(out, "lookups %-12s %s across %zu peers (%" PRIu64 " matched, next-hop sum %" PRIu64 ")\n",
                         set.c_str(), agree ? "agree" : "DIFFER", v.size(), v.front().hits, v.front().hop_sum);
            if (!agree)
                for (const Answers &a : v)
                    std::fprintf(out, "  %-24s %" PRIu64 " matched, next-hop sum %" PRIu64 "\n", a.peer.c_str(), a.hits,
                                 a.hop_sum);
        }
    }

    std::vector<std::string> notes_;
    std::map<std::string, std::vector<std::string>> peers_; // in the order they ran
    std::map<std::string, std::map<std::string, std::vector<double>>> figures_;
};

} // namespace

} // namespace lpm

int main(int argc, char **argv)
{
    using namespace lpm;
    const std::optional<Scale> scale = scale_from(argc, argv);
    if (!scale)
        return 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    set_data(make_v4(*scale), make_v6(*scale));
    std::vector<std::string> notes = {
        "ipv4 table: " + describe_table(data<V4>().table),
        "ipv6 table: " + describe_table(data<V6>().table),
        "lookups: " + std::to_string(scale->lookups()) + " random and as many inside stored prefixes, per family",
    };
    benchmark::AddCustomContext("lpm_scale", std::to_string(scale->factor));
    benchmark::AddCustomContext("lpm_seed", std::to_string(scale->seed));
    benchmark::AddCustomContext("load_average_at_start", load_average());

    const bool dpdk = dpdk_start();
    int zolt_rows = 0;
    for (Family f : {Family::v4, Family::v6}) {
        if (dpdk)
            register_dpdk(f);
        register_hash(f);
        zolt_rows += register_zolt(f);
        zolt_rows += register_zolt_copy(f);
    }
    if (zolt_rows == 0)
        notes.push_back("libzolt: no rows, this build has no database facade (zolt_db.h) yet");

    SummaryReporter reporter(std::move(notes));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::ClearRegisteredBenchmarks(); // frees the peers' structures while DPDK still runs
    dpdk_stop();
    benchmark::Shutdown();
    return 0;
}
