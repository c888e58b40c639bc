/*
 * Turns one command-line argument into a step: the part before '=' selects the kind, and the part
 * after it is parsed as that kind requires. A routes step reads its file here, so a faulty file is
 * found at parsing rather than when the step runs. Results are built in locals and moved to the
 * caller's object only on success, so a failed parse leaves the output as it was.
 */
#include "scenario.h"

#include <charconv>
#include <cstdlib>

namespace fabricd_sim {
namespace {

bool parse_number(std::string_view text, unsigned max, unsigned &out)
{
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

} // namespace

bool parse_ports(std::string_view text, std::vector<int> &ports)
{
    std::vector<int> parsed;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // '1,' would otherwise end the loop as if it were '1'. An empty item elsewhere, as in ',1'
        // or '1,,2', is refused by parse_number.
        if (comma != std::string_view::npos && text.empty())
            return false;
        size_t dash = item.find('-');
        unsigned first = 0, last = 0;
        constexpr unsigned max_port = HAL_PORTS_PER_DEVICE - 1;
        if (dash == std::string_view::npos) {
            if (!parse_number(item, max_port, first))
                return false;
            last = first;
        } else if (!parse_number(item.substr(0, dash), max_port, first) ||
                   !parse_number(item.substr(dash + 1), max_port, last) || last < first) {
            return false;
        }
        // A range includes both ends, and repeats are kept: '1-2,2' gives 1, 2, 2.
        for (unsigned p = first; p <= last; ++p)
            parsed.push_back(static_cast<int>(p));
    }
    if (parsed.empty())
        return false;
    ports = std::move(parsed);
    return true;
}

bool parse_step(const std::string &arg, step &out, std::string &error)
{
    size_t eq = arg.find('=');
    std::string name = arg.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string{} : arg.substr(eq + 1);
    bool has_value = eq != std::string::npos;
    step s;
    s.text = arg;
    auto fail = [&](const std::string &what) {
        error = "step '" + arg + "': " + what;
        return false;
    };
    auto no_value = [&](step_kind kind) {
        if (has_value)
            return fail("takes no value");
        s.kind = kind;
        return true;
    };

    if (name == "routes") {
        s.kind = step_kind::routes;
        if (value.empty())
            return fail("needs a route file: routes=FILE");
        s.file = value;
        // The reader's message already names the file, so it goes out without the step prefix that
        // fail adds.
        if (!read_route_file(value, s.routes, error))
            return false;
    } else if (name == "update" || name == "remove") {
        s.kind = name == "update" ? step_kind::update : step_kind::remove;
        if (!parse_number(value, 1u << 20, s.count))
            return fail("needs a number of routes");
    } else if (name == "up" || name == "down" || name == "counters") {
        s.kind = name == "up" ? step_kind::up : name == "down" ? step_kind::down : step_kind::counters;
        if (!parse_ports(value, s.ports))
            return fail("needs ports 0 to 63, e.g. 1-4,7");
    } else if (name == "ports") {
        s.kind = step_kind::ports;
        // Plain 'ports' leaves the list empty to mean the default, while 'ports=' with nothing
        // after it is refused.
        if (has_value && !parse_ports(value, s.ports))
            return fail("needs ports 0 to 63, e.g. 1-4,7");
    } else if (name == "tx") {
        s.kind = step_kind::tx;
        size_t x = value.find('x');
        std::vector<int> port;
        s.count = 1;
        // '3x2' gives port 3 and count 2; '3' keeps the count of 1. The size check refuses lists
        // and ranges such as '1-2', which parse_ports accepts.
        if (!parse_ports(value.substr(0, x), port) || port.size() != 1 ||
            (x != std::string::npos && !parse_number(value.substr(x + 1), 1000000, s.count)))
            return fail("needs PORT or PORTxCOUNT, e.g. tx=3x2");
        s.ports = port;
    } else if (name == "wait") {
        s.kind = step_kind::wait;
        char *end = nullptr;
        s.seconds = std::strtod(value.c_str(), &end);
        // Writing !(s.seconds > 0) refuses NaN as well as zero and negatives, and infinity fails
        // the upper bound.
        if (value.empty() || *end != '\0' || !(s.seconds > 0) || s.seconds > 86400)
            return fail("needs a number of seconds, up to 86400");
    } else if (name == "usage") {
        if (!no_value(step_kind::usage))
            return false;
    } else if (name == "show-routes") {
        if (!no_value(step_kind::show_routes))
            return false;
    } else if (name == "fdb") {
        if (!no_value(step_kind::fdb))
            return false;
    } else if (name == "info") {
        if (!no_value(step_kind::info))
            return false;
    } else {
        return fail("unknown step");
    }
    out = std::move(s);
    return true;
}

} // namespace fabricd_sim
