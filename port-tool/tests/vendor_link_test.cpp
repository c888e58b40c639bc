// The vendor link types: the unit travels as IFLA_INFO_DATA/VENDOR_LINK_UNIT
// in the messages libnl builds and comes back from the messages it parses.
// Messages are decoded here with plain attribute parsing, independently of
// the module under test.
#include "vendor_link.h"
#include "vendor_link_int.h"
#include "netns.h"

#include <gtest/gtest.h>

#include <linux/if_link.h>
#include <netlink/attr.h>
#include <netlink/errno.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/object.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace {

// The functions of one kind, plus the other kind's predicate, so that each loop can also check
// that the two are not confused.
struct kind_api {
    const char *kind;
    rtnl_link *(*alloc)();
    int (*set_unit)(rtnl_link *, int);
    int (*is)(rtnl_link *);
    int (*is_other)(rtnl_link *);
};

// The kind_index values in SetUnitRefusesOtherKindsAndNegativeUnits count on this order: 0 is
// bcm_knet, 1 is mlx_sx_netdev.
const kind_api kinds[] = {
    {"bcm_knet", rtnl_link_bcm_knet_alloc, rtnl_link_bcm_knet_set_unit, rtnl_link_is_bcm_knet,
     rtnl_link_is_mlx_sx_netdev},
    {"mlx_sx_netdev", rtnl_link_mlx_sx_netdev_alloc, rtnl_link_mlx_sx_netdev_set_unit,
     rtnl_link_is_mlx_sx_netdev, rtnl_link_is_bcm_knet},
};

// What a link message says about the link info.
struct decoded {
    std::string name;
    std::string kind;           // empty without IFLA_LINKINFO
    bool has_data = false;      // IFLA_INFO_DATA present
    // Empty if the message has no unit attribute, which keeps a missing unit apart from unit 0.
    std::optional<uint32_t> unit;
};

decoded decode(nlmsghdr *hdr)
{
    decoded d;
    nlattr *tb[IFLA_MAX + 1];
    // The attributes start after the ifinfomsg header, hence its size. Entries of tb for absent
    // attributes are null.
    EXPECT_EQ(nlmsg_parse(hdr, sizeof(ifinfomsg), tb, IFLA_MAX, nullptr), 0);
    if (tb[IFLA_IFNAME] != nullptr)
        d.name = nla_get_string(tb[IFLA_IFNAME]);
    if (tb[IFLA_LINKINFO] == nullptr)
        return d;
    nlattr *li[IFLA_INFO_MAX + 1];
    EXPECT_EQ(nla_parse_nested(li, IFLA_INFO_MAX, tb[IFLA_LINKINFO], nullptr), 0);
    if (li[IFLA_INFO_KIND] != nullptr)
        d.kind = nla_get_string(li[IFLA_INFO_KIND]);
    d.has_data = li[IFLA_INFO_DATA] != nullptr;
    // Other kinds lay out their data in their own way.
    if (d.has_data && (d.kind == "bcm_knet" || d.kind == "mlx_sx_netdev")) {
        nlattr *data[VENDOR_LINK_ATTR_MAX + 1];
        EXPECT_EQ(nla_parse_nested(data, VENDOR_LINK_ATTR_MAX, li[IFLA_INFO_DATA], nullptr), 0);
        if (data[VENDOR_LINK_UNIT] != nullptr) {
            // The width is checked because the next line reads the payload as 32 bits.
            EXPECT_EQ(nla_len(data[VENDOR_LINK_UNIT]), 4);
            d.unit = nla_get_u32(data[VENDOR_LINK_UNIT]);
        }
    }
    return d;
}

// Frees the message at the end of the scope; m may still be null then. Must not be copied, or both
// copies would free the same message.
struct msg_ptr {
    nl_msg *m = nullptr;
    ~msg_ptr() { nlmsg_free(m); }
};

// Owns one reference to a link. Moving empties the source, so the reference is dropped once, and
// the declared move constructor rules out copies while still letting a vector hold these.
struct link_ptr {
    rtnl_link *l = nullptr;
    explicit link_ptr(rtnl_link *link = nullptr) : l(link) {}
    link_ptr(link_ptr &&o) noexcept : l(o.l) { o.l = nullptr; }
    link_ptr &operator=(link_ptr &&) = delete;
    ~link_ptr() { rtnl_link_put(l); }
};

