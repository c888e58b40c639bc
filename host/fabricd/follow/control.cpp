// The control socket.  The server never blocks and never holds much: every
// client has an input buffer, read only while nothing it sent waits to be
// answered, and an output buffer that a reply is framed into a slice at a
// time as the socket takes it; a client that goes away mid-reply is closed
// without a signal (MSG_NOSIGNAL).
#include "control.h"

#include "libpoll.h"
#include "loop_clock.h"
#include "table.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <variant>

namespace follow {

// ---- Commands -----------------------------------------------------------------------

namespace {

// A reply record (a route, ...) is made once, as its fields in order; its
// text form and its JSON object are both written from them, so that a new
// field is one line where the record is made.
struct field;
using fields = std::vector<field>;
struct field {
    enum class show : uint8_t { both, text, json };
    std::string name; // the JSON member
    std::string word; // in the text: the word before the value, "" for the value alone
    using value_type = std::variant<std::string, uint64_t, bool, std::vector<std::string>, std::vector<fields>>;
    value_type value;
    show where = show::both;
};

// The text form: "WORD VALUE" per field, separated by spaces; a true flag is
// its word alone, a list its records one after the other.
std::string text_of(const fields &fs)
{
    std::string out;
    auto put = [&out](const std::string &piece) {
        if (piece.empty())
            return;
        out += (out.empty() ? "" : " ") + piece;
    };
    for (const field &f : fs) {
        if (f.where == field::show::json)
            continue;
        auto worded = [&f](const std::string &v) { return f.word.empty() ? v : f.word + " " + v; };
        if (const auto *str = std::get_if<std::string>(&f.value))
            put(worded(*str));
        else if (const auto *n = std::get_if<uint64_t>(&f.value))
            put(worded(std::to_string(*n)));
        else if (const auto *b = std::get_if<bool>(&f.value))
            put(*b ? f.word : "");
        else if (const auto *strs = std::get_if<std::vector<std::string>>(&f.value))
            for (const std::string &item : *strs)
                put(item);
        else
            for (const fields &item : std::get<std::vector<fields>>(f.value))
                put(text_of(item));
    }
    return out;
}

// A JSON string: quotes, backslashes and control characters escaped; bytes
// that are not UTF-8 (an interface name may hold any) taken as Latin-1.
std::string json_string(const std::string &s)
{
    std::string out = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    char esc[8];
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence (no overlong forms, no surrogates,
        // nothing past U+10FFFF) is copied; anything else is one Latin-1 byte.
        size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k)
            ok = (p[i + k] & 0xc0) == 0x80;
        if (ok && len == 3)
            ok = !(c == 0xe0 && p[i + 1] < 0xa0) && !(c == 0xed && p[i + 1] >= 0xa0);
        if (ok && len == 4)
            ok = !(c == 0xf0 && p[i + 1] < 0x90) && !(c == 0xf4 && p[i + 1] >= 0x90);
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            ++i;
        }
    }
    return out + "\"";
}

// The JSON form: one object, the fields under their names.
std::string json_of(const fields &fs)
{
    std::string out = "{";
    for (const field &f : fs) {
        if (f.where == field::show::text)
            continue;
        if (out.size() > 1)
            out += ",";
        out += json_string(f.name) + ":";
        if (const auto *str = std::get_if<std::string>(&f.value)) {
            out += json_string(*str);
        } else if (const auto *n = std::get_if<uint64_t>(&f.value)) {
            out += std::to_string(*n);
        } else if (const auto *b = std::get_if<bool>(&f.value)) {
            out += *b ? "true" : "false";
        } else if (const auto *strs = std::get_if<std::vector<std::string>>(&f.value)) {
            out += "[";
            for (const std::string &item : *strs)
                out += (out.back() == '[' ? "" : ",") + json_string(item);
            out += "]";
        } else {
            out += "[";
            for (const fields &item : std::get<std::vector<fields>>(f.value))
                out += (out.back() == '[' ? "" : ",") + json_of(item);
            out += "]";
        }
    }
    return out + "}";
}

// Where a route stands on the devices: offloaded, to-cpu:REASON or
// not-offloaded:REASON (covers-unoffloaded names a route beneath it).
std::string state_word(const route_view &r)
{
    if (r.offloaded)
        return "offloaded";
    std::string s = (r.held == program::hold::cpu ? "to-cpu:" : "not-offloaded:") + r.reason;
    if (r.covers)
        s += "(" + to_string(*r.covers) + ")";
    return s;
}

