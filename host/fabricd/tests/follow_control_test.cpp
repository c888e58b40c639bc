// The control commands parsed and answered, the table listed in slices, and
// the socket server on the libpoll loop: lines split across reads, several
// clients at once, an over-long line, clients that vanish mid-reply, push-back
// on clients that send more than they read, the cap on clients, what it finds
// at its path, and the client program's exit statuses.
#include "control.h"
#include "follow_test_util.h"
#include "libpoll.h"
#include "loop_clock.h"
#include "table.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <optional>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace {

using namespace follow_test;

constexpr int swp1 = 11;

class FollowControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_table();
        kernel_.records = {lnk(swp1, "swp1"), rt("10.1.0.0/16", {nh("192.0.2.1", swp1)}),
                           rt("2001:db8::/32", {nh("", swp1)})};
    }
    // A link and two routes, as kernel_ has them.
    void fresh_table()
    {
        t_ = std::make_unique<table>(config{}, std::vector<hal_backend_t *>{});
        t_->apply(add(lnk(swp1, "swp1")));
        t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.1", swp1)})));
        t_->apply(add(rt("2001:db8::/32", {nh("", swp1)})));
    }
    std::unique_ptr<table> t_;
    fake_kernel kernel_;
};

TEST_F(FollowControl, CommandsAndTheirErrors)
{
    const std::string route = "10.1.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:no-device";
    const struct {
        const char *line;
        int status;
        std::vector<std::string> reply;
    } cases[] = {
        {"lookup 10.1.2.3", 0, {route, "hw: none"}},
        {"  lookup\t10.1.2.3   table main ", 0, {route, "hw: none"}},
        {"lookup 10.1.2.3 table 254", 0, {route, "hw: none"}},
        {"lookup 10.2.0.1", 0, {"none", "hw: none"}},
        {"lookup 2001:db8::1", 0, {"2001:db8::/32 dev swp1 not-offloaded:no-device", "hw: none"}},
        {"lookup ::1", 0, {"none", "hw: none"}},
        {"routes", 0, {route, "2001:db8::/32 dev swp1 not-offloaded:no-device"}},
        {"audit", 0, {"in sync"}},
        {"", 2, {"error: empty command (lookup, routes, stats, usage, audit)"}},
        {"frobnicate 1", 2, {"error: unknown command 'frobnicate' (lookup, routes, stats, usage, audit)"}},
        {"LOOKUP 10.1.2.3", 2, {"error: unknown command 'LOOKUP' (lookup, routes, stats, usage, audit)"}},
        {"lookup", 2, {"error: usage: lookup ADDRESS|PREFIX [table T] [json]"}},
        {"lookup 10.1.2", 2, {"error: bad address '10.1.2'"}},
        {"lookup 10.1.2.3/8", 2, {"error: bad prefix '10.1.2.3/8': address bits set beyond /8"}},
        {"lookup 10.1.2.0/33", 2, {"error: bad prefix '10.1.2.0/33'"}},
        {"lookup 10.1.2.0/", 2, {"error: bad prefix '10.1.2.0/'"}},
        {"lookup 2001:db8::g", 2, {"error: bad address '2001:db8::g'"}},
        {"lookup 10.1.2.3 table", 2, {"error: expected 'table T' after '10.1.2.3'"}},
        {"lookup 10.1.2.3 vrf 1", 2, {"error: expected 'table T' after '10.1.2.3'"}},
        {"lookup 10.1.2.3 table 100", 2, {"error: table 100 is not followed"}},
        {"lookup 10.1.2.3 table x", 2, {"error: bad table 'x'"}},
        {"lookup 10.1.2.3 table 254 more", 2, {"error: expected 'table T' after '10.1.2.3'"}},
        {"routes table", 2, {"error: expected 'table T' after 'routes'"}},
        {"stats now", 2, {"error: usage: stats [json]"}},
        {"stats json json", 2, {"error: usage: stats [json]"}},
        {"audit now", 2, {"error: usage: audit [json]"}},
        {"routes frobnicate", 2, {"error: expected 'table T', 'prefix P', 'under P' or 'reason R' after 'routes'"}},
        {"routes under", 2, {"error: expected 'under P' after 'routes'"}},
        {"routes reason no-device reason x", 2, {"error: 'reason' given twice"}},
        {"routes prefix 10.1.0.0/16 under 10.0.0.0/8", 2, {"error: 'prefix P' and 'under P' exclude each other"}},
        {"routes prefix 10.1.0.0", 2, {"error: bad prefix '10.1.0.0'"}},
        {"routes under 10.1.0.0/8", 2, {"error: bad prefix '10.1.0.0/8': address bits set beyond /8"}},
        {"lookup 10.1.2.3 json table 254", 2, {"error: expected 'table T' after '10.1.2.3'"}},
    };
    for (const auto &c : cases) {
        reply r = execute(*t_, kernel_, c.line);
        EXPECT_EQ(r.status, c.status) << c.line;
        EXPECT_EQ(r.lines, c.reply) << c.line;
    }
    // A difference makes the audit's status 1.
    kernel_.records.pop_back();
    reply r = execute(*t_, kernel_, "audit");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{"route not in the kernel: table 254 2001:db8::/32 metric 0"});
    EXPECT_EQ(frame(r), "route not in the kernel: table 254 2001:db8::/32 metric 0\n#end 1\n");
    // Every stats line is "name: value" with a one-word name.
    reply s = execute(*t_, kernel_, "stats");
    ASSERT_EQ(s.status, 0);
    for (const std::string &l : s.lines) {
        size_t colon = l.find(": ");
        ASSERT_NE(colon, std::string::npos) << l;
        EXPECT_EQ(l.find(' '), colon + 1) << l;
    }
    EXPECT_NE(std::find(s.lines.begin(), s.lines.end(), "table-254-ipv6-routes: 1"), s.lines.end());
}

// A small JSON reader for the replies: the whole grammar (objects, arrays,
// strings with every escape, numbers, true, false, null), strict about
// anything else, so a reply that is not JSON fails the test.
struct json {
    enum class kind { null, boolean, number, string, array, object } k = kind::null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<json> items;
    std::vector<std::string> names; // an object's members: names[i] is values[i]
    std::vector<json> values;
    const json &operator[](const std::string &name) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return values[i];
        static const json missing;
        ADD_FAILURE() << "no member " << name;
        return missing;
    }
    bool has(const std::string &name) const { return std::find(names.begin(), names.end(), name) != names.end(); }
};

