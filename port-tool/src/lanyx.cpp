// Adds, deletes and lists switch-port network devices through rtnetlink.
#include "lanyx.h"

#include "vendor_link.h"

#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lanyx {
namespace {

constexpr char usage_text[] = "lanyx [add|del|show] name <dev> type <port_type>\n";

// One socket per run, shared by whatever the command does.
nl_sock *sock;

// One row per supported kind. cmd_add and print_ports reach the kind-specific functions through
// these pointers, so neither needs a branch per kind.
struct port_type {
    const char *name;
    rtnl_link *(*alloc)();
    int (*set_unit)(rtnl_link *, int);
    int (*is)(rtnl_link *);
    const char *set_unit_failed;
};

// The row order is also the order in which cmd_add lists the supported types after a mistyped one.
constexpr port_type port_types[] = {
    {VENDOR_LINK_KIND_BCM_KNET, rtnl_link_bcm_knet_alloc, rtnl_link_bcm_knet_set_unit,
     rtnl_link_is_bcm_knet, "Unable to set knet unit"},
    {VENDOR_LINK_KIND_MLX_SX_NETDEV, rtnl_link_mlx_sx_netdev_alloc,
     rtnl_link_mlx_sx_netdev_set_unit, rtnl_link_is_mlx_sx_netdev,
     "Unable to set mlx_sx_netdev unit"},
};

// Compares whole names, case included, so "bcm" and "bcm_knet2" both give null. A found row lies
// in the static table and is not to be freed.
const port_type *find_port_type(const char *name)
{
    for (const port_type &t : port_types)
        if (std::strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

[[noreturn]] void usage()
{
    std::fputs(usage_text, stderr);
    std::exit(1);
}

// Keyword-value scanning over a command's arguments.  A keyword the command
// looks for consumes the argument after it; anything else is skipped alone.
class args {
public:
    args(int argc, char **argv) : argc_(argc), argv_(argv) {}

    bool done() const { return pos_ >= argc_; }

    // If the current argument is keyword, stores its value and steps over
    // both; a keyword with nothing after it ends the program.
    bool take(const char *keyword, const char *&value)
    {
        // Reads argv_[pos_] unchecked, so callers test done() first. A mismatch leaves pos_ alone,
        // which lets cmd_add try two keywords on the same argument.
        if (std::strcmp(argv_[pos_], keyword) != 0)
            return false;
        // For "add name", argc_ is 1 and pos_ is 0, so 0 + 1 >= 1 ends the program.
        if (pos_ + 1 >= argc_) {
            std::fputs("Incomplete command line. try \"help\"\n", stderr);
            std::exit(-1);
        }
        // The value is taken as it stands, even if it spells a keyword: "name type" names a device
        // "type".
        value = argv_[pos_ + 1];
        pos_ += 2;
        return true;
    }

    void skip() { ++pos_; }

private:
    int argc_;
    char **argv_;
    int pos_ = 0;
};

// A refused connection is reported and the command carries on: its own
// request then fails with the error that tells the operator most.
int connect_socket()
{
    sock = nl_socket_alloc();
    // Later calls need a socket object to work on, so this failure stops the command, unlike a
    // refused connection.
    if (sock == nullptr) {
        nl_perror(-NLE_NOMEM, "Unable to connect socket");
        return -NLE_NOMEM;
    }
    int err = nl_connect(sock, NETLINK_ROUTE);
    if (err < 0)
        nl_perror(err, "Unable to connect socket");
    return 0;
}

int cmd_add(args a)
{
    const char *name = nullptr;
    const char *type = nullptr;
    // Stops once both are known, leaving the position just after them: for "name swp1 type
    // bcm_knet unit 3" it ends at 4, on "unit".
    while ((name == nullptr || type == nullptr) && !a.done())
        if (!a.take("name", name) && !a.take("type", type))
            a.skip();
    if (name == nullptr || type == nullptr) {
        std::puts("error: name and type required. Try help");
        return -1;
    }
    // Looked up before connecting, so an unsupported type is refused without a socket.
    const port_type *t = find_port_type(type);
    if (t == nullptr) {
        // A mistyped type would otherwise pass for success with nothing made.
        std::printf("error: unsupported type %s; supported types:", type);
        for (const port_type &known : port_types)
            std::printf(" %s", known.name);
        std::putchar('\n');
        return -1;
    }

    int err = connect_socket();
    if (err < 0)
        return err;
    // Only the arguments after name and type are searched for the unit.
    const char *unit_arg = nullptr;
    // -1 stands for "not given", so an explicit "unit -1" gets the same message, while -5 passes
    // on to set_unit. The last unit given wins.
    int unit = -1;
    while (!a.done())
        if (a.take("unit", unit_arg))
            unit = std::atoi(unit_arg);
        else
            a.skip();
    if (unit == -1) {
        std::puts("unit not specified");
        return -1;
    }

    rtnl_link *link = t->alloc();
    if (link == nullptr) {
        std::fputs("Unable to allocate link", stderr);
        return -1;
    }
    rtnl_link_set_name(link, name);
    // Name and unit sit in the local object until rtnl_link_add sends them. If the unit is
    // refused, no request goes out.
    err = t->set_unit(link, unit);
    if (err < 0)
        nl_perror(err, t->set_unit_failed);
    else if ((err = rtnl_link_add(sock, link, NLM_F_CREATE)) < 0)
        nl_perror(err, "Unable to add link");
    rtnl_link_put(link);
    return err < 0 ? err : 0;
}

int cmd_del(args a)
{
    const char *name = nullptr;
    // Scans to the end, so the last name wins and a trailing "name" without a value still ends the
    // program.
    while (!a.done())
        if (!a.take("name", name))
            a.skip();

    int err = connect_socket();
    if (err < 0)
        return err;
    if (name == nullptr) {
        std::puts("error: name required");
        return -1;
    }
    rtnl_link *link = rtnl_link_alloc();
    if (link == nullptr) {
        std::fputs("error: unable to allocate link", stderr);
        return -1;
    }
    // The name alone identifies the device to delete, since no index is set.
    rtnl_link_set_name(link, name);
    err = rtnl_link_delete(sock, link);
    if (err < 0)
        nl_perror(err, "Unable to delete link");
    rtnl_link_put(link);
    return err < 0 ? err : 0;
}

int cmd_show(args a)
{
    const char *type = nullptr;
    while (type == nullptr && !a.done())
        if (!a.take("type", type))
            a.skip();
    if (type == nullptr) {
        std::puts("error: type required. Try help");
        return -1;
    }

    int err = connect_socket();
    if (err < 0)
        return err;
    nl_cache *links = nullptr;
    err = rtnl_link_alloc_cache(sock, AF_UNSPEC, &links);
    if (err < 0) {
        nl_perror(err, "Unable to allocate cache");
        return err;
    }
    print_ports(links, type, stdout);
    // The cache was filled by the dump, so printing and freeing it need no open socket.
    nl_close(sock);
    nl_cache_free(links);
    return 0;
}

// Bundles the filter and the stream, because nl_cache_foreach passes one pointer to its callback.
struct print_args {
    int (*is)(rtnl_link *);
    FILE *out;
};

// The cast is valid for link objects alone, so print_ports must be given a link cache.
void print_if_port(nl_object *obj, void *arg)
{
    auto *p = static_cast<print_args *>(arg);
    auto *link = reinterpret_cast<rtnl_link *>(obj);
    if (p->is(link)) {
        std::fputs(rtnl_link_get_name(link), p->out);
        std::fputc('\n', p->out);
    }
}

} // namespace

void print_ports(nl_cache *links, const char *type, FILE *out)
{
    const port_type *t = find_port_type(type);
    if (t == nullptr)
        return;
    // A local suffices, as the callbacks run before nl_cache_foreach returns.
    print_args p{t->is, out};
    nl_cache_foreach(links, print_if_port, &p);
}

int run(int argc, char **argv)
{
    static constexpr struct {
        const char *name;
        int (*run)(args);
    } commands[] = {{"add", cmd_add}, {"del", cmd_del}, {"show", cmd_show}};

    // Without a command argv[1] is null, which strcmp cannot take.
    if (argc < 2)
        usage();
    for (const auto &c : commands)
        if (std::strcmp(argv[1], c.name) == 0)
            return c.run(args(argc - 2, argv + 2));
    usage();
}

} // namespace lanyx