// A route: PREFIX [TYPE] [nhid N], each next hop "via GATEWAY dev IFNAME
// [weight W] [nhid N] [lladdr MAC]", then its state on the devices.
fields route_fields(const table &t, const route_view &r)
{
    using show = field::show;
    fields f;
    f.push_back({"table", "", uint64_t{r.table}, show::json});
    f.push_back({"dst", "", to_string(r.dst)});
    f.push_back({"metric", "", uint64_t{r.metric}, show::json});
    f.push_back({"type", "", std::string(type_word(r.type)),
                 r.type == route_type::unicast ? show::json : show::both});
    if (r.nh_id != 0)
        f.push_back({"nhid", "nhid", uint64_t{r.nh_id}});
    std::vector<fields> hops;
    for (const route_view::hop &n : r.nexthops) {
        fields h;
        if (n.gateway.family != 0)
            h.push_back({"gateway", "via", to_string(n.gateway)});
        h.push_back({"dev", "dev", t.ifname(n.ifindex)});
        h.push_back({"weight", "weight", uint64_t{n.weight}, n.weight == 1 ? show::json : show::both});
        if (n.nh_id != 0 && n.nh_id != r.nh_id)
            h.push_back({"nhid", "nhid", uint64_t{n.nh_id}});
        if (n.mac_known) {
            char mac[20];
            h.push_back({"lladdr", "lladdr", std::string(hal_mac_to_string(n.mac, mac))});
        }
        hops.push_back(std::move(h));
    }
    f.push_back({"nexthops", "", std::move(hops)});
    f.push_back({"offloaded", "", r.offloaded, show::json});
    f.push_back({"to_cpu", "", r.held == program::hold::cpu, show::json});
    if (!r.offloaded)
        f.push_back({"reason", "", r.reason, show::json});
    if (r.covers)
        f.push_back({"covers", "", to_string(*r.covers), show::json});
    f.push_back({"state", "", state_word(r), show::text});
    return f;
}

// What the devices do with an address: "hw: PREFIX via G dev D ...",
// "hw: cpu PREFIX" or "hw: none"; in JSON {"held": "route"|"cpu"|"none", ...}.
fields device_fields(const table &t, const device_view &d)
{
    using show = field::show;
    fields f;
    const char *held = d.held == program::hold::fwd ? "route" : d.held == program::hold::cpu ? "cpu" : "none";
    f.push_back({"held", "", std::string(held), show::json});
    f.push_back({"hw", "", std::string(d.held == program::hold::fwd ? "hw:" : std::string("hw: ") + held), show::text});
    if (d.held == program::hold::off)
        return f;
    f.push_back({"dst", "", to_string(d.dst)});
    std::vector<fields> hops;
    for (const hw_nexthop &n : d.nexthops) {
        fields h;
        if (n.gateway.family != 0)
            h.push_back({"gateway", "via", to_string(n.gateway)});
        h.push_back({"dev", "dev", t.port_name(n.port)});
        h.push_back({"weight", "weight", uint64_t{n.weight}, n.weight == 1 ? show::json : show::both});
        hops.push_back(std::move(h));
    }
    f.push_back({"nexthops", "", std::move(hops)});
    return f;
}

// Routes as text lines, or as one JSON array written one route per line (a
// large table stays a stream of short lines).
void put_routes(reply &r, const table &t, const std::vector<route_view> &routes, bool json)
{
    if (!json) {
        for (const route_view &v : routes)
            r.lines.push_back(text_of(route_fields(t, v)));
        return;
    }
    r.lines.push_back("[");
    for (size_t i = 0; i < routes.size(); ++i)
        r.lines.push_back(json_of(route_fields(t, routes[i])) + (i + 1 < routes.size() ? "," : ""));
    r.lines.push_back("]");
}

// `stats` as one JSON object: counters as numbers, words as strings.
std::string stats_json(const stats_lines &stats)
{
    fields f;
    for (const auto &[name, value] : stats) {
        bool number = !value.empty() && value.size() <= 19 && value.find_first_not_of("0123456789") == std::string::npos;
        f.push_back({name, "", number ? field::value_type(uint64_t{std::stoull(value)}) : field::value_type(value)});
    }
    return json_of(f);
}

// Status 2 means the command could not be carried out; status 1 is kept for an audit that found
// differences.
reply error(const std::string &what)
{
    reply r;
    r.lines.push_back("error: " + what);
    r.status = 2;
    return r;
}

// "table T": a followed kernel table, by id or "main".
bool parse_table(const table &t, const std::string &word, uint32_t &id, reply &err)
{
    std::vector<uint32_t> one;
    std::string why;
    if (!parse_table_list(word, one, why) || one.size() != 1) {
        err = error("bad table '" + word + "'");
        return false;
    }
    if (!t.follows(one[0])) {
        err = error("table " + std::to_string(one[0]) + " is not followed");
        return false;
    }
    id = one[0];
    return true;
}

// "name: value" lines, or one JSON object of them.
void put_counters(reply &r, const stats_lines &lines, bool json)
{
    if (json) {
        r.lines.push_back(stats_json(lines));
        return;
    }
    for (const auto &[name, value] : lines)
        r.lines.push_back(name + ": " + value);
}