class json_reader {
public:
    // The value of the whole text, or nullopt when it is not exactly one JSON value.
    static std::optional<json> parse(const std::string &text)
    {
        json_reader r(text);
        json v;
        if (!r.value(v))
            return std::nullopt;
        r.space();
        if (r.at_ != text.size())
            return std::nullopt;
        return v;
    }

private:
    explicit json_reader(const std::string &t) : t_(t) {}
    void space()
    {
        while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\n' || t_[at_] == '\t' || t_[at_] == '\r'))
            ++at_;
    }
    bool eat(char c)
    {
        space();
        if (at_ < t_.size() && t_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool word(const char *w)
    {
        size_t n = std::strlen(w);
        if (t_.compare(at_, n, w) != 0)
            return false;
        at_ += n;
        return true;
    }
    static void utf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    bool hex4(unsigned &cp)
    {
        if (at_ + 4 > t_.size())
            return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            char c = t_[at_++];
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            cp = cp * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return true;
    }
    bool string(std::string &out)
    {
        if (!eat('"'))
            return false;
        while (at_ < t_.size()) {
            unsigned char c = static_cast<unsigned char>(t_[at_++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false; // control characters must be escaped
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= t_.size())
                return false;
            char e = t_[at_++];
            const char *plain = std::strchr("\"\\/bfnrt", e);
            if (e != '\0' && plain != nullptr) {
                out += "\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"];
            } else if (e == 'u') {
                unsigned cp = 0;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xd800 && cp < 0xdc00) {
                    unsigned low = 0;
                    if (!word("\\u") || !hex4(low) || low < 0xdc00 || low > 0xdfff)
                        return false;
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                }
                utf8(out, cp);
            } else {
                return false;
            }
        }
        return false;
    }
    bool value(json &v)
    {
        space();
        if (at_ >= t_.size())
            return false;
        char c = t_[at_];
        if (c == '{') {
            v.k = json::kind::object;
            ++at_;
            if (eat('}'))
                return true;
            do {
                std::string name;
                json m;
                if (!string(name) || !eat(':') || !value(m))
                    return false;
                v.names.push_back(std::move(name));
                v.values.push_back(std::move(m));
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            v.k = json::kind::array;
            ++at_;
            if (eat(']'))
                return true;
            do {
                json item;
                if (!value(item))
                    return false;
                v.items.push_back(std::move(item));
            } while (eat(','));
            return eat(']');
        }
        if (c == '"') {
            v.k = json::kind::string;
            return string(v.str);
        }
        if (word("true") || word("false")) {
            v.k = json::kind::boolean;
            v.b = t_[at_ - 1] == 'e' && t_[at_ - 2] == 'u';
            return true;
        }
        if (word("null"))
            return true;
        size_t start = at_;
        if (at_ < t_.size() && t_[at_] == '-')
            ++at_;
        if (at_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[at_])) ||
            (t_[at_] == '0' && at_ + 1 < t_.size() && std::isdigit(static_cast<unsigned char>(t_[at_ + 1]))))
            return false;
        while (at_ < t_.size() && std::strchr("0123456789.eE+-", t_[at_]) != nullptr && t_[at_] != '\0')
            ++at_;
        v.k = json::kind::number;
        v.num = std::stod(t_.substr(start, at_ - start));
        return true;
    }
    const std::string &t_;
    size_t at_ = 0;
};

// The reply's lines as one text, read as JSON.
json json_reply(table &t, kernel_source &k, const std::string &line)
{
    reply r = execute(t, k, line);
    EXPECT_EQ(r.status == 2, false) << line << ": " << (r.lines.empty() ? "" : r.lines[0]);
    std::string text;
    for (const std::string &l : r.lines)
        text += l + "\n";
    std::optional<json> v = json_reader::parse(text);
    EXPECT_TRUE(v) << line << " is not JSON:\n" << text;
    return v.value_or(json{});
}

TEST(FollowJsonReader, RefusesWhatIsNotJson)
{
    for (const char *bad : {"", "{", "[1,]", "{\"a\" 1}", "\"tab\there\"", "\"\\x\"", "01", "nul", "[] []",
                            "\"\\ud800\"", "{1:2}"})
        EXPECT_FALSE(json_reader::parse(bad)) << bad;
    std::optional<json> v = json_reader::parse(" {\"a\\u00e9\\\"\": [true, false, null, -1.5e2, \"\\ud83d\\ude00\"]} ");
    ASSERT_TRUE(v);
    const json &a = (*v)["a\xc3\xa9\""];
    ASSERT_EQ(a.items.size(), 5u);
    EXPECT_TRUE(a.items[0].b);
    EXPECT_FALSE(a.items[1].b);
    EXPECT_EQ(a.items[2].k, json::kind::null);
    EXPECT_EQ(a.items[3].num, -150);
    EXPECT_EQ(a.items[4].str, "\xf0\x9f\x98\x80");
}

// Two followed tables, next hops with weights, objects and a known MAC, and
// routes of several reasons: the filters of `routes`, the exact-prefix
// lookup, and the same records as JSON.
class FollowControlRecords : public ::testing::Test {
protected:
    static constexpr int swp2 = 12, eth0 = 2;
    void SetUp() override
    {
        config cfg;
        cfg.tables = {254, 100};
        t_ = std::make_unique<table>(cfg, std::vector<hal_backend_t *>{});
        for (const record &r : std::vector<record>{
                 lnk(swp1, "swp1"), lnk(swp2, "swp2"), lnk(eth0, "eth0"), neigh(swp1, "192.0.2.1", 0xab),
                 neigh(swp2, "192.0.2.2", 0xcd, false), single(1, "192.0.2.1", swp1), single(2, "192.0.2.2", swp2),
                 group(10, {{1, 1}, {2, 3}}), rt("10.0.0.0/8", {nh("192.0.2.2", swp2)}), via_object("10.1.0.0/16", 10),
                 rt("10.1.2.0/24", {nh("192.0.2.1", swp1, 2), nh("192.0.2.2", swp2)}),
                 rt("10.1.3.0/24", {nh("198.51.100.1", eth0)}), typed("10.2.0.0/16", route_type::blackhole),
                 rt("11.0.0.0/8", {nh("", swp1)}), rt("2001:db8::/32", {nh("", swp1)}),
                 rt("10.9.0.0/16", {nh("192.0.2.1", swp1)}, 0, 100)})
            t_->apply(add(r));
    }
    std::vector<std::string> lines(const std::string &command)
    {
        reply r = execute(*t_, kernel_, command);
        EXPECT_EQ(r.status, 0) << command;
        return r.lines;
    }
    std::unique_ptr<table> t_;
    fake_kernel kernel_;
};

