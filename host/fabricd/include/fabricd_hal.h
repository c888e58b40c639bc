/**
 * @file fabricd_hal.h
 * @brief The switch daemon's backend interface, as our stand-in daemon defines it (libfabricd).
 */
#ifndef FABRICD_HAL_H
#define FABRICD_HAL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup fabricd libfabricd
 * @brief The daemon's records and operation table, and the functions the daemon gives its backends.
 *
 * A backend plug-in hands the daemon its devices; the first word of every
 * device record is the address of the device's operation table, and every
 * operation takes the device first.  The records below are the daemon's: the
 * plug-in reads and writes them at fixed byte offsets (given with each member),
 * which hold exactly on the 32-bit ARM target (on a 64-bit host pointer members
 * widen).  The daemon also gives every backend its route and next-hop
 * functions, hal_mac_to_string() and its trace log; libfabricd is our stand-in
 * for them, for tests and fabricd-sim.  A route owns a next-hop descriptor:
 * hal_route_init() and hal_route_reinit() allocate it, hal_route_uninit()
 * releases it.
 * @{
 */

/** @brief Marks a function or variable exported by libfabricd. */
#define FABRICD_API __attribute__((visibility("default")))

/** @brief Ports of every device. */
#define HAL_PORTS_PER_DEVICE 64

/** @brief A switch port as the daemon keeps it (76 bytes). */
typedef struct hal_swp_port {
    uint8_t mac[6]; /**< MAC address, byte 0 */
    uint8_t reserved0[2]; /**< unused, zero */
    uint32_t mtu; /**< MTU, byte 8 */
    uint8_t admin_up; /**< administratively up, byte 12 */
    uint8_t link_up; /**< byte 13: 0 down, non-zero up */
    uint8_t oper_up; /**< byte 14: copy of link_up the daemon reports from */
    uint8_t reserved1; /**< unused, zero */
    uint32_t speed_mbps; /**< speed in Mb/s, byte 16 */
    char name[16]; /**< interface name, byte 20 */
    uint8_t reserved2[40]; /**< unused, zero, byte 36 */
} hal_swp_port_t;

/** @brief A packet buffer handed between daemon and backend (32 bytes on ARM). */
typedef struct hal_packet {
    uint32_t port; /**< byte 0: ingress or egress port, set by the daemon */
    uint32_t len; /**< byte 4: bytes at data */
    uint8_t *data; /**< the bytes, byte 8 */
    uint8_t reserved[16]; /**< unused, zero */
    uint32_t again; /**< byte 28 on ARM: deliver once more while non-zero */
} hal_packet_t;

/** @brief 64-bit words of the per-port counters (704 bytes); backends hand the first 656 bytes to the daemon. */
#define HAL_PORT_COUNTERS_WORDS 88
/** @brief Bytes of the counters a backend hands to the daemon. */
#define HAL_PORT_COUNTERS_COPY_SIZE 656
/** @brief Words of hal_port_counters the dummy backend fills. */
enum {
    HAL_CNT_RX_OCTETS = 0,   /**< bytes received, byte offset 0 */
    HAL_CNT_RX_PACKETS = 1,  /**< packets received, byte offset 8 */
    HAL_CNT_TX_OCTETS = 12,  /**< bytes sent, byte offset 96 */
    HAL_CNT_TX_PACKETS = 13  /**< packets sent, byte offset 104 */
};
/** @brief Per-port counters; see HAL_CNT_* for the words the backends fill. */
typedef struct hal_port_counters {
    uint64_t c[HAL_PORT_COUNTERS_WORDS]; /**< the counters, indexed by HAL_CNT_* */
} hal_port_counters_t;

/** @brief Bits of a link-mode bitmap. */
#define HAL_LINK_MODE_BITS 96
/** @brief Link settings of a port. */
typedef struct hal_link_settings {
    uint32_t speed_mbps; /**< speed in Mb/s, byte 0 */
    uint8_t duplex; /**< duplex, byte 4 */
    uint8_t reserved0[4]; /**< unused, zero */
    uint8_t port_type; /**< port type, byte 9 */
    uint8_t reserved1[3]; /**< unused, zero */
    uint8_t autoneg; /**< autonegotiation, byte 13 */
    uint8_t reserved2[34]; /**< unused, zero */
    uint32_t supported[3]; /**< byte 48: link-mode bitmap */
    uint32_t advertising[3]; /**< byte 60: link-mode bitmap */
} hal_link_settings_t;

/** @brief A layer-2 forwarding entry as backends report them (336 bytes). */
typedef struct hal_fdb_entry {
    uint8_t mac[6]; /**< MAC address, byte 0 */
    uint8_t reserved0[2]; /**< unused, zero */
    uint32_t vlan; /**< VLAN, byte 8 */
    uint8_t reserved1[292]; /**< unused, zero */
    uint32_t kind; /**< kind of entry, byte 304 */
    uint8_t reserved2[28]; /**< unused, zero */
} hal_fdb_entry_t;
/** @brief Bytes of a forwarding entry that identify it. */
#define HAL_FDB_KEYSIZE 16

/** @brief What a backend's periodic callback reports (336 bytes). */
typedef struct hal_event {
    uint32_t kind; /**< kind of event */
    uint8_t data[332]; /**< event data */
} hal_event_t;

/** @brief Next hops.  A route refers to a descriptor whose first word is the address
 * of its next hops and whose word at byte 184 (ARM) counts them. */
typedef struct hal_next_hop {
    uint8_t family; /**< byte 0: HAL_AF_INET or HAL_AF_INET6 */
    uint8_t reserved0[3]; /**< unused, zero */
    uint8_t gateway[16]; /**< byte 4: IPv4 in the first four bytes */
    uint32_t port; /**< byte 20: egress port */
    uint8_t mac[6]; /**< MAC address, byte 24 */
    uint8_t reserved1[2]; /**< unused, zero */
    uint32_t weight; /**< weight, byte 32 */
    uint8_t reserved2[156]; /**< unused, zero */
} hal_next_hop_t;

/** @brief A route's next-hop descriptor: where its next hops are and how many. */
typedef struct hal_next_hop_desc {
    hal_next_hop_t *next_hops; /**< the next hops */
    uint8_t reserved[180]; /**< unused, zero */
    uint32_t count; /**< next hops held, byte 184 on ARM */
    uint8_t reserved1[4]; /**< unused, zero */
} hal_next_hop_desc_t;

/** @brief Address family of IPv4 routes and next hops. */
#define HAL_AF_INET 4
/** @brief Address family of IPv6 routes and next hops. */
#define HAL_AF_INET6 6

/** @brief A route (96 bytes); its first HAL_ROUTE_KEYSIZE bytes identify it.
 *
 * A route whose next-hop descriptor holds no next hops is a CPU entry: the device
 * hands the packets it matches to the CPU, which forwards them as the kernel does.
 * A backend stores it like any other route. */
typedef struct hal_route {
    uint8_t family; /**< byte 0: HAL_AF_INET or HAL_AF_INET6 */
    uint8_t dest[16]; /**< byte 1: destination, IPv4 in the first four bytes */
    uint8_t prefix_len; /**< prefix length, byte 17 */
    uint8_t reserved0[2]; /**< unused, zero */
    uint32_t vrf; /**< VRF, byte 20 */
    uint8_t reserved1[8]; /**< byte 24: key padding, always zero */
    uint32_t protocol; /**< protocol, byte 32 */
    uint32_t metric; /**< metric, byte 36 */
    uint32_t flags; /**< byte 40: HAL_ROUTE_F_* */
    uint8_t reserved2[28]; /**< unused, zero */
    uint64_t nh_ref; /**< byte 72: the route's next-hop descriptor */
    uint8_t reserved3[16]; /**< unused, zero */
} hal_route_t;
/** @brief The bytes that identify a route: its first HAL_ROUTE_KEYSIZE bytes. */
#define HAL_ROUTE_KEY(route) ((const void *)(route))
/** @brief Bytes of a route that identify it (family, destination, prefix length, VRF). */
#define HAL_ROUTE_KEYSIZE 32
/** @brief Route flag: an IPv6 route. */
#define HAL_ROUTE_F_IPV6 0x10u

/** @brief Resource usage a backend reports (32-bit words). */
typedef struct hal_resource_usage {
    uint32_t routes_max; /**< routes the device holds at most, byte 0 */
    uint32_t reserved0[4]; /**< unused, zero */
    uint32_t routes_v6_max; /**< IPv6 routes at most, byte 20 */
    uint32_t mroutes_max; /**< multicast routes at most, byte 24 */
    uint32_t hosts_max; /**< host entries at most, byte 28 */
    uint32_t ecmp_width; /**< byte 32: next hops one ECMP set may use */
    uint32_t reserved1; /**< unused, zero */
    uint32_t routes_v4; /**< byte 40: single-path IPv4 routes */
    uint32_t reserved2[4]; /**< unused, zero */
    uint32_t routes_v6; /**< byte 60: single-path IPv6 routes */
    uint32_t reserved3[3]; /**< unused, zero */
    uint32_t ecmp_nh_used; /**< byte 76: next-hop entries held by ECMP sets */
    uint32_t reserved4[11]; /**< unused, zero */
    uint32_t acl_used; /**< ACL entries in use, byte 124 */
} hal_resource_usage_t;

/** @brief A backend device: the daemon sees only its operation table. */
struct hal_backend_ops;
/** @brief A backend device: the daemon sees only its operation table. */
typedef struct hal_backend {
    const struct hal_backend_ops *ops; /**< the device's operation table */
} hal_backend_t;

/** @brief Callbacks the daemon registers with a device. */
/** @brief Link change: the port and its new state. */
typedef void (*hal_link_cb)(hal_backend_t *dev, int port, uint8_t link_up);
/** @brief A packet received on a port. */
/** @brief A packet received on a port. */
typedef void (*hal_rx_cb)(hal_backend_t *dev, int port, hal_packet_t *pkt);
/** @brief A transmitted packet is done, delivered deliveries times. */
typedef void (*hal_tx_done_cb)(hal_backend_t *dev, hal_packet_t *pkt, int deliveries);
/** @brief What a backend's periodic callback reports. */
typedef void (*hal_periodic_cb)(hal_backend_t *dev, hal_event_t event);

/** @brief A slot's function, to be cast to the operation's type (the hal_*_fn types below).
 *  The operation table has 266 pointer-sized slots: slots 170 and 171 hold the addresses of
 *  sub-tables, every other slot a function, or null when the backend does not provide it. */
typedef void (*hal_op_fn)(void);
/** @brief One slot of the operation table. */
typedef union hal_backend_slot {
    hal_op_fn fn; /**< an operation, cast to its type */
    const void *table; /**< a sub-table (slots 170 and 171) */
} hal_backend_slot_t;

/** @brief Slots of a device's operation table. */
#define HAL_BACKEND_OPS_SLOTS 266
/** @brief Slots of the port sub-table. */
#define HAL_PORT_OPS_SLOTS 10
/** @brief Slots of the datapath sub-table. */
#define HAL_DATAPATH_OPS_SLOTS 28
/** @brief A device's operation table. */
typedef struct hal_backend_ops {
    hal_backend_slot_t slot[HAL_BACKEND_OPS_SLOTS]; /**< the slots, indexed by enum hal_backend_op */
} hal_backend_ops_t;
/** @brief The port sub-table (slot HAL_OP_PORT_OPS). */
typedef struct hal_port_ops {
    hal_op_fn slot[HAL_PORT_OPS_SLOTS]; /**< the port operations */
} hal_port_ops_t;
/** @brief The datapath sub-table (slot HAL_OP_DATAPATH_OPS). */
typedef struct hal_datapath_ops {
    hal_op_fn slot[HAL_DATAPATH_OPS_SLOTS]; /**< the datapath operations */
} hal_datapath_ops_t;

/** @brief Slots of the operation table that the daemon and the dummy backend use. */
enum hal_backend_op {
    HAL_OP_INIT = 0, /**< prepare the device */
    HAL_OP_GET_PORT = 8, /**< read a port */
    HAL_OP_GET_PORT_COUNTERS = 9, /**< read a port's counters */
    HAL_OP_SET_PORT = 13, /**< write a port */
    HAL_OP_GET_LINK_SETTINGS = 22, /**< read link settings */
    HAL_OP_SET_LINK_CB = 26, /**< register the link callback */
    HAL_OP_ALLOC_PACKET = 27, /**< allocate a packet */
    HAL_OP_FREE_PACKET = 28, /**< release a packet */
    HAL_OP_SET_RX_CB = 29, /**< register the receive callback */
    HAL_OP_SET_TX_DONE_CB = 30, /**< register the transmit-done callback */
    HAL_OP_TX_PACKET = 31, /**< transmit a packet */
    HAL_OP_GET_RESOURCE_USAGE = 32, /**< read resource usage */
    HAL_OP_GET_ROUTES = 33, /**< read back the routes */
    HAL_OP_ADD_ROUTE = 39, /**< add a route */
    HAL_OP_REMOVE_ROUTE = 40, /**< remove a route */
    HAL_OP_UPDATE_ROUTE = 41, /**< update a route */
    HAL_OP_NH_ADD = 42, /**< add a next hop */
    HAL_OP_NH_UPDATE = 43, /**< update a next hop */
    HAL_OP_NH_DELETE = 44, /**< delete a next hop */
    HAL_OP_GET_GENERATED_ENTRIES = 47, /**< read generated entries */
    HAL_OP_START_PERIODIC = 48, /**< start the periodic callback */
    HAL_OP_SET_L2_AGE_TIMER = 58, /**< set the layer-2 age time */
    HAL_OP_GET_INFO = 165, /**< describe the device */
    HAL_OP_DATAPATH_OPS = 170, /**< address of the datapath sub-table */
    HAL_OP_PORT_OPS = 171 /**< address of the port sub-table */
};

struct hash_table;
/** @brief HAL_OP_INIT: prepares the device; 1 on success. */
typedef int (*hal_init_fn)(hal_backend_t *dev, int flags);
/** @brief HAL_OP_GET_PORT: copies a port record out. */
typedef void (*hal_get_port_fn)(hal_backend_t *dev, int port, hal_swp_port_t *out);
/** @brief HAL_OP_GET_PORT_COUNTERS: copies a port's counters out. */
typedef void (*hal_get_port_counters_fn)(hal_backend_t *dev, int port, hal_port_counters_t *out);
/** @brief HAL_OP_SET_PORT: stores a port record. */
typedef void (*hal_set_port_fn)(hal_backend_t *dev, int port, const hal_swp_port_t *in);
/** @brief HAL_OP_GET_LINK_SETTINGS: copies a port's link settings out. */
typedef int (*hal_get_link_settings_fn)(hal_backend_t *dev, int port, hal_link_settings_t *out);
/** @brief HAL_OP_SET_LINK_CB: registers the link callback. */
typedef void (*hal_set_link_cb_fn)(hal_backend_t *dev, hal_link_cb cb);
/** @brief HAL_OP_ALLOC_PACKET: a packet buffer of size bytes. */
typedef hal_packet_t *(*hal_alloc_packet_fn)(hal_backend_t *dev, int flags, uint32_t size);
/** @brief HAL_OP_FREE_PACKET: releases a packet buffer. */
typedef void (*hal_free_packet_fn)(hal_backend_t *dev, hal_packet_t *pkt);
/** @brief HAL_OP_SET_RX_CB: registers the receive callback. */
typedef void (*hal_set_rx_cb_fn)(hal_backend_t *dev, hal_rx_cb cb);
/** @brief HAL_OP_SET_TX_DONE_CB: registers the transmit-done callback. */
typedef void (*hal_set_tx_done_cb_fn)(hal_backend_t *dev, hal_tx_done_cb cb);
/** @brief HAL_OP_TX_PACKET: transmits a packet on a port. */
typedef int (*hal_tx_packet_fn)(hal_backend_t *dev, int port, hal_packet_t *pkt, int *deliveries);
/** @brief HAL_OP_GET_RESOURCE_USAGE: copies the resource usage out. */
typedef void (*hal_get_resource_usage_fn)(hal_backend_t *dev, hal_resource_usage_t *out);
/** @brief HAL_OP_GET_ROUTES: a table of the routes held, which the daemon owns afterwards. */
typedef struct hash_table *(*hal_get_routes_fn)(hal_backend_t *dev);
/** @brief HAL_OP_ADD_ROUTE, HAL_OP_REMOVE_ROUTE, HAL_OP_UPDATE_ROUTE: 1 on success. */
typedef int (*hal_route_op_fn)(hal_backend_t *dev, const hal_route_t *route);
/** @brief HAL_OP_GET_GENERATED_ENTRIES: a table of generated entries, which the daemon owns afterwards. */
typedef struct hash_table *(*hal_get_generated_entries_fn)(hal_backend_t *dev, int flags);
/** @brief HAL_OP_START_PERIODIC: starts the periodic callback. */
typedef void (*hal_start_periodic_fn)(hal_backend_t *dev, hal_periodic_cb cb);
/** @brief HAL_OP_SET_L2_AGE_TIMER: sets the layer-2 age time. */
typedef int (*hal_set_l2_age_timer_fn)(hal_backend_t *dev, int age);
/** @brief HAL_OP_GET_INFO: writes a text about the device into buf. */
typedef int (*hal_get_info_fn)(hal_backend_t *dev, char *buf, size_t size);

/** @brief A plug-in's entry point, found by name: fills devices[0..*count) (at most
 * capacity) and hands the daemon a fresh array of HAL_PORTS_PER_DEVICE ports
 * in *ports.  Returns 1 on success, 0 on failure. */
typedef int (*hal_enum_backends_fn)(int *count, hal_backend_t **devices, int capacity,
                                    void *unused, hal_swp_port_t **ports);

/** @brief Prepares a route record that holds nothing (its bytes are overwritten, not
 * released) with a descriptor for n_next_hops zeroed next hops. */
FABRICD_API void hal_route_init(hal_route_t *route, uint32_t n_next_hops);

/** @brief As hal_route_init for a record in use: its descriptor is kept and resized
 * to n_next_hops zeroed next hops; the other fields are cleared. */
FABRICD_API void hal_route_reinit(hal_route_t *route, uint32_t n_next_hops);

/** @brief Copies src over dst, the next hops into dst's own descriptor (resized to
 * src's count); dst must have been prepared with hal_route_init. */
FABRICD_API void hal_route_copy(hal_route_t *dst, const hal_route_t *src);

/** @brief Releases the route's descriptor and clears the record. */
FABRICD_API void hal_route_uninit(hal_route_t *route);

/** @brief Non-zero when the routes match in every field and in their next hops. */
FABRICD_API int hal_route_cmp(const hal_route_t *stored, const hal_route_t *given);

/** @brief Non-zero when the routes have the same key (destination, prefix, VRF). */
FABRICD_API int hal_route_cmp_dest_only(const hal_route_t *stored, const hal_route_t *given);

/** @brief The descriptor a route's nh_ref refers to; a reference of 0 yields an empty
 * descriptor.  The route owns the result. */
FABRICD_API hal_next_hop_desc_t *hal_next_hop_get(uint64_t nh_ref);

/** @brief Copies count next hops of src into dst, growing dst when it holds fewer. */
FABRICD_API void hal_next_hop_copy(hal_next_hop_desc_t *dst, const hal_next_hop_desc_t *src,
                                   uint32_t count);

/** @brief Writes "aa:bb:cc:dd:ee:ff" and a terminating zero (18 bytes) into buf;
 * returns buf. */
FABRICD_API char *hal_mac_to_string(const uint8_t *mac, char *buf);

/** @brief Set while the daemon traces through LTTng: backends then call the trace log
 * for every message whose tracepoint is enabled, whatever the log level. */
FABRICD_API extern bool lttng_logging;

/** @brief The daemon's trace log at info level: formats the message, emits it as tracepoint
 *  brenmoor_fabricd:pd_info when lttng is set, and writes it to the log when _min_log_level is at
 *  least level. */
FABRICD_API void _fabricd_tracelog_pd_info(int level, bool lttng, const char *file,
                                           const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
/** @brief The daemon's trace log at debug level; as _fabricd_tracelog_pd_info(), tracepoint brenmoor_fabricd:pd_dbg. */
FABRICD_API void _fabricd_tracelog_pd_dbg(int level, bool lttng, const char *file,
                                          const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));

/** @} */

#ifdef __cplusplus
}
#endif

#endif