// Each device's use of its slots: used and free, per followed table and
// family, its ECMP sets, and what the device itself reports.
stats_lines usage_lines(const table &t)
{
    stats_lines s;
    auto add = [&s](const std::string &name, uint64_t value) { s.emplace_back(name, std::to_string(value)); };
    const std::vector<program::device_usage> all = t.devices().devices_usage();
    for (size_t d = 0; d < all.size(); ++d) {
        const program::device_usage &u = all[d];
        const std::string dev = "dev" + std::to_string(d) + "-";
        add(dev + "slots", u.slots);
        add(dev + "slots-used", u.used);
        add(dev + "slots-free", u.slots > u.used ? u.slots - u.used : 0);
        for (const program::device_usage::held &h : u.by_vrf) {
            const std::string where = dev + "table-" + std::to_string(t.tables().at(h.vrf)) + "-ipv" +
                                      std::to_string(h.family) + "-";
            add(where + "offloaded", h.forwarding);
            add(where + "to-cpu", h.to_cpu);
        }
        add(dev + "ecmp-sets", u.ecmp_sets);
        if (!u.reported)
            continue;
        const hal_resource_usage_t &r = u.report;
        add(dev + "report-routes-max", r.routes_max);
        add(dev + "report-routes-v6-max", r.routes_v6_max);
        add(dev + "report-hosts-max", r.hosts_max);
        add(dev + "report-ecmp-width", r.ecmp_width);
        add(dev + "report-routes-v4", r.routes_v4);
        add(dev + "report-routes-v6", r.routes_v6);
        add(dev + "report-ecmp-nh-used", r.ecmp_nh_used);
        add(dev + "report-acl-used", r.acl_used);
    }
    return s;
}

// A prefix as a user writes it: the address bits beyond its length zero.
bool parse_exact_prefix(const std::string &word, prefix &p, reply &err)
{
    if (!parse_prefix(word, p) || word.find('/') == std::string::npos) {
        err = error("bad prefix '" + word + "'");
        return false;
    }
    address given;
    parse_address(word.substr(0, word.find('/')), given);
    if (!(given == p.addr)) {
        err = error("bad prefix '" + word + "': address bits set beyond /" + std::to_string(p.len));
        return false;
    }
    return true;
}

// The words after a command: KEY VALUE pairs, each key at most once, of those
// allowed; a last word "json" asks for JSON.
struct options {
    std::map<std::string, std::string> given;
    bool json = false;
};
bool parse_options(const std::vector<std::string> &args, size_t at, const std::vector<std::string> &keys,
                   options &out, reply &err)
{
    size_t end = args.size();
    if (end > at && args[end - 1] == "json") {
        out.json = true;
        --end;
    }
    // "expected 'table T' after 'routes'": the key that lacks its value, or
    // every key when the word is none of them.
    auto expected = [&](const std::string &word) {
        std::string list;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (std::find(keys.begin(), keys.end(), word) != keys.end() && keys[i] != word)
                continue;
            std::string key = "'" + keys[i] + " " + (keys[i] == "table" ? "T" : keys[i] == "reason" ? "R" : "P") + "'";
            list += (list.empty() ? "" : i + 1 == keys.size() ? " or " : ", ") + key;
        }
        err = error("expected " + list + " after '" + args[at - 1] + "'");
        return false;
    };
    for (size_t i = at; i < end; i += 2) {
        const std::string &key = args[i];
        if (std::find(keys.begin(), keys.end(), key) == keys.end() || i + 1 >= end)
            return expected(key);
        if (!out.given.emplace(key, args[i + 1]).second) {
            err = error("'" + key + "' given twice");
            return false;
        }
    }
    return true;
}

const char *const commands = "(lookup, routes, stats, usage, audit)";

// Why the control socket cannot be made at path, in words that name it and
// what is in the way (bind says "Address already in use" for a directory).
std::string path_error(const std::string &path, int err)
{
    std::string why = std::strerror(err);
    struct stat st{};
    if (err == ENOENT) {
        size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        why += " (no folder " + folder + ")";
    } else if (err == EADDRINUSE && lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "a directory is in the way" : "a file that is not a socket is in the way";
    }
    return "control socket " + path + ": " + why;
}

// `routes` lists the table a slice at a time, each from the last prefix the
// one before sent, so a reply to a large table never holds the table: every
// route, or those under a prefix (they follow it in the table's order), of
// one reason or any.  JSON: one array, a route per line.
generator route_listing(const table &t, uint32_t id, std::optional<prefix> under, std::optional<std::string> reason,
                        bool json)
{
    return [&t, id, under, reason, json, after = under, first = true, items = size_t{0}](reply &r) mutable {
        std::vector<std::string> &lines = r.lines;
        if (first && json)
            lines.push_back("[");
        std::vector<route_view> slice = t.routes(id, after ? &*after : nullptr, listing_slice, first);
        first = false;
        bool more = slice.size() == listing_slice;
        for (const route_view &v : slice) {
            if (under && !within(v.dst, *under)) {
                more = false; // past what lies under it
                break;
            }
            if (reason && (v.offloaded || v.reason != *reason))
                continue;
            lines.push_back(json ? (items++ ? "," : "") + json_of(route_fields(t, v)) : text_of(route_fields(t, v)));
        }
        if (!slice.empty())
            after = slice.back().dst;
        if (!more && json)
            lines.push_back("]");
        return more ? progress::more : progress::last;
    };
}