TEST_F(FollowControlRecords, FiltersWeightsObjectsAndMacs)
{
    const std::string r8 = "10.0.0.0/8 via 192.0.2.2 dev swp2 not-offloaded:no-device";
    const std::string r16 = "10.1.0.0/16 nhid 10 via 192.0.2.1 dev swp1 nhid 1 lladdr 02:00:00:00:00:ab "
                            "via 192.0.2.2 dev swp2 weight 3 nhid 2 not-offloaded:no-device";
    const std::string r24 = "10.1.2.0/24 via 192.0.2.1 dev swp1 weight 2 lladdr 02:00:00:00:00:ab "
                            "via 192.0.2.2 dev swp2 not-offloaded:no-device";
    const std::string r3 = "10.1.3.0/24 via 198.51.100.1 dev eth0 not-offloaded:not-a-port";
    const std::string bh = "10.2.0.0/16 blackhole not-offloaded:no-drop";
    const std::string r11 = "11.0.0.0/8 dev swp1 not-offloaded:no-device";
    const std::string v6 = "2001:db8::/32 dev swp1 not-offloaded:no-device";
    const std::string t100 = "10.9.0.0/16 via 192.0.2.1 dev swp1 lladdr 02:00:00:00:00:ab not-offloaded:no-device";
    const struct {
        const char *command;
        std::vector<std::string> reply;
    } cases[] = {
        {"routes", {r8, r16, r24, r3, bh, r11, v6}},
        {"routes table 100", {t100}},
        {"routes table main", {r8, r16, r24, r3, bh, r11, v6}},
        {"routes prefix 10.1.0.0/16", {r16}},
        {"routes prefix 10.1.0.0/17", {}},
        {"routes prefix 10.9.0.0/16", {}},
        {"routes prefix 10.9.0.0/16 table 100", {t100}},
        {"routes under 10.1.0.0/16", {r16, r24, r3}},
        {"routes under 10.0.0.0/8", {r8, r16, r24, r3, bh}},
        {"routes under 10.1.2.0/24", {r24}},
        {"routes under 10.1.4.0/24", {}},
        {"routes under 0.0.0.0/0", {r8, r16, r24, r3, bh, r11}},
        {"routes under ::/0", {v6}},
        {"routes reason not-a-port", {r3}},
        {"routes reason no-drop", {bh}},
        {"routes under 10.0.0.0/8 reason no-device", {r8, r16, r24}},
        {"routes reason table-full", {}},
        {"lookup 10.1.2.9", {r24, "hw: none"}},
        {"lookup 10.1.0.0/16", {r16, "hw: none"}},
        {"lookup 10.1.2.0/24", {r24, "hw: none"}},
        {"lookup 10.1.0.0/24", {"none", "hw: none"}},
        {"lookup 2001:db8::/32", {v6, "hw: none"}},
        {"lookup 10.9.0.0/16 table 100", {t100, "hw: none"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lines(c.command), c.reply) << c.command;
}

TEST_F(FollowControlRecords, JsonRepliesCarryTheSameRecords)
{
    // A route: every field, those the text leaves out (weight 1, the metric,
    // the table) included.
    json r = json_reply(*t_, kernel_, "lookup 10.1.0.0/16 json");
    ASSERT_EQ(r.k, json::kind::object);
    EXPECT_EQ(r["dst"].str, "10.1.0.0/16");
    EXPECT_EQ(r["table"].num, 254);
    EXPECT_EQ(r["metric"].num, 0);
    EXPECT_EQ(r["type"].str, "unicast");
    EXPECT_EQ(r["nhid"].num, 10);
    EXPECT_FALSE(r["offloaded"].b);
    EXPECT_EQ(r["reason"].str, "no-device");
    ASSERT_EQ(r["nexthops"].items.size(), 2u);
    const json &h0 = r["nexthops"].items[0], &h1 = r["nexthops"].items[1];
    EXPECT_EQ(h0["gateway"].str, "192.0.2.1");
    EXPECT_EQ(h0["dev"].str, "swp1");
    EXPECT_EQ(h0["weight"].num, 1);
    EXPECT_EQ(h0["nhid"].num, 1);
    EXPECT_EQ(h0["lladdr"].str, "02:00:00:00:00:ab");
    EXPECT_EQ(h1["weight"].num, 3);
    EXPECT_FALSE(h1.has("lladdr")) << "the neighbour's MAC is not known";
    EXPECT_FALSE(r.has("state")) << "the text form's word is not a JSON member";

    json none = json_reply(*t_, kernel_, "lookup 10.1.0.0/24 json");
    EXPECT_EQ(none.k, json::kind::null);
    json bh = json_reply(*t_, kernel_, "lookup 10.2.3.4 table main json");
    EXPECT_EQ(bh["type"].str, "blackhole");
    EXPECT_EQ(bh["nexthops"].items.size(), 0u);

    // routes: an array of those objects, filters and tables as in the text.
    json all = json_reply(*t_, kernel_, "routes json");
    ASSERT_EQ(all.k, json::kind::array);
    std::vector<std::string> dsts;
    for (const json &item : all.items)
        dsts.push_back(item["dst"].str);
    EXPECT_EQ(dsts, (std::vector<std::string>{"10.0.0.0/8", "10.1.0.0/16", "10.1.2.0/24", "10.1.3.0/24",
                                              "10.2.0.0/16", "11.0.0.0/8", "2001:db8::/32"}));
    json t100 = json_reply(*t_, kernel_, "routes table 100 json");
    ASSERT_EQ(t100.items.size(), 1u);
    EXPECT_EQ(t100.items[0]["table"].num, 100);
    EXPECT_EQ(json_reply(*t_, kernel_, "routes reason table-full json").items.size(), 0u);
    EXPECT_EQ(json_reply(*t_, kernel_, "routes under 10.1.0.0/16 json").items.size(), 3u);

    // stats: the text's names, counters as numbers, words as strings.
    json st = json_reply(*t_, kernel_, "stats json");
    ASSERT_EQ(st.k, json::kind::object);
    reply text = execute(*t_, kernel_, "stats");
    ASSERT_EQ(st.names.size(), text.lines.size());
    for (size_t i = 0; i < text.lines.size(); ++i) {
        const json &v = st.values[i];
        std::string shown = v.k == json::kind::number ? std::to_string(static_cast<uint64_t>(v.num)) : v.str;
        EXPECT_EQ(st.names[i] + ": " + shown, text.lines[i]);
    }
    EXPECT_EQ(st["table-254-ipv4-routes"].num, 6);
    EXPECT_EQ(st["syncing"].str, "no");

    // audit: in sync or not, and every difference.
    kernel_.records = {lnk(swp1, "swp1")};
    json au = json_reply(*t_, kernel_, "audit json");
    EXPECT_FALSE(au["in-sync"].b);
    reply au_text = execute(*t_, kernel_, "audit");
    EXPECT_EQ(au_text.status, 1);
    EXPECT_EQ(execute(*t_, kernel_, "audit json").status, 1);
    ASSERT_EQ(au["differences"].items.size(), au_text.lines.size());
    for (size_t i = 0; i < au_text.lines.size(); ++i)
        EXPECT_EQ(au["differences"].items[i].str, au_text.lines[i]);
}

// Names the kernel allows hold bytes JSON must escape: quotes, backslashes,
// control characters, bytes that are not UTF-8.
TEST_F(FollowControlRecords, JsonEscapesEveryString)
{
    const std::string odd = std::string("q\"b\\c\x01") + "\xc3\xa9" + "\xff" + "\x7f";
    t_->apply(add(lnk(40, odd)));
    t_->apply(add(rt("10.40.0.0/16", {nh("", 40)})));
    json r = json_reply(*t_, kernel_, "lookup 10.40.0.0/16 json");
    ASSERT_EQ(r["nexthops"].items.size(), 1u);
    // The reader gives back the name, the stray byte read as Latin-1 (U+00FF).
    EXPECT_EQ(r["nexthops"].items[0]["dev"].str, std::string("q\"b\\c\x01") + "\xc3\xa9" + "\xc3\xbf" + "\x7f");
}

// The listing in slices: the slices of an unchanged table make routes(), and
// a change between two slices shows where it lies after the cursor, not
// behind it.
TEST_F(FollowControl, RouteListingResumesAfterItsCursor)
{
    for (const char *p : {"10.10.0.0/16", "10.20.0.0/16", "10.30.0.0/16"})
        t_->apply(add(rt(p, {nh("192.0.2.1", swp1)})));
    auto prefixes = [](const std::vector<route_view> &routes) {
        std::vector<std::string> out;
        for (const route_view &r : routes)
            out.push_back(to_string(r.dst));
        return out;
    };
    const std::vector<std::string> all = prefixes(t_->routes(254));
    ASSERT_EQ(all, (std::vector<std::string>{"10.1.0.0/16", "10.10.0.0/16", "10.20.0.0/16", "10.30.0.0/16",
                                             "2001:db8::/32"}));
    for (size_t max : {1, 2, 4, 5, 100}) {
        std::vector<std::string> listed;
        std::optional<prefix> after;
        for (int slices = 0; slices < 10; ++slices) {
            std::vector<route_view> slice = t_->routes(254, after ? &*after : nullptr, max);
            EXPECT_LE(slice.size(), max);
            if (slice.empty())
                break;
            std::vector<std::string> names = prefixes(slice);
            listed.insert(listed.end(), names.begin(), names.end());
            after = slice.back().dst;
        }
        EXPECT_EQ(listed, all) << "slices of " << max;
    }
    EXPECT_TRUE(t_->routes(254, nullptr, 0).empty());
    EXPECT_TRUE(t_->routes(100, nullptr, 10).empty()) << "a table not followed";

    std::vector<route_view> first = t_->routes(254, nullptr, 2);
    ASSERT_EQ(prefixes(first), (std::vector<std::string>{"10.1.0.0/16", "10.10.0.0/16"}));
    // Between the slices: one prefix added behind the cursor and one after
    // it, and one removed after it.
    t_->apply(add(rt("10.0.0.0/8", {nh("192.0.2.1", swp1)})));
    t_->apply(add(rt("10.25.0.0/16", {nh("192.0.2.1", swp1)})));
    t_->apply(del(rt("10.30.0.0/16", {})));
    std::vector<route_view> second = t_->routes(254, &first.back().dst, 2);
    EXPECT_EQ(prefixes(second), (std::vector<std::string>{"10.20.0.0/16", "10.25.0.0/16"}));
    // The cursor's own prefix removed, and one added just after it.
    ASSERT_FALSE(second.empty());
    t_->apply(del(rt("10.25.0.0/16", {})));
    t_->apply(add(rt("10.26.0.0/16", {nh("192.0.2.1", swp1)})));
    EXPECT_EQ(prefixes(t_->routes(254, &second.back().dst, 10)),
              (std::vector<std::string>{"10.26.0.0/16", "2001:db8::/32"}));
}

// The server on the test thread's loop; clients are plain sockets.
class FollowSocket : public FollowControl {
protected:
    void SetUp() override
    {
        FollowControl::SetUp();
        static bool loop_ready = false;
        if (!loop_ready) {
            poll_init(nullptr);
            loop_ready = true;
        }
        char dir[] = "/tmp/follow-control-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/ctl";
        server_ = std::make_unique<control_server>(*t_, kernel_);
        std::string error;
        ASSERT_TRUE(server_->start(path_, error)) << error;
    }
    void TearDown() override
    {
        server_.reset();
        EXPECT_NE(access(path_.c_str(), F_OK), 0) << "the socket file outlived the server";
        rmdir(dir_.c_str());
    }
    static sockaddr_un unix_address(const std::string &path)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.c_str(), path.size());
        return a;
    }
    int connect_client()
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = unix_address(path_);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd;
    }
    // Runs the loop until done() or about five seconds.
    static void pump(const std::function<bool()> &done)
    {
        for (int i = 0; i < 500 && !done(); ++i)
            poll_run_once(10000);
    }
    // Reads replies from fd (running the loop) until `replies` "#end" lines came.
    std::string read_replies(int fd, int replies)
    {
        std::string in;
        auto count = [&in] {
            int n = 0;
            for (size_t at = 0; (at = in.find("#end ", at)) != std::string::npos; ++at)
                ++n;
            return n;
        };
        pump([&] {
            char buf[65536];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
                in.append(buf, static_cast<size_t>(n));
            return count() >= replies;
        });
        return in;
    }

    // n host routes 10.200.x.y/32: a `routes` reply far larger than a socket buffer.
    void add_host_routes(int n)
    {
        for (int i = 0; i < n; ++i)
            t_->apply(add(rt("10.200." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "/32",
                             {nh("192.0.2.1", swp1)})));
    }

    std::string dir_, path_;
    std::unique_ptr<control_server> server_;
};