// The RTM_NEWLINK request rtnl_link_add() would send for link, decoded.
decoded add_request(rtnl_link *link)
{
    msg_ptr msg;
    EXPECT_EQ(rtnl_link_build_add_request(link, NLM_F_CREATE, &msg.m), 0);
    // decoded holds copies of the strings, so it stays valid after msg is freed on return. The
    // null test is needed because a failed EXPECT does not stop the function.
    return msg.m != nullptr ? decode(nlmsg_hdr(msg.m)) : decoded{};
}

void take_object(nl_object *obj, void *arg)
{
    // The parser drops its own reference after this callback, so another is taken to keep the link
    // alive. It passes to the caller of reparse(), who must release it.
    nl_object_get(obj);
    *static_cast<rtnl_link **>(arg) = reinterpret_cast<rtnl_link *>(obj);
}

// Parses the request built for link back into a new link object, as a
// reply to a dump would be parsed.
rtnl_link *reparse(rtnl_link *link)
{
    msg_ptr msg;
    EXPECT_EQ(rtnl_link_build_add_request(link, NLM_F_CREATE, &msg.m), 0);
    if (msg.m == nullptr)
        return nullptr;
    // nl_msg_parse picks the parser by protocol and message type, and a message built by hand has
    // no protocol set yet.
    nlmsg_set_proto(msg.m, NETLINK_ROUTE);
    rtnl_link *parsed = nullptr;
    EXPECT_EQ(nl_msg_parse(msg.m, take_object, &parsed), 0);
    return parsed;
}

TEST(VendorLinkTest, UnitRoundTripsThroughBuiltAndParsedMessages)
{
    for (const kind_api &k : kinds) {
        // 0 must travel like any other unit instead of counting as unset, and INT_MAX is the
        // largest value set_unit can be given.
        for (int unit : {0, 7, 4095, INT_MAX}) {
            SCOPED_TRACE(std::string(k.kind) + " unit " + std::to_string(unit));
            link_ptr link(k.alloc());
            ASSERT_NE(link.l, nullptr);
            EXPECT_TRUE(k.is(link.l));
            EXPECT_FALSE(k.is_other(link.l));
            rtnl_link_set_name(link.l, "swp1");
            ASSERT_EQ(k.set_unit(link.l, unit), 0);

            decoded sent = add_request(link.l);
            EXPECT_EQ(sent.name, "swp1");
            EXPECT_EQ(sent.kind, k.kind);
            EXPECT_EQ(sent.unit, std::optional<uint32_t>(unit));

            link_ptr parsed(reparse(link.l));
            ASSERT_NE(parsed.l, nullptr);
            EXPECT_TRUE(k.is(parsed.l));
            EXPECT_FALSE(k.is_other(parsed.l));
            EXPECT_STREQ(rtnl_link_get_name(parsed.l), "swp1");
            // A second request, built from the parsed link, shows that parsing stored the unit and
            // did not just accept the message.
            decoded again = add_request(parsed.l);
            EXPECT_EQ(again.kind, k.kind);
            EXPECT_EQ(again.unit, std::optional<uint32_t>(unit));
        }
    }
}

TEST(VendorLinkTest, LinkWithoutUnitSendsNoDataAndParsesBackWithout)
{
    for (const kind_api &k : kinds) {
        SCOPED_TRACE(k.kind);
        link_ptr link(k.alloc());
        ASSERT_NE(link.l, nullptr);
        rtnl_link_set_name(link.l, "swp1");
        decoded sent = add_request(link.l);
        EXPECT_EQ(sent.kind, k.kind);
        // No unit means no data attribute at all, neither an empty one nor one with unit 0.
        EXPECT_FALSE(sent.has_data);

        link_ptr parsed(reparse(link.l));
        ASSERT_NE(parsed.l, nullptr);
        EXPECT_TRUE(k.is(parsed.l));
        EXPECT_FALSE(add_request(parsed.l).has_data);
    }
}