// An audit's reply: "in sync" or its differences (status 1), or in JSON one
// object; a failed dump is an error.
void put_audit(reply &r, const auditor::result &a, bool json)
{
    if (!a.ok) {
        r.lines.push_back("error: cannot dump the kernel's tables: " + a.error);
        r.status = 2;
        return;
    }
    r.status = a.differences.empty() ? 0 : 1;
    if (json) {
        fields f;
        f.push_back({"in-sync", "", a.differences.empty()});
        f.push_back({"differences", "", a.differences});
        r.lines.push_back(json_of(f));
    } else if (a.differences.empty()) {
        r.lines.push_back("in sync");
    } else {
        r.lines.insert(r.lines.end(), a.differences.begin(), a.differences.end());
    }
}

// The reply to `audit` on the server: waits for the audit's end, then gives
// its lines.  The result is shared with the request's callback, which may
// outlive the reply (a client that left).
generator audit_reply(auditor &audits, bool json)
{
    auto outcome = std::make_shared<std::optional<auditor::result>>();
    audits.request([outcome](const auditor::result &a) { *outcome = a; });
    return [outcome, json](reply &r) {
        if (!*outcome)
            return progress::waiting;
        put_audit(r, **outcome, json);
        return progress::last;
    };
}

std::string end_line(int status) { return "#end " + std::to_string(status) + "\n"; }

} // namespace

reply answer(table &t, kernel_source &kernel, const std::string &line, auditor *audits)
{
    std::vector<std::string> args;
    std::stringstream words(line);
    for (std::string w; words >> w;)
        args.push_back(w);
    if (args.empty())
        return error(std::string("empty command ") + commands);
    const std::string &cmd = args[0];
    reply r;
    options opt;
    uint32_t id = t.tables().front();
    if (cmd == "lookup") {
        if (args.size() < 2)
            return error("usage: lookup ADDRESS|PREFIX [table T] [json]");
        if (!parse_options(args, 2, {"table"}, opt, r) ||
            (opt.given.count("table") && !parse_table(t, opt.given["table"], id, r)))
            return r;
        // An address: the longest-prefix match; a prefix: that prefix's route.
        std::optional<route_view> found;
        address a;
        prefix p;
        if (args[1].find('/') != std::string::npos) {
            if (!parse_exact_prefix(args[1], p, r))
                return r;
            found = t.exact(p, id);
        } else if (parse_address(args[1], a)) {
            found = t.lookup(a, id);
            p.addr = a;
            p.len = a.family == 6 ? 128 : 32;
        } else {
            return error("bad address '" + args[1] + "'");
        }
        // Then what the devices do with it (JSON: the route's member "hw").
        const device_view hw = t.device_lookup(p, id);
        if (opt.json) {
            fields f;
            if (found) {
                f = route_fields(t, *found);
                f.push_back({"hw", "", std::vector<fields>{device_fields(t, hw)}, field::show::json});
            }
            r.lines.push_back(found ? json_of(f) : "null");
        } else {
            r.lines.push_back(found ? text_of(route_fields(t, *found)) : "none");
            r.lines.push_back(text_of(device_fields(t, hw)));
        }
        return r;
    }
    if (cmd == "routes") {
        if (!parse_options(args, 1, {"table", "prefix", "under", "reason"}, opt, r) ||
            (opt.given.count("table") && !parse_table(t, opt.given["table"], id, r)))
            return r;
        if (opt.given.count("prefix") && opt.given.count("under"))
            return error("'prefix P' and 'under P' exclude each other");
        prefix p;
        std::optional<prefix> under;
        std::optional<std::string> reason;
        if (opt.given.count("reason"))
            reason = opt.given["reason"];
        if (opt.given.count("prefix")) {
            if (!parse_exact_prefix(opt.given["prefix"], p, r))
                return r;
            std::vector<route_view> found;
            if (std::optional<route_view> v = t.exact(p, id))
                found.push_back(std::move(*v));
            if (reason)
                std::erase_if(found, [&](const route_view &v) { return v.offloaded || v.reason != *reason; });
            put_routes(r, t, found, opt.json);
            return r;
        }
        if (opt.given.count("under")) {
            if (!parse_exact_prefix(opt.given["under"], p, r))
                return r;
            under = p;
        }
        r.more = route_listing(t, id, under, reason, opt.json);
        return r;
    }
    if (cmd == "stats") {
        if (!parse_options(args, 1, {}, opt, r))
            return error("usage: stats [json]");
        // The table's lines, then the loop's (its callbacks' timing, the
        // kernel session's held events), then the audit's.
        stats_lines stats = t.stats();
        for (auto &line : loop_stats())
            stats.push_back(std::move(line));
        if (audits != nullptr) {
            stats.emplace_back("audit", audits->under_way() ? "running" : "idle");
            stats.emplace_back("audits", std::to_string(audits->completed()));
        }
        put_counters(r, stats, opt.json);
        return r;
    }
    if (cmd == "usage") {
        if (!parse_options(args, 1, {}, opt, r))
            return error("usage: usage [json]");
        put_counters(r, usage_lines(t), opt.json);
        return r;
    }
    if (cmd == "audit") {
        if (!parse_options(args, 1, {}, opt, r))
            return error("usage: audit [json]");
        if (audits != nullptr) {
            r.more = audit_reply(*audits, opt.json);
            return r;
        }
        std::vector<record> dump;
        auditor::result a;
        a.ok = kernel.dump(dump, a.error);
        if (a.ok)
            a.differences = t.compare(dump);
        put_audit(r, a, opt.json);
        return r;
    }
    return error("unknown command '" + cmd + "' " + commands);
}