TEST_F(FollowSocket, ServesSeveralClientsAndSurvivesBadOnes)
{
    add_host_routes(20000);
    const std::string route = "10.1.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:no-device\nhw: none\n#end 0\n";
    int a = connect_client(), b = connect_client();
    // Lines split across writes, two commands in one.
    send(a, "look", 4, 0);
    for (int i = 0; i < 3; ++i)
        poll_run_once(10000);
    send(a, "up 10.1.2.3\nlookup 10.9", 23, 0);
    send(b, "stats\n", 6, 0);
    send(a, ".0.1\n", 5, 0);
    EXPECT_EQ(read_replies(a, 2), route + "none\nhw: none\n#end 0\n");
    EXPECT_NE(read_replies(b, 1).find("\ntable-254-ipv4-routes: 20001\n"), std::string::npos);

    // An over-long line is answered with an error and skipped to its end.
    std::string longline(control_server::max_line + 100, 'x');
    send(b, longline.data(), longline.size(), 0);
    send(b, "\nlookup 10.1.2.3\n", 17, 0);
    EXPECT_EQ(read_replies(b, 2), "error: line longer than 4096 bytes\n#end 2\n" + route);

    // Clients that vanish: before the reply, and after reading a little of it
    // (the reply to `routes` is far larger than a socket buffer).
    int gone = connect_client();
    send(gone, "routes\n", 7, 0);
    close(gone);
    int half = connect_client();
    send(half, "routes\n", 7, 0);
    pump([&] {
        char buf[100];
        return recv(half, buf, sizeof buf, 0) > 0;
    });
    close(half);
    pump([&] { return server_->clients() == 2; });
    EXPECT_EQ(server_->clients(), 2u);

    // The server still answers, a client that ends without a newline too.
    send(a, "lookup 10.1.2.3", 15, 0);
    shutdown(a, SHUT_WR);
    EXPECT_EQ(read_replies(a, 1), route);
    pump([&] { return server_->clients() == 1; });
    EXPECT_EQ(server_->clients(), 1u);
    close(a);
    close(b);
}