TEST(VendorLinkTest, SetUnitRefusesOtherKindsAndNegativeUnits)
{
    // The -NLE_OPNOTSUPP cases use a valid unit, so the kind alone is at fault; the -NLE_INVAL
    // cases use the right kind, so the sign alone is.
    struct refusal {
        const char *what;
        const char *kind; // set on a plain link; null keeps it without kind
        int kind_index;   // which set_unit is tried
        int unit;
        int err;
    } cases[] = {
        {"plain link, bcm_knet unit", nullptr, 0, 1, -NLE_OPNOTSUPP},
        {"plain link, mlx_sx_netdev unit", nullptr, 1, 1, -NLE_OPNOTSUPP},
        {"veth link", "veth", 0, 1, -NLE_OPNOTSUPP},
        {"kind with the name as prefix", "bcm_knet2", 0, 1, -NLE_OPNOTSUPP},
        {"mlx_sx_netdev link, bcm_knet unit", "mlx_sx_netdev", 0, 1, -NLE_OPNOTSUPP},
        {"bcm_knet link, mlx_sx_netdev unit", "bcm_knet", 1, 1, -NLE_OPNOTSUPP},
        {"bcm_knet, unit -1", "bcm_knet", 0, -1, -NLE_INVAL},
        {"mlx_sx_netdev, unit INT_MIN", "mlx_sx_netdev", 1, INT_MIN, -NLE_INVAL},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.what);
        link_ptr link(rtnl_link_alloc());
        ASSERT_NE(link.l, nullptr);
        // Setting the kind by name also allows kinds that have no allocator in the table, such as
        // "bcm_knet2".
        if (c.kind != nullptr) {
            ASSERT_EQ(rtnl_link_set_type(link.l, c.kind), 0);
        }
        EXPECT_EQ(kinds[c.kind_index].set_unit(link.l, c.unit), c.err);
        // A refused unit must leave nothing behind that a later request would send.
        EXPECT_FALSE(add_request(link.l).unit.has_value());
    }
}

TEST(VendorLinkTest, CloneKeepsItsOwnUnit)
{
    for (const kind_api &k : kinds) {
        SCOPED_TRACE(k.kind);
        link_ptr link(k.alloc());
        ASSERT_NE(link.l, nullptr);
        ASSERT_EQ(k.set_unit(link.l, 5), 0);
        // The clone is a new object with its own reference, which link_ptr takes over.
        link_ptr copy(reinterpret_cast<rtnl_link *>(nl_object_clone(OBJ_CAST(link.l))));
        ASSERT_NE(copy.l, nullptr);
        // Changed after cloning: if the two shared storage, the copy would now send 9 instead of
        // 5.
        ASSERT_EQ(k.set_unit(link.l, 9), 0);
        EXPECT_EQ(add_request(copy.l).unit, std::optional<uint32_t>(5));
        EXPECT_EQ(add_request(link.l).unit, std::optional<uint32_t>(9));
    }
}

TEST(VendorLinkTest, RetypingALinkDropsItsUnit)
{
    for (const kind_api &k : kinds) {
        SCOPED_TRACE(k.kind);
        link_ptr link(k.alloc());
        ASSERT_NE(link.l, nullptr);
        ASSERT_EQ(k.set_unit(link.l, 5), 0);
        ASSERT_EQ(rtnl_link_set_type(link.l, "veth"), 0);
        EXPECT_FALSE(k.is(link.l));
        // Returning to the first kind must not bring the old unit 5 back, so the request has to
        // come out without data.
        ASSERT_EQ(rtnl_link_set_type(link.l, k.kind), 0);
        EXPECT_TRUE(k.is(link.l));
        EXPECT_FALSE(add_request(link.l).has_data);
    }
}

// A cache refresh replaces a link only when it differs from the cached one,
// so a changed unit must count as a difference.
TEST(VendorLinkTest, LinksDifferByUnit)
{
    for (const kind_api &k : kinds) {
        SCOPED_TRACE(k.kind);
        link_ptr a(k.alloc()), b(k.alloc());
        ASSERT_NE(a.l, nullptr);
        ASSERT_NE(b.l, nullptr);
        for (rtnl_link *l : {a.l, b.l}) {
            rtnl_link_set_name(l, "swp2");
            ASSERT_EQ(k.set_unit(l, 4), 0);
        }
        // With equal names and units the difference is 0, so the nonzero result further down can
        // come from the unit alone.
        EXPECT_EQ(nl_object_diff(OBJ_CAST(a.l), OBJ_CAST(b.l)), 0u);
        ASSERT_EQ(k.set_unit(b.l, 6), 0);
        EXPECT_NE(nl_object_diff(OBJ_CAST(a.l), OBJ_CAST(b.l)), 0u);
    }
}