reply execute(table &t, kernel_source &kernel, const std::string &line)
{
    reply r = answer(t, kernel, line);
    // Without an auditor nothing waits: every generator ends.
    while (r.more && r.more(r) == progress::more) {
    }
    r.more = nullptr;
    return r;
}

std::string frame(const reply &r)
{
    std::string out;
    for (const std::string &l : r.lines)
        out += l + "\n";
    return out + end_line(r.status);
}

size_t bad_command_byte(const std::string &line)
{
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(line[i]);
        if ((b < 0x20 && b != '\t') || b == 0x7f)
            return i;
    }
    return std::string::npos;
}

// ---- The audit on the loop ----------------------------------------------------------

auditor::auditor(table &t, kernel_source &kernel) : table_(t), kernel_(kernel)
{
    step_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    read_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (step_fd_ < 0 || step_fd_ >= FD_SETSIZE || read_fd_ < 0 || read_fd_ >= FD_SETSIZE) {
        std::fprintf(stderr, "fabricd-sim: cannot make the audit's event descriptor: %s\n", std::strerror(errno));
        std::abort();
    }
}

auditor::~auditor()
{
    cancel();
    if (registered_) {
        timed_del_fd(step_fd_);
        timed_del_fd(read_fd_);
    }
    close(step_fd_);
    close(read_fd_);
}

// The step descriptor stays readable (its counter is never read down) while
// armed: the loop calls step() once per pass, after the other descriptors
// ready in that pass.
void auditor::arm(bool on)
{
    if (on == armed_)
        return;
    if (on) {
        uint64_t one = 1;
        ssize_t n = write(step_fd_, &one, sizeof one);
        (void)n; // a counter already set keeps the descriptor readable
    } else {
        uint64_t count = 0;
        ssize_t n = read(step_fd_, &count, sizeof count);
        (void)n;
    }
    poll_mod_fd(step_fd_, on ? POLL_EVENT_READ : 0);
    armed_ = on;
}

void auditor::request(done_fn done)
{
    waiting_.push_back(std::move(done));
    if (running_)
        return;
    // On the loop from the first audit on (the server may be made before
    // the loop is).
    if (!registered_) {
        timed_add_fd(step_fd_, 0, on_step, this, "audit-step");
        timed_add_fd(read_fd_, POLL_EVENT_READ, on_read, this, "audit-read");
    }
    registered_ = true;
    running_ = true;
    dumped_ = false;
    outcome_ = result{};
    // The dump's end only records it (it may come before start_dump()
    // returns): the comparison, and every answer, come from step().
    kernel_.expect(table_.records_held());
    kernel_.start_dump([this](bool ok, std::vector<record> &records, const std::string &error) {
        outcome_.ok = ok;
        outcome_.error = error;
        dump_ = std::move(records);
        dumped_ = true;
        arm(true);
    });
}

void auditor::cancel()
{
    if (!running_)
        return;
    kernel_.cancel_dump();
    arm(false);
    comparison_.reset();
    dump_.clear();
    waiting_.clear();
    running_ = false;
}

void auditor::on_step(int, int, void *arg) { static_cast<auditor *>(arg)->step(); }

// A device's read is over (its thread said so): the steps go on.
void auditor::on_read(int fd, int, void *arg)
{
    uint64_t count = 0;
    ssize_t n = read(fd, &count, sizeof count);
    (void)n;
    static_cast<auditor *>(arg)->arm(true);
}

size_t auditor::releasing() const
{
    size_t n = 0;
    for (const retired_dump &d : retired_)
        n += d.records.size();
    return n;
}

size_t auditor::releasing_bytes() const
{
    size_t n = 0;
    for (const retired_dump &d : retired_)
        n += d.resident;
    return n;
}

bool auditor::release_some()
{
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (size_t freed = 0; freed < release_slice && !retired_.empty();) {
        retired_dump &d = retired_.back();
        std::vector<record> &r = d.records;
        const size_t n = std::min(release_slice - freed, r.size());
        r.erase(r.end() - static_cast<std::ptrdiff_t>(n), r.end());
        freed += n;
        // The whole pages past the last record, inside the array.
        const auto start = reinterpret_cast<uintptr_t>(r.data());
        const uintptr_t from = (start + r.size() * sizeof(record) + page - 1) & ~(page - 1);
        const uintptr_t to = (start + d.resident) & ~(page - 1);
        if (to > from && (to - from >= drop_bytes || r.empty())) {
            madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
            d.resident = from - start;
        }
        if (r.empty())
            retired_.pop_back();
    }
    return !retired_.empty();
}