// A control socket that cannot be made says so, with what is in the way.
TEST(FollowControlStart, SaysWhyTheSocketCannotBeMade)
{
    char dir[] = "/tmp/follow-control-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    ASSERT_EQ(mkdir((d + "/busy").c_str(), 0700), 0);
    table t(config{}, {});
    fake_kernel k;
    const struct {
        std::string path, error;
    } cases[] = {
        {d + "/missing/ctl", "control socket " + d + "/missing/ctl: No such file or directory (no folder " + d +
                                 "/missing)"},
        {d + "/busy", "control socket " + d + "/busy: Is a directory"},
    };
    for (const auto &c : cases) {
        control_server server(t, k);
        std::string error;
        EXPECT_FALSE(server.start(c.path, error)) << c.path;
        EXPECT_EQ(error, c.error);
    }
    rmdir((d + "/busy").c_str());
    rmdir(dir);
}

// The client program: what it prints and the status it exits with.
TEST_F(FollowSocket, ClientPrintsTheReplyAndExitsWithItsStatus)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char *out, *err;
    } cases[] = {
        {{"lookup", "10.1.2.3"}, 0, "10.1.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:no-device\nhw: none\n", ""},
        {{"audit"}, 0, "in sync\n", ""},
        {{"lookup", "nonsense"}, 2, "", "error: bad address 'nonsense'\n"},
        {{"lookup", "10.1.2.3\x01"}, 2, "", "fabricd-sim: a command argument holds byte 0x01, which no command holds\n"},
        {{}, 2, "", "fabricd-sim: --ctl needs a command: lookup ADDRESS [table T], routes [table T], stats, usage, audit\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::atomic<int> status{-1};
        std::thread client([&] { status = control_client(path_, c.args); });
        pump([&] { return status >= 0; });
        client.join();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(status, c.status);
    }
    kernel_.records.pop_back();
    testing::internal::CaptureStdout();
    std::atomic<int> status{-1};
    std::thread client([&] { status = control_client(path_, {"audit"}); });
    pump([&] { return status >= 0; });
    client.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "route not in the kernel: table 254 2001:db8::/32 metric 0\n");
    EXPECT_EQ(status, 1);

    testing::internal::CaptureStderr();
    EXPECT_EQ(control_client(dir_ + "/nothing-here", {"stats"}), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fabricd-sim: cannot connect to " + dir_ + "/nothing-here: No such file or directory\n");
}

// Commands sent in one write are answered in order, one per wakeup: each
// pass of the loop brings exactly the next reply.
TEST_F(FollowSocket, PipelinedCommandsAreAnsweredInOrderOnePerWakeup)
{
    int a = connect_client();
    const std::string batch = "lookup 10.1.2.3\nlookup 10.9.0.1\nstats now\nlookup 2001:db8::1\n";
    ASSERT_EQ(send(a, batch.data(), batch.size(), 0), static_cast<ssize_t>(batch.size()));
    const char *replies[] = {
        "10.1.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:no-device\nhw: none\n#end 0\n",
        "none\nhw: none\n#end 0\n",
        "error: usage: stats [json]\n#end 2\n",
        "2001:db8::/32 dev swp1 not-offloaded:no-device\nhw: none\n#end 0\n",
    };
    for (const char *expected : replies)
        EXPECT_EQ(read_replies(a, 1), expected);
    close(a);
}

// A client that sends command after command and never reads is held to a
// bounded buffer (nothing more is read from it, its reply is made only as
// its socket drains) while another client is answered.
TEST_F(FollowSocket, AClientThatNeverReadsHoldsABoundedBuffer)
{
    add_host_routes(20000);
    int hog = connect_client();
    std::string lines;
    while (lines.size() < 16384)
        lines += "routes\n";
    ASSERT_EQ(send(hog, lines.data(), lines.size(), 0), static_cast<ssize_t>(lines.size()));
    size_t most = 0;
    for (int i = 0; i < 100; ++i) {
        poll_run_once(1000);
        most = std::max(most, server_->buffered_bytes());
    }
    EXPECT_GT(most, 0u);
    int b = connect_client();
    send(b, "lookup 10.1.2.3\n", 16, 0);
    pump([&] {
        most = std::max(most, server_->buffered_bytes());
        char buf[256];
        ssize_t n = recv(b, buf, sizeof buf, MSG_PEEK);
        return n > 0 && std::string(buf, static_cast<size_t>(n)).find("#end") != std::string::npos;
    });
    EXPECT_EQ(read_replies(b, 1), "10.1.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:no-device\nhw: none\n#end 0\n");
    EXPECT_LE(most, 64u * 1024) << "bytes buffered for the clients";
    EXPECT_EQ(server_->clients(), 2u);
    close(hog);
    close(b);
}

// A `routes` reply is listed from a cursor as the socket drains: a route
// added after the cursor while the reply is under way is in it, one added
// behind it is not.
TEST_F(FollowSocket, RoutesReplyMeetsAChangeBetweenSlices)
{
    add_host_routes(20000);
    int a = connect_client();
    send(a, "routes\n", 7, 0);
    for (int i = 0; i < 50; ++i)
        poll_run_once(1000);
    ASSERT_GT(server_->buffered_bytes(), 0u) << "the reply should wait for the client to read";
    t_->apply(add(rt("10.100.0.0/16", {nh("192.0.2.1", swp1)})));
    t_->apply(add(rt("10.250.0.0/16", {nh("192.0.2.1", swp1)})));
    std::string reply = read_replies(a, 1);
    EXPECT_EQ(reply.find("\n10.100.0.0/16 "), std::string::npos) << "added behind the cursor";
    EXPECT_NE(reply.find("\n10.250.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:no-device\n"), std::string::npos)
        << "added after the cursor";
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 20000 + 2 + 1 + 1);
    const std::string last = "\n2001:db8::/32 dev swp1 not-offloaded:no-device\n#end 0\n";
    EXPECT_TRUE(reply.size() > last.size() && reply.compare(reply.size() - last.size(), last.size(), last) == 0);
    close(a);
}

