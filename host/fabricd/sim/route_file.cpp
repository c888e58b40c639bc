/*
 * Turns route text into route_spec values, and those into the records that backends take. Text is
 * cut into lines, comments are dropped and the rest is split into words; parse_line fills one spec
 * from them and returns any complaint as a string, which parse_routes prefixes with name and line.
 * Specs gather in a local list and reach the caller only when the whole text is good. Addresses
 * sit in 16-byte arrays whose unused tail is zero, so routes and next hops can be compared with
 * memcmp. A route_record owns the memory behind its hal_route_t from construction to destruction.
 */
#include "route_file.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fabricd_sim {
namespace {

struct address {
    uint8_t family = 0;
    uint8_t bytes[16] = {};
};

// IPv4 is tried first and fills only 4 of the 16 bytes, so out must come in zeroed for later
// whole-array comparisons to hold. The copy into s is needed because inet_pton wants a terminated
// string and a view has no terminator.
bool parse_address(std::string_view text, address &out)
{
    std::string s(text);
    if (inet_pton(AF_INET, s.c_str(), out.bytes) == 1) {
        out.family = HAL_AF_INET;
        return true;
    }
    if (inet_pton(AF_INET6, s.c_str(), out.bytes) == 1) {
        out.family = HAL_AF_INET6;
        return true;
    }
    return false;
}

std::string address_to_string(uint8_t family, const uint8_t *bytes)
{
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(family == HAL_AF_INET6 ? AF_INET6 : AF_INET, bytes, buf, sizeof buf);
    return buf;
}

bool parse_uint(std::string_view text, unsigned max, unsigned &out)
{
    if (text.empty())
        return false;
    // from_chars takes no sign for an unsigned value and reports overflow in ec. The end check
    // refuses trailing text: '16x' stops at the x.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

bool host_bits_clear(const uint8_t *bytes, unsigned width, unsigned prefix_len)
{
    for (unsigned bit = prefix_len; bit < width; ++bit)
        if (bytes[bit / 8] & (0x80u >> (bit % 8)))
            return false;
    return true;
}

std::vector<std::string_view> split_words(std::string_view line)
{
    // The words are views into line and stay valid only while its text does. Treating '\r' as a
    // blank lets files with CRLF line ends parse.
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Parses one non-empty line; returns what is wrong, or an empty string.
std::string parse_line(const std::vector<std::string_view> &words, route_spec &route)
{
    std::string_view prefix = words[0];
    size_t slash = prefix.find('/');
    if (slash == std::string_view::npos)
        return "destination '" + std::string(prefix) + "' lacks a prefix length (ADDRESS/LENGTH)";
    address dest;
    if (!parse_address(prefix.substr(0, slash), dest))
        return "destination '" + std::string(prefix.substr(0, slash)) +
               "' is not an IPv4 or IPv6 address";
    unsigned width = dest.family == HAL_AF_INET ? 32 : 128;
    unsigned len = 0;
    if (!parse_uint(prefix.substr(slash + 1), width, len))
        return "prefix length '" + std::string(prefix.substr(slash + 1)) + "' is not 0 to " +
               std::to_string(width);
    if (!host_bits_clear(dest.bytes, width, len))
        return "destination " + std::string(prefix) + " has bits set beyond its prefix length";
    if (words.size() < 2)
        return "route " + std::string(prefix) + " has no next hop";
    // words[0] is the prefix, so the rest are next hops.
    if (words.size() - 1 > max_next_hops)
        return "route " + std::string(prefix) + " has more than " + std::to_string(max_next_hops) +
               " next hops";

    route.family = dest.family;
    std::memcpy(route.dest, dest.bytes, sizeof route.dest);
    route.prefix_len = static_cast<uint8_t>(len);
    route.next_hops.clear();
    for (size_t i = 1; i < words.size(); ++i) {
        std::string_view word = words[i];
        size_t at = word.rfind('@');
        if (at == std::string_view::npos)
            return "next hop '" + std::string(word) + "' is not ADDRESS@PORT";
        address gw;
        if (!parse_address(word.substr(0, at), gw))
            return "next hop '" + std::string(word) + "': '" + std::string(word.substr(0, at)) +
                   "' is not an IPv4 or IPv6 address";
        unsigned port = 0;
        if (!parse_uint(word.substr(at + 1), HAL_PORTS_PER_DEVICE - 1, port))
            return "next hop '" + std::string(word) + "': port '" +
                   std::string(word.substr(at + 1)) + "' is not 0 to " +
                   std::to_string(HAL_PORTS_PER_DEVICE - 1);
        hal_next_hop_t nh;
        // Clearing the whole struct, padding included, lets the memcmp below find duplicates. The
        // same gateway on another port is a different next hop.
        std::memset(&nh, 0, sizeof nh);
        nh.family = gw.family;
        std::memcpy(nh.gateway, gw.bytes, sizeof nh.gateway);
        nh.port = port;
        nh.weight = 1;
        for (const hal_next_hop_t &seen : route.next_hops)
            if (std::memcmp(&seen, &nh, sizeof nh) == 0)
                return "next hop '" + std::string(word) + "' is given twice";
        route.next_hops.push_back(nh);
    }
    return {};
}

} // namespace

bool parse_routes(std::string_view text, const std::string &name, std::vector<route_spec> &routes,
                  std::string &error)
{
    std::vector<route_spec> parsed;
    unsigned line_no = 0;
    while (!text.empty()) {
        ++line_no;
        // A last line without a newline is still taken: nl is npos, substr(0, npos) is the whole
        // rest, and text becomes empty to end the loop.
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        std::vector<std::string_view> words = split_words(line);
        if (words.empty())
            continue;
        route_spec route;
        route.line = line_no;
        std::string what = parse_line(words, route);
        if (what.empty()) {
            // Duplicates are sought only within this text, not among routes the caller already
            // holds.
            for (const route_spec &other : parsed)
                if (other.family == route.family && other.prefix_len == route.prefix_len &&
                    std::memcmp(other.dest, route.dest, sizeof route.dest) == 0)
                    what = "route " + prefix_to_string(route) + " was already given on line " +
                           std::to_string(other.line);
        }
        if (!what.empty()) {
            error = name + ":" + std::to_string(line_no) + ": " + what;
            return false;
        }
        parsed.push_back(std::move(route));
    }
    routes.insert(routes.end(), parsed.begin(), parsed.end());
    return true;
}

bool read_route_file(const std::string &path, std::vector<route_spec> &routes, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    // An empty file gives empty text, which parses as no routes and succeeds.
    return parse_routes(text.str(), path, routes, error);
}

std::string prefix_to_string(const route_spec &route)
{
    return address_to_string(route.family, route.dest) + "/" + std::to_string(route.prefix_len);
}

std::string next_hop_to_string(const hal_next_hop_t &nh)
{
    return address_to_string(nh.family, nh.gateway) + "@" + std::to_string(nh.port);
}

route_record::route_record(const route_spec &spec)
{
    // hal_route_init clears the record and allocates the descriptor with its next hops, so the
    // loop below only fills existing slots.
    hal_route_init(&route_, static_cast<uint32_t>(spec.next_hops.size()));
    route_.family = spec.family;
    std::memcpy(route_.dest, spec.dest, sizeof route_.dest);
    route_.prefix_len = spec.prefix_len;
    if (spec.family == HAL_AF_INET6)
        route_.flags |= HAL_ROUTE_F_IPV6;
    hal_next_hop_desc_t *desc = next_hops();
    for (size_t i = 0; i < spec.next_hops.size(); ++i)
        desc->next_hops[i] = spec.next_hops[i];
}

route_record::~route_record() { hal_route_uninit(&route_); }

} // namespace fabricd_sim