// Each pass also frees a slice of the dumps of audits that ended, so that
// the step descriptor stays armed while any is left.
void auditor::step()
{
    const bool freeing = release_some();
    if (!running_ || !dumped_) {
        arm(freeing);
        return;
    }
    if (outcome_.ok) {
        if (!comparison_) {
            // The devices are read on threads of their own, which say
            // through read_fd_ when they are done.
            const int fd = read_fd_;
            comparison_ = std::make_unique<table_comparison>(table_, dump_, [fd] {
                uint64_t one = 1;
                ssize_t n = write(fd, &one, sizeof one);
                (void)n;
            });
        }
        const bool over = comparison_->step(slice);
        // A device told after its read may have refused something: mended
        // before anything else runs.
        table_.fix_refused();
        if (!over) {
            if (comparison_->waiting())
                arm(false); // until the read is over
            return; // the next slice on the next pass
        }
        outcome_.differences = std::move(comparison_->differences());
    }
    comparison_.reset();
    const size_t bytes = dump_.capacity() * sizeof(record);
    retired_.push_back({std::move(dump_), bytes});
    dump_.clear();
    arm(true);
    // Whoever asks from here on starts the next audit.
    running_ = false;
    completed_++;
    std::vector<done_fn> told = std::move(waiting_);
    waiting_.clear();
    result r = std::move(outcome_);
    for (const done_fn &done : told)
        done(r);
    if (finished_)
        finished_();
}

// ---- The server -----------------------------------------------------------------------

struct control_server::client {
    int fd = -1;
    std::string in;           // read, not yet answered
    std::string out;          // framed, not yet taken by the socket
    reply pending;            // the reply under way
    size_t next = 0;          // its first line not yet in out
    bool answering = false;   // pending's "#end" line is not in out yet
    bool skipping = false;    // inside an over-long line, up to its end
    bool eof = false;         // the client sent everything it will send
    bool waiting = false;     // pending waits for the audit: not watched until it ends
    int watched = POLL_EVENT_READ;
};

control_server::control_server(table &t, kernel_source &kernel) : table_(t), kernel_(kernel), audits_(t, kernel)
{
    audits_.on_finished([this] { audit_finished(); });
}

// The event loop holds this object's address as callback argument, so the descriptors must be
// withdrawn before it goes away.
control_server::~control_server() { stop(); }

namespace {


// Only a stale socket is replaced.  A file that is not a socket is somebody's
// data, and a socket that answers belongs to a running daemon: taking its
// path would leave it serving nobody while its clients reach this one.
bool claim_path(const std::string &path, const sockaddr_un &addr, std::string &error)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true; // a missing folder is bind's to report
        error = path_error(path, errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = path_error(path, EISDIR);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket; it is not replaced by the control socket";
        return false;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int err = connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 ? 0 : errno;
    close(probe);
    if (err == ECONNREFUSED) {
        // Nobody listens: the socket of a daemon that ended without removing it.
        if (unlink(path.c_str()) == 0 || errno == ENOENT)
            return true;
        err = errno;
    } else if (err == 0 || err == EAGAIN) {
        // EAGAIN: a listener whose backlog is full, alive all the same.
        error = "another process answers on " + path + "; its control socket is left to it";
        return false;
    }
    error = path_error(path, err);
    return false;
}

} // namespace

bool control_server::start(const std::string &path, std::string &error)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error = "control socket path '" + path + "' is empty or longer than " +
                std::to_string(sizeof addr.sun_path - 1) + " bytes";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (!claim_path(path, addr, error))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int pause = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0 || pause < 0) {
        error = std::string("cannot make the control socket: ") + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        if (pause >= 0)
            close(pause);
        return false;
    }
    struct stat st{};
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        error = path_error(path, errno);
    } else if (lstat(path.c_str(), &st) != 0 || listen(fd, 64) != 0) {
        error = path_error(path, errno);
        unlink(path.c_str()); // bound just now: ours
    } else {
        listen_fd_ = fd;
        pause_fd_ = pause;
        path_ = path;
        path_dev_ = st.st_dev;
        path_ino_ = st.st_ino;
        accepting_ = true;
        timed_add_fd(fd, POLL_EVENT_READ, on_listen, this, "control-listen");
        timed_add_fd(pause, POLL_EVENT_READ, on_pause_end, this, "control-pause");
        return true;
    }
    close(fd);
    close(pause);
    return false;
}