// A kernel whose dump on the loop ends only when the test says so.
class held_kernel : public fake_kernel {
public:
    int started = 0;
    dump_done pending;
    void start_dump(dump_done done) override
    {
        started++;
        pending = std::move(done);
    }
    void cancel_dump() override { pending = nullptr; }
    void deliver()
    {
        ASSERT_TRUE(pending);
        dump_done done = std::move(pending);
        pending = nullptr;
        std::vector<record> out = fail ? std::vector<record>{} : records;
        done(!fail, out, fail ? "netlink said no" : "");
    }
};

// The server on a kernel whose audit dump waits for the test.
class FollowAudit : public FollowSocket {
protected:
    void SetUp() override
    {
        FollowSocket::SetUp();
        server_.reset();
        held_.records = kernel_.records;
        server_ = std::make_unique<control_server>(*t_, held_);
        std::string error;
        ASSERT_TRUE(server_->start(path_, error)) << error;
    }
    std::string stats_line(int fd, const std::string &name)
    {
        send(fd, "stats\n", 6, 0);
        std::string all = read_replies(fd, 1);
        size_t at = all.find("\n" + name + ": ");
        return at == std::string::npos ? "" : all.substr(at + 1, all.find('\n', at + 1) - at - 1);
    }
    // Runs the loop a few passes: no reply can be waiting on a pass missed.
    void passes(int n)
    {
        for (int i = 0; i < n; ++i)
            poll_run_once(1000);
    }
    held_kernel held_;
};

// An audit's reply waits for its dump without holding the loop: another
// client is answered meanwhile, and stats says an audit runs.  A failed
// dump is an error.
TEST_F(FollowAudit, AuditRepliesWhenDoneWhileOthersAreAnswered)
{
    const std::string route = "10.1.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:no-device\nhw: none\n#end 0\n";
    int a = connect_client(), b = connect_client();
    EXPECT_EQ(stats_line(b, "audit"), "audit: idle");
    send(a, "audit\n", 6, 0);
    pump([&] { return held_.started == 1; });
    ASSERT_EQ(held_.started, 1);
    send(b, "lookup 10.1.2.3\n", 16, 0);
    EXPECT_EQ(read_replies(b, 1), route);
    EXPECT_EQ(stats_line(b, "audit"), "audit: running");
    EXPECT_EQ(stats_line(b, "audits"), "audits: 0");
    passes(5);
    char buf[64];
    EXPECT_LT(recv(a, buf, sizeof buf, 0), 0) << "nothing for the audit's client yet";
    held_.records.pop_back();
    held_.deliver();
    EXPECT_EQ(read_replies(a, 1), "route not in the kernel: table 254 2001:db8::/32 metric 0\n#end 1\n");
    EXPECT_EQ(stats_line(b, "audit"), "audit: idle");
    EXPECT_EQ(stats_line(b, "audits"), "audits: 1");

    // JSON, then a dump that fails; the client goes on with its next command.
    send(a, "audit json\nlookup 10.1.2.3\n", 27, 0);
    pump([&] { return held_.started == 2; });
    held_.deliver();
    EXPECT_EQ(read_replies(a, 2), "{\"in-sync\":false,\"differences\":[\"route not in the kernel: table 254 "
                                  "2001:db8::/32 metric 0\"]}\n#end 1\n" + route);
    held_.fail = true;
    send(a, "audit\n", 6, 0);
    pump([&] { return held_.started == 3; });
    held_.deliver();
    EXPECT_EQ(read_replies(a, 1), "error: cannot dump the kernel's tables: netlink said no\n#end 2\n");
    close(a);
    close(b);
}

// Clients that ask while an audit is under way, during its dump or during
// its comparison, are given that audit's result: one dump for them all.  One
// that asks after it ended starts another.
TEST_F(FollowAudit, ClientsAskingDuringAnAuditShareIt)
{
    add_host_routes(5000); // three slices of the comparison
    for (int i = 0; i < 5000; ++i)
        held_.records.push_back(rt("10.200." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "/32",
                                   {nh("192.0.2.1", swp1)}));
    int a = connect_client(), b = connect_client(), c = connect_client(), d = connect_client();
    send(a, "audit\n", 6, 0);
    pump([&] { return held_.started == 1; });
    send(b, "audit\n", 6, 0);
    passes(3);
    held_.deliver();
    // The comparison is under way for a pass or more: a lookup is answered
    // in the same pass as its first slice, and another client joins.
    send(d, "lookup 10.1.2.3\n", 16, 0);
    poll_run_once(1000);
    EXPECT_TRUE(server_->audits().under_way());
    EXPECT_NE(read_replies(d, 1).find("#end 0\n"), std::string::npos);
    EXPECT_TRUE(server_->audits().under_way()) << "the audit should take several passes";
    send(c, "audit\n", 6, 0);
    for (int fd : {a, b, c})
        EXPECT_EQ(read_replies(fd, 1), "in sync\n#end 0\n");
    EXPECT_EQ(held_.started, 1);
    EXPECT_EQ(server_->audits().completed(), 1u);
    send(a, "audit\n", 6, 0);
    pump([&] { return held_.started == 2; });
    EXPECT_EQ(held_.started, 2) << "asked after the audit ended";
    held_.deliver();
    EXPECT_EQ(read_replies(a, 1), "in sync\n#end 0\n");
    EXPECT_EQ(server_->audits().completed(), 2u);
    for (int fd : {a, b, c, d})
        close(fd);
}

// A client that leaves while its audit runs costs nothing: the audit ends,
// the others are answered.
TEST_F(FollowAudit, AClientThatLeavesDuringItsAuditIsForgotten)
{
    int a = connect_client(), b = connect_client();
    send(a, "audit\n", 6, 0);
    send(b, "audit\n", 6, 0);
    pump([&] { return held_.started == 1; });
    passes(3);
    close(a);
    held_.deliver();
    EXPECT_EQ(read_replies(b, 1), "in sync\n#end 0\n");
    pump([&] { return server_->clients() == 1; });
    EXPECT_EQ(server_->clients(), 1u);
    close(b);
}