// Every link object the layer has heard of, built, parsed, cloned or
// retyped, is forgotten when libnl releases it.
TEST(VendorLinkTest, ReleasedLinksLeaveNoUnitBehind)
{
    // Compared with a starting count rather than zero, so links held elsewhere in the process do
    // not matter.
    const size_t before = vendor_link::tracked_links();
    {
        std::vector<link_ptr> links;
        // Eight rounds of two kinds with three links each make 48, so the vector does not have to
        // grow.
        links.reserve(64);
        for (int i = 0; i < 8; ++i) {
            for (const kind_api &k : kinds) {
                rtnl_link *l = links.emplace_back(k.alloc()).l;
                ASSERT_NE(l, nullptr);
                rtnl_link_set_name(l, "swp1");
                // Even rounds set units 0, 2, 4 and 6 and odd rounds none, so links both with and
                // without a unit are released.
                if (i % 2 == 0) {
                    ASSERT_EQ(k.set_unit(l, i), 0);
                }
                links.emplace_back(reparse(l));
                links.emplace_back(reinterpret_cast<rtnl_link *>(nl_object_clone(OBJ_CAST(l))));
                // Round 3 is odd, so this retypes a vendor link that has no unit, after its parsed
                // and cloned copies were made.
                if (i == 3) {
                    ASSERT_EQ(rtnl_link_set_type(l, "veth"), 0);
                }
            }
        }
        // Makes sure the count moves at all; one that stood still would satisfy the final check.
        EXPECT_GT(vendor_link::tracked_links(), before);
    }
    // The vector is gone by now, and each link_ptr has dropped its reference.
    EXPECT_EQ(vendor_link::tracked_links(), before);
}

int capture_request(nl_msg *msg, void *arg)
{
    // Decoded on the spot, because the message belongs to the sender and is not kept.
    static_cast<std::vector<decoded> *>(arg)->push_back(decode(nlmsg_hdr(msg)));
    nlmsghdr *hdr = nlmsg_hdr(msg);
    EXPECT_EQ(hdr->nlmsg_type, RTM_NEWLINK);
    EXPECT_TRUE(hdr->nlmsg_flags & NLM_F_CREATE);
    // Any other result would make libnl stop before sending the message.
    return NL_OK;
}

// What rtnl_link_add() really hands to the kernel, seen on the way out of
// the socket.  This kernel need not know the types: only the request is
// checked.
TEST(VendorLinkKernelTest, RtnlLinkAddSendsTheUnit)
{
    REQUIRE_NETNS();
    nl_sock *sock = nl_socket_alloc();
    ASSERT_NE(sock, nullptr);
    ASSERT_EQ(nl_connect(sock, NETLINK_ROUTE), 0);
    std::vector<decoded> sent;
    ASSERT_EQ(nl_socket_modify_cb(sock, NL_CB_MSG_OUT, NL_CB_CUSTOM, capture_request, &sent), 0);
    for (const kind_api &k : kinds) {
        SCOPED_TRACE(k.kind);
        link_ptr link(k.alloc());
        ASSERT_NE(link.l, nullptr);
        rtnl_link_set_name(link.l, "swp3");
        ASSERT_EQ(k.set_unit(link.l, 3), 0);
        // Emptied for each kind, so that exactly one captured request is expected below.
        sent.clear();
        // The result is ignored on purpose: the callback has recorded the request before the
        // kernel answers.
        rtnl_link_add(sock, link.l, NLM_F_CREATE);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, "swp3");
        EXPECT_EQ(sent[0].kind, k.kind);
        EXPECT_EQ(sent[0].unit, std::optional<uint32_t>(3));
    }
    nl_socket_free(sock);
}

} // namespace