void control_server::stop()
{
    audits_.cancel();
    while (!clients_.empty())
        close_client(clients_.begin()->first);
    if (listen_fd_ < 0)
        return;
    // The file goes only if it is still the one bound in start(): another
    // daemon may have removed it and bound its own there since.  While the
    // listening socket is open its inode cannot be reused by such a file.
    struct stat st{};
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == path_dev_ && st.st_ino == path_ino_)
        unlink(path_.c_str());
    if (accepting_)
        timed_del_fd(listen_fd_);
    timed_del_fd(pause_fd_);
    close(listen_fd_);
    close(pause_fd_);
    listen_fd_ = pause_fd_ = -1;
    accepting_ = false;
}

size_t control_server::buffered_bytes() const
{
    size_t n = 0;
    for (const auto &[fd, c] : clients_) {
        n += c->in.size() + c->out.size();
        for (size_t i = c->next; i < c->pending.lines.size(); ++i)
            n += c->pending.lines[i].size() + 1;
    }
    return n;
}

void control_server::on_listen(int, int, void *arg) { static_cast<control_server *>(arg)->accept_clients(); }

void control_server::on_pause_end(int fd, int, void *arg)
{
    auto *self = static_cast<control_server *>(arg);
    uint64_t expirations = 0;
    if (read(fd, &expirations, sizeof expirations) != sizeof expirations || self->accepting_)
        return;
    self->accepting_ = true;
    timed_add_fd(self->listen_fd_, POLL_EVENT_READ, on_listen, self, "control-listen");
}

void control_server::on_client(int fd, int events, void *arg)
{
    auto *self = static_cast<control_server *>(arg);
    // Clients are found by descriptor rather than by pointer, so an event for one already closed
    // is simply dropped.
    auto it = self->clients_.find(fd);
    if (it != self->clients_.end())
        self->serve(*it->second, events);
}

void control_server::accept_clients()
{
    // At most a backlog's worth per wakeup, so that a flood of connections
    // does not hold the loop.
    for (int i = 0; i < 64; ++i) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            if (err == EINTR || err == ECONNABORTED)
                continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                pause_accepting();
            return; // EAGAIN, or out of descriptors
        }
        if (fd >= FD_SETSIZE) {
            // The loop watches descriptors with select.
            close(fd);
            continue;
        }
        if (clients_.size() >= max_clients) {
            refuse(fd);
            continue;
        }
        auto c = std::make_unique<client>();
        c->fd = fd;
        clients_[fd] = std::move(c);
        timed_add_fd(fd, POLL_EVENT_READ, on_client, this, "control-client");
    }
}

// The pending connection stays in the backlog, so the listening socket stays
// readable: watched, it would wake the loop at once, for ever, until a
// descriptor is free.  It is left alone for a while instead.
void control_server::pause_accepting()
{
    timed_del_fd(listen_fd_);
    accepting_ = false;
    itimerspec when{};
    when.it_value.tv_sec = accept_pause_ms / 1000;
    when.it_value.tv_nsec = static_cast<long>(accept_pause_ms % 1000) * 1000000L;
    timerfd_settime(pause_fd_, 0, &when, nullptr);
}

// One framed error and the end; a fresh socket's buffer takes it whole.
void control_server::refuse(int fd)
{
    const std::string msg = frame(error("too many control clients (" + std::to_string(max_clients) + ")"));
    send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
}

void control_server::close_client(int fd)
{
    auto it = clients_.find(fd);
    if (it == clients_.end())
        return;
    timed_del_fd(fd);
    close(fd);
    clients_.erase(it);
}

// One wakeup of a client: a read if it was watched for reading, at most one
// command started, then what the socket takes of the reply under way.
void control_server::serve(client &c, int events)
{
    if ((events & POLL_EVENT_READ) && c.watched == POLL_EVENT_READ && !receive(c))
        return;
    if (!c.answering && c.out.empty()) {
        reply r;
        if (take_request(c, r)) {
            c.pending = std::move(r);
            c.next = 0;
            c.answering = true;
        }
    }
    fill(c);
    if (flush(c))
        watch(c);
}

// One read.  A client is read only while nothing it sent waits to be
// answered, so its input stays below max_line plus one read.
bool control_server::receive(client &c)
{
    char buf[16384];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
        c.in.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
        c.eof = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        close_client(c.fd);
        return false;
    }
    return true;
}

namespace {

// Whether c's input holds something to answer: a complete line, an
// over-long one, or the last line of a client that sent everything.
bool request_waiting(const std::string &in, bool eof)
{
    return in.find('\n') != std::string::npos || in.size() > control_server::max_line || (eof && !in.empty());
}

} // namespace