// Bytes no command holds are an error, not a command cut short at a NUL; a
// tab between words and a final CR are fine.
TEST_F(FollowSocket, ControlBytesInACommandAreErrors)
{
    const std::string route = "10.1.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:no-device\nhw: none\n#end 0\n";
    const struct {
        std::string line;
        std::string reply;
    } cases[] = {
        {std::string("lookup 10.1.2.3\0junk", 20), "error: a command cannot hold byte 0x00 (column 16)\n#end 2\n"},
        {std::string("lookup 10.1.2.3\0", 16), "error: a command cannot hold byte 0x00 (column 16)\n#end 2\n"},
        {"look\x1bup 10.1.2.3", "error: a command cannot hold byte 0x1b (column 5)\n#end 2\n"},
        {"lookup 10.1.2.3\r table main", "error: a command cannot hold byte 0x0d (column 16)\n#end 2\n"},
        {"lookup 10.1.2.3\r\r", "error: a command cannot hold byte 0x0d (column 16)\n#end 2\n"},
        {"\x7fstats", "error: a command cannot hold byte 0x7f (column 1)\n#end 2\n"},
        {"lookup\t10.1.2.3\r", route},
        {"lookup 10.1.2.3", route},
    };
    int a = connect_client();
    for (const auto &c : cases) {
        std::string line = c.line + "\n";
        send(a, line.data(), line.size(), 0);
        EXPECT_EQ(read_replies(a, 1), c.reply) << testing::PrintToString(c.line);
    }
    close(a);
}

// Past max_clients a client gets one error line and is closed; those served
// are not disturbed, and a place that frees up is taken again.
TEST_F(FollowSocket, TooManyClientsAreRefused)
{
    const std::string route = "10.1.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:no-device\nhw: none\n#end 0\n";
    std::vector<int> served;
    // Accepted as they come: more than the listening backlog would block.
    for (size_t i = 0; i < control_server::max_clients; ++i) {
        served.push_back(connect_client());
        pump([&] { return server_->clients() == i + 1; });
    }
    ASSERT_EQ(server_->clients(), control_server::max_clients);
    int extra = connect_client();
    EXPECT_EQ(read_replies(extra, 1), "error: too many control clients (128)\n#end 2\n");
    char byte;
    EXPECT_EQ(recv(extra, &byte, 1, 0), 0) << "the refused client is closed";
    close(extra);
    EXPECT_EQ(server_->clients(), control_server::max_clients);
    send(served.back(), "lookup 10.1.2.3\n", 16, 0);
    EXPECT_EQ(read_replies(served.back(), 1), route);
    close(served.front());
    pump([&] { return server_->clients() == control_server::max_clients - 1; });
    int again = connect_client();
    send(again, "lookup 10.1.2.3\n", 16, 0);
    EXPECT_EQ(read_replies(again, 1), route);
    close(again);
    for (size_t i = 1; i < served.size(); ++i)
        close(served[i]);
}

// Out of descriptors, accept fails and the connection stays pending, so the
// listening socket stays readable: it is left unwatched for a while instead
// of waking the loop at once for ever, then taken again.
TEST_F(FollowSocket, RunningOutOfDescriptorsPausesAccepting)
{
    int waiting = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    sockaddr_un a = unix_address(path_);
    // While no descriptor is left, nothing here touches the fixture: the
    // undefined-behaviour sanitizer's checks of a polymorphic object need a
    // descriptor of their own and would report a false fault.
    control_server *server = server_.get();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    int connected = connect(waiting, reinterpret_cast<sockaddr *>(&a), sizeof a);
    pump([server] { return !server->accepting(); });
    bool paused = !server->accepting();
    size_t clients = server->clients();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_EQ(connected, 0);
    EXPECT_TRUE(paused);
    EXPECT_EQ(clients, 0u);
    pump([&] { return server_->clients() == 1; });
    EXPECT_TRUE(server_->accepting());
    fcntl(waiting, F_SETFL, O_NONBLOCK);
    send(waiting, "lookup 10.9.0.1\n", 16, 0);
    EXPECT_EQ(read_replies(waiting, 1), "none\nhw: none\n#end 0\n");
    close(waiting);
}

// What start() finds at its path: only a stale socket is replaced; anything
// else is left as it is and the start refused, with a message naming it.
TEST_F(FollowSocket, StartReplacesOnlyAStaleSocket)
{
    const std::string file = dir_ + "/file", folder = dir_ + "/folder", link = dir_ + "/link",
                      missing = dir_ + "/missing/ctl", stale = dir_ + "/stale";
    {
        std::FILE *f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("data\n", f);
        std::fclose(f);
    }
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    const struct {
        std::string path, error;
        mode_t kept; // the file type left at path
    } cases[] = {
        {file, file + " exists and is not a socket; it is not replaced by the control socket", S_IFREG},
        {link, link + " exists and is not a socket; it is not replaced by the control socket", S_IFLNK},
        {folder, "control socket " + folder + ": Is a directory", S_IFDIR},
        {missing, "control socket " + missing + ": No such file or directory (no folder " +
                      missing.substr(0, missing.rfind('/')) + ")", 0},
        {path_, "another process answers on " + path_ + "; its control socket is left to it", S_IFSOCK},
    };
    for (const auto &c : cases) {
        control_server other(*t_, kernel_);
        std::string error;
        EXPECT_FALSE(other.start(c.path, error)) << c.path;
        EXPECT_EQ(error, c.error);
        struct stat st{};
        EXPECT_EQ(lstat(c.path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0, c.kept) << c.path;
    }
    std::string text(5, '\0');
    std::FILE *f = std::fopen(file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), 5u);
    std::fclose(f);
    EXPECT_EQ(text, "data\n");
    // The server that answered on its path still does.
    int a = connect_client();
    send(a, "lookup 10.9.0.1\n", 16, 0);
    EXPECT_EQ(read_replies(a, 1), "none\nhw: none\n#end 0\n");
    close(a);

    // A socket nobody answers on, left by a daemon that died, is replaced.
    int dead = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = unix_address(stale);
    ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(dead);
    {
        control_server replacing(*t_, kernel_);
        std::string error;
        EXPECT_TRUE(replacing.start(stale, error)) << error;
        std::atomic<int> status{-1};
        testing::internal::CaptureStdout();
        std::thread client([&] { status = control_client(stale, {"lookup", "10.9.0.1"}); });
        pump([&] { return status >= 0; });
        client.join();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "none\nhw: none\n");
        EXPECT_EQ(status, 0);
    }
    EXPECT_NE(access(stale.c_str(), F_OK), 0) << "removed by its server's stop()";
    unlink(file.c_str());
    unlink(link.c_str());
    rmdir(folder.c_str());
}