// The next request of c's input, answered into r: a command, or the error
// for an over-long line or a byte no command holds.  False when none waits.
bool control_server::take_request(client &c, reply &r)
{
    if (c.skipping) {
        size_t nl = c.in.find('\n');
        c.skipping = nl == std::string::npos;
        c.in.erase(0, c.skipping ? std::string::npos : nl + 1);
    }
    if (c.skipping || !request_waiting(c.in, c.eof))
        return false;
    size_t nl = c.in.find('\n');
    std::string line = c.in.substr(0, nl);
    c.in.erase(0, nl == std::string::npos ? nl : nl + 1);
    if (line.size() > max_line) {
        c.skipping = nl == std::string::npos && !c.eof;
        r = error("line longer than " + std::to_string(max_line) + " bytes");
        return true;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    size_t bad = bad_command_byte(line);
    if (bad != std::string::npos) {
        char what[96];
        std::snprintf(what, sizeof what, "a command cannot hold byte 0x%02x (column %zu)",
                      static_cast<unsigned char>(line[bad]), bad + 1);
        r = error(what);
        return true;
    }
    r = answer(table_, kernel_, line, &audits_);
    return true;
}

// The clients whose reply waited for the audit are served again; each is
// found by its descriptor, since serving one may close it.
void control_server::audit_finished()
{
    std::vector<int> woken;
    for (const auto &[fd, c] : clients_)
        if (c->waiting)
            woken.push_back(fd);
    for (int fd : woken) {
        auto it = clients_.find(fd);
        if (it == clients_.end())
            continue;
        client &c = *it->second;
        c.waiting = false;
        fill(c);
        if (flush(c))
            watch(c);
    }
}

// Frames the reply under way into c.out until low_water bytes wait there or
// the reply ended; a listing's next slice is made only when its last one is
// framed, so a reply holds one slice and one buffer at most.
void control_server::fill(client &c)
{
    reply &r = c.pending;
    while (c.answering && c.out.size() < low_water) {
        if (c.next < r.lines.size()) {
            c.out += r.lines[c.next++];
            c.out += '\n';
        } else if (r.more) {
            r.lines.clear();
            c.next = 0;
            progress p = r.more(r);
            if (p == progress::waiting) {
                c.waiting = true;
                break;
            }
            if (p == progress::last)
                r.more = nullptr;
        } else {
            c.out += end_line(r.status);
            c.pending = reply{};
            c.next = 0;
            c.answering = false;
        }
    }
}

// Sends what the socket takes; false when the client is gone (and closed).
bool control_server::flush(client &c)
{
    while (!c.out.empty()) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return true;
        // EPIPE, ECONNRESET: the client is gone.
        close_client(c.fd);
        return false;
    }
    return true;
}

// A client with a reply under way, or a request already read, is watched for
// writing only: its next slice or command waits for room on its socket, and
// nothing more is read from it meanwhile.  A reply waiting for the audit,
// with nothing left to send, is not watched at all: the audit's end serves
// it.  Otherwise it is read, or closed once it sent everything and
// everything was answered.
void control_server::watch(client &c)
{
    int want = POLL_EVENT_READ;
    if (c.waiting && c.out.empty()) {
        want = 0;
    } else if (c.answering || !c.out.empty() || request_waiting(c.in, c.eof)) {
        want = POLL_EVENT_WRITE;
    } else if (c.eof) {
        close_client(c.fd);
        return;
    }
    if (want != c.watched) {
        poll_mod_fd(c.fd, want);
        c.watched = want;
    }
}

// ---- The client -------------------------------------------------------------------------

int control_client(const std::string &path, const std::vector<std::string> &args)
{
    if (args.empty()) {
        std::fprintf(stderr, "fabricd-sim: --ctl needs a command: lookup ADDRESS [table T], routes [table T], "
                             "stats, usage, audit\n");
        return 2;
    }
    std::string line;
    for (const std::string &a : args) {
        size_t bad = bad_command_byte(a);
        if (bad != std::string::npos) {
            std::fprintf(stderr, "fabricd-sim: a command argument holds byte 0x%02x, which no command holds\n",
                         static_cast<unsigned char>(a[bad]));
            return 2;
        }
        line += (line.empty() ? "" : " ") + a;
    }
    line += "\n";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "fabricd-sim: control socket path '%s' is empty or too long\n", path.c_str());
        return 2;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "fabricd-sim: cannot connect to %s: %s\n", path.c_str(), std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return 2;
    }
    for (size_t sent = 0; sent < line.size();) {
        ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "fabricd-sim: cannot send to %s: %s\n", path.c_str(), std::strerror(errno));
            close(fd);
            return 2;
        }
        sent += static_cast<size_t>(n);
    }
    std::string in;
    char buf[65536];
    for (;;) {
        size_t nl;
        while ((nl = in.find('\n')) != std::string::npos) {
            std::string l = in.substr(0, nl);
            in.erase(0, nl + 1);
            if (l.compare(0, 5, "#end ") == 0) {
                close(fd);
                int status = l == "#end 0" ? 0 : l == "#end 1" ? 1 : 2;
                std::fflush(stdout);
                return status;
            }
            std::FILE *out = l.compare(0, 7, "error: ") == 0 ? stderr : stdout;
            std::fprintf(out, "%s\n", l.c_str());
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "fabricd-sim: %s closed the connection before the reply ended\n", path.c_str());
            close(fd);
            return 2;
        }
        in.append(buf, static_cast<size_t>(n));
    }
}

} // namespace follow