// A daemon that removed this server's file and bound its own at the path
// keeps it when this server stops.
TEST_F(FollowSocket, StopLeavesASocketAnotherProcessBoundAtItsPath)
{
    ASSERT_EQ(unlink(path_.c_str()), 0);
    int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = unix_address(path_);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(other, 4), 0);
    server_->stop();
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(probe, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << "the other socket still answers";
    close(probe);
    close(other);
    unlink(path_.c_str());
}

// When freed memory is handed back: after the table shrank by a quarter of
// its peak since the last trim (and by trim_policy::least routes at least),
// or once a sync or an audit ended but not within the gap of the last trim,
// an end refused for the gap being counted again once it has passed.
TEST(FollowTrim, TrimsAfterALargeDropOrAnEndedDumpAndNeverTwiceWithinTheGap)
{
    using ms = std::chrono::milliseconds;
    const size_t big = 100000;
    struct call {
        ms at;
        size_t size;
        uint64_t finished;
        bool due;
    };
    const struct {
        const char *name;
        std::vector<call> calls;
    } cases[] = {
        {"the first sync ends", {{ms(0), 0, 1, true}, {ms(5), 10, 1, false}}},
        {"growing is no reason",
         {{ms(0), 0, 1, true}, {trim_policy::gap, big, 1, false}, {trim_policy::gap * 3, 2 * big, 1, false}}},
        {"a quarter of the peak gone",
         {{ms(0), big, 1, true},
          {trim_policy::gap, big * 3 / 4 + 1, 1, false},
          {trim_policy::gap * 2, big * 3 / 4, 1, true},
          // The peak is now the size at the trim.
          {trim_policy::gap * 3, big * 3 / 4 - 10, 1, false}}},
        {"a small table's drop below `least`",
         {{ms(0), trim_policy::least, 1, true}, {trim_policy::gap, 1, 1, false}, {trim_policy::gap * 2, 0, 1, true}}},
        {"an audit ends within the gap, then after it",
         {{ms(0), big, 1, true},
          {trim_policy::gap - ms(1), big, 2, false},
          {trim_policy::gap, big, 2, true},
          {trim_policy::gap * 2, big, 2, false}}},
        // A drop does not wait for the gap: it bounds itself.
        {"drops in a row",
         {{ms(0), big, 1, true},
          {ms(10), big / 2, 1, true},
          {ms(20), big / 4, 1, true},
          {ms(30), big / 4 - 100, 2, false},
          {trim_policy::gap + ms(20), big / 4 - 100, 2, true}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        trim_policy p;
        const std::chrono::steady_clock::time_point t0{};
        for (size_t i = 0; i < c.calls.size(); ++i) {
            const call &k = c.calls[i];
            EXPECT_EQ(p.due(k.size, k.finished, t0 + k.at), k.due) << "call " << i;
        }
    }
}

// The audit's dump is indexed a bounded number of records per step, beside
// the step's budget, so that a dump of a full table does not hold one pass
// of the loop; the differences are those of the comparison in one go.
TEST_F(FollowControl, AComparisonIndexesALargeDumpOverSeveralSteps)
{
    const struct {
        int routes;
        size_t steps_at_least;
    } cases[] = {{10, 1}, {5000, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.routes);
        std::vector<record> dump = kernel_.records;
        for (int i = 0; i < c.routes; ++i) {
            route r = rt("10." + std::to_string(100 + i / 256) + "." + std::to_string(i % 256) + ".0/24",
                         {nh("192.0.2.1", swp1)});
            if (i % 7 != 3) // every 7th the table lacks: missing
                t_->apply(add(r));
            if (i % 11 != 5) // every 11th the kernel lacks: not in the kernel
                dump.push_back(r);
        }
        table::comparison sliced(*t_, dump);
        size_t steps = 1;
        while (!sliced.step(SIZE_MAX))
            steps++;
        EXPECT_GE(steps, c.steps_at_least);
        EXPECT_FALSE(sliced.differences().empty());
        EXPECT_EQ(sliced.differences(), t_->compare(dump));
        fresh_table();
    }
}

} // namespace

// A finished audit's dump is freed a slice a pass after its reply, not in
// the pass that ends the audit: no pass frees more than release_slice of its
// records, the pages of its array past its last record go back as it
// empties, and all is freed in the end.
TEST_F(FollowAudit, FinishedDumpIsFreedInSlices)
{
    const int n = 3 * static_cast<int>(auditor::release_slice) + 100;
    add_host_routes(n);
    for (int i = 0; i < n; ++i)
        held_.records.push_back(rt("10.200." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "/32",
                                   {nh("192.0.2.1", swp1)}));
    const size_t dumped = held_.records.size();
    int a = connect_client();
    send(a, "audit\n", 6, 0);
    pump([&] { return held_.started == 1; });
    held_.deliver();
    for (int i = 0; i < 10000 && server_->audits().under_way(); ++i)
        poll_run_once(1000);
    ASSERT_FALSE(server_->audits().under_way());
    EXPECT_EQ(server_->audits().releasing(), dumped) << "nothing freed in the pass that ended the audit";
    int slices = 0;
    for (size_t before = server_->audits().releasing(); before > 0; before = server_->audits().releasing()) {
        poll_run_once(1000);
        ASSERT_LT(server_->audits().releasing(), before) << "each pass frees a slice";
        ASSERT_LE(before - server_->audits().releasing(), auditor::release_slice);
        // The array's pages past its last record go back as it empties.
        ASSERT_LE(server_->audits().releasing_bytes(),
                  server_->audits().releasing() * sizeof(record) + auditor::drop_bytes + 4096);
        ASSERT_LT(++slices, 100);
    }
    EXPECT_GE(slices, 4);
    EXPECT_EQ(server_->audits().releasing_bytes(), 0u);
    EXPECT_EQ(read_replies(a, 1), "in sync\n#end 0\n");
    close(a);
}

// The loop's callbacks over 5 ms are counted by whose they were (a thread
// of its own: the figures are the calling thread's).
TEST(FollowLoopTiming, CallbacksOver5msAreCountedByName)
{
    stats_lines lines;
    std::thread([&] {
        note_callback("audit-step", 6000);
        note_callback("table-work", 100);
        note_callback("malloc-trim", 38000);
        note_callback("audit-step", 5001);
        note_callback("audit-step", 5000); // not over
        lines = loop_stats();
    }).join();
    std::map<std::string, std::string> by(lines.begin(), lines.end());
    EXPECT_EQ(by["loop-callbacks-over-5ms"], "3");
    EXPECT_EQ(by["loop-longest-callback"], "malloc-trim");
    EXPECT_EQ(by["loop-over-5ms-audit-step"], "2");
    EXPECT_EQ(by["loop-over-5ms-malloc-trim"], "1");
    EXPECT_EQ(by.count("loop-over-5ms-table-work"), 0u);
}
