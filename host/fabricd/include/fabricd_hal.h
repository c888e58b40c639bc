/* The switch daemon's backend interface, as our stand-in daemon defines it.
 *
 * A backend plug-in hands the daemon its devices; the first word of every
 * device record is the address of the device's operation table, and every
 * operation takes the device first.  The records below are the daemon's: the
 * plug-in reads and writes them at fixed byte offsets, which hold exactly on
 * the 32-bit ARM target (on a 64-bit host pointer members widen).
 *
 * The daemon also gives every backend its route and next-hop functions,
 * hal_mac_to_string and its trace log.  A route owns a next-hop descriptor:
 * hal_route_init/reinit allocate it, hal_route_uninit releases it. */
#ifndef FABRICD_HAL_H
#define FABRICD_HAL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FABRICD_API __attribute__((visibility("default")))

#define HAL_PORTS_PER_DEVICE 64

/* A switch port as the daemon keeps it (76 bytes). */
typedef struct hal_swp_port {
    uint8_t mac[6];          /* 0 */
    uint8_t reserved0[2];
    uint32_t mtu;            /* 8 */
    uint8_t admin_up;        /* 12 */
    uint8_t link_up;         /* 13: 0 down, non-zero up */
    uint8_t oper_up;         /* 14: copy of link_up the daemon reports from */
    uint8_t reserved1;
    uint32_t speed_mbps;     /* 16 */
    char name[16];           /* 20 */
    uint8_t reserved2[40];   /* 36 */
} hal_swp_port_t;

/* A packet buffer handed between daemon and backend (32 bytes on ARM). */
typedef struct hal_packet {
    uint32_t port;           /* 0: ingress or egress port, set by the daemon */
    uint32_t len;            /* 4: bytes at data */
    uint8_t *data;           /* 8 */
    uint8_t reserved[16];
    uint32_t again;          /* 28 on ARM: deliver once more while non-zero */
} hal_packet_t;

/* Per-port counters (704 bytes); backends hand the first 656 to the daemon. */
#define HAL_PORT_COUNTERS_WORDS 88
#define HAL_PORT_COUNTERS_COPY_SIZE 656
enum {
    HAL_CNT_RX_OCTETS = 0,   /* byte offset 0 */
    HAL_CNT_RX_PACKETS = 1,  /* 8 */
    HAL_CNT_TX_OCTETS = 12,  /* 96 */
    HAL_CNT_TX_PACKETS = 13  /* 104 */
};
typedef struct hal_port_counters {
    uint64_t c[HAL_PORT_COUNTERS_WORDS];
} hal_port_counters_t;

/* Link settings of a port. */
#define HAL_LINK_MODE_BITS 96
typedef struct hal_link_settings {
    uint32_t speed_mbps;     /* 0 */
    uint8_t duplex;          /* 4 */
    uint8_t reserved0[4];
    uint8_t port_type;       /* 9 */
    uint8_t reserved1[3];
    uint8_t autoneg;         /* 13 */
    uint8_t reserved2[34];
    uint32_t supported[3];   /* 48: link-mode bitmap */
    uint32_t advertising[3]; /* 60: link-mode bitmap */
} hal_link_settings_t;

/* A layer-2 forwarding entry as backends report them (336 bytes). */
typedef struct hal_fdb_entry {
    uint8_t mac[6];          /* 0 */
    uint8_t reserved0[2];
    uint32_t vlan;           /* 8 */
    uint8_t reserved1[292];
    uint32_t kind;           /* 304 */
    uint8_t reserved2[28];
} hal_fdb_entry_t;
#define HAL_FDB_KEYSIZE 16

/* What a backend's periodic callback reports (336 bytes). */
typedef struct hal_event {
    uint32_t kind;
    uint8_t data[332];
} hal_event_t;

/* Next hops.  A route refers to a descriptor whose first word is the address
 * of its next hops and whose word at byte 184 (ARM) counts them. */
typedef struct hal_next_hop {
    uint8_t family;          /* 0: HAL_AF_INET or HAL_AF_INET6 */
    uint8_t reserved0[3];
    uint8_t gateway[16];     /* 4: IPv4 in the first four bytes */
    uint32_t port;           /* 20: egress port */
    uint8_t mac[6];          /* 24 */
    uint8_t reserved1[2];
    uint32_t weight;         /* 32 */
    uint8_t reserved2[156];
} hal_next_hop_t;

typedef struct hal_next_hop_desc {
    hal_next_hop_t *next_hops;
    uint8_t reserved[180];
    uint32_t count;          /* 184 on ARM */
    uint8_t reserved1[4];
} hal_next_hop_desc_t;

#define HAL_AF_INET 4
#define HAL_AF_INET6 6

/* A route (96 bytes); its first HAL_ROUTE_KEYSIZE bytes identify it. */
typedef struct hal_route {
    uint8_t family;          /* 0: HAL_AF_INET or HAL_AF_INET6 */
    uint8_t dest[16];        /* 1: destination, IPv4 in the first four bytes */
    uint8_t prefix_len;      /* 17 */
    uint8_t reserved0[2];
    uint32_t vrf;            /* 20 */
    uint8_t reserved1[8];    /* 24: key padding, always zero */
    uint32_t protocol;       /* 32 */
    uint32_t metric;         /* 36 */
    uint32_t flags;          /* 40: HAL_ROUTE_F_* */
    uint8_t reserved2[28];
    uint64_t nh_ref;         /* 72: the route's next-hop descriptor */
    uint8_t reserved3[16];
} hal_route_t;
#define HAL_ROUTE_KEY(route) ((const void *)(route))
#define HAL_ROUTE_KEYSIZE 32
#define HAL_ROUTE_F_IPV6 0x10u

/* Resource usage a backend reports (32-bit words). */
typedef struct hal_resource_usage {
    uint32_t routes_max;     /* 0 */
    uint32_t reserved0[4];
    uint32_t routes_v6_max;  /* 20 */
    uint32_t mroutes_max;    /* 24 */
    uint32_t hosts_max;      /* 28 */
    uint32_t ecmp_width;     /* 32: next hops one ECMP set may use */
    uint32_t reserved1;
    uint32_t routes_v4;      /* 40: single-path IPv4 routes */
    uint32_t reserved2[4];
    uint32_t routes_v6;      /* 60: single-path IPv6 routes */
    uint32_t reserved3[3];
    uint32_t ecmp_nh_used;   /* 76: next-hop entries held by ECMP sets */
    uint32_t reserved4[11];
    uint32_t acl_used;       /* 124 */
} hal_resource_usage_t;

/* A backend device: the daemon sees only its operation table. */
struct hal_backend_ops;
typedef struct hal_backend {
    const struct hal_backend_ops *ops;
} hal_backend_t;

/* Callbacks the daemon registers with a device. */
typedef void (*hal_link_cb)(hal_backend_t *dev, int port, uint8_t link_up);
typedef void (*hal_rx_cb)(hal_backend_t *dev, int port, hal_packet_t *pkt);
typedef void (*hal_tx_done_cb)(hal_backend_t *dev, hal_packet_t *pkt, int deliveries);
typedef void (*hal_periodic_cb)(hal_backend_t *dev, hal_event_t event);

/* The operation table: 266 pointer-sized slots.  Slots 170 and 171 hold the
 * addresses of sub-tables, every other slot a function (or null when the
 * backend does not provide the operation), to be cast to its type below. */
typedef void (*hal_op_fn)(void);
typedef union hal_backend_slot {
    hal_op_fn fn;
    const void *table;
} hal_backend_slot_t;

#define HAL_BACKEND_OPS_SLOTS 266
#define HAL_PORT_OPS_SLOTS 10
#define HAL_DATAPATH_OPS_SLOTS 28
typedef struct hal_backend_ops {
    hal_backend_slot_t slot[HAL_BACKEND_OPS_SLOTS];
} hal_backend_ops_t;
typedef struct hal_port_ops {
    hal_op_fn slot[HAL_PORT_OPS_SLOTS];
} hal_port_ops_t;
typedef struct hal_datapath_ops {
    hal_op_fn slot[HAL_DATAPATH_OPS_SLOTS];
} hal_datapath_ops_t;

enum hal_backend_op {
    HAL_OP_INIT = 0,
    HAL_OP_GET_PORT = 8,
    HAL_OP_GET_PORT_COUNTERS = 9,
    HAL_OP_SET_PORT = 13,
    HAL_OP_GET_LINK_SETTINGS = 22,
    HAL_OP_SET_LINK_CB = 26,
    HAL_OP_ALLOC_PACKET = 27,
    HAL_OP_FREE_PACKET = 28,
    HAL_OP_SET_RX_CB = 29,
    HAL_OP_SET_TX_DONE_CB = 30,
    HAL_OP_TX_PACKET = 31,
    HAL_OP_GET_RESOURCE_USAGE = 32,
    HAL_OP_GET_ROUTES = 33,
    HAL_OP_ADD_ROUTE = 39,
    HAL_OP_REMOVE_ROUTE = 40,
    HAL_OP_UPDATE_ROUTE = 41,
    HAL_OP_NH_ADD = 42,
    HAL_OP_NH_UPDATE = 43,
    HAL_OP_NH_DELETE = 44,
    HAL_OP_GET_GENERATED_ENTRIES = 47,
    HAL_OP_START_PERIODIC = 48,
    HAL_OP_SET_L2_AGE_TIMER = 58,
    HAL_OP_GET_INFO = 165,
    HAL_OP_DATAPATH_OPS = 170,
    HAL_OP_PORT_OPS = 171
};

struct hash_table;
typedef int (*hal_init_fn)(hal_backend_t *dev, int flags);
typedef void (*hal_get_port_fn)(hal_backend_t *dev, int port, hal_swp_port_t *out);
typedef void (*hal_get_port_counters_fn)(hal_backend_t *dev, int port, hal_port_counters_t *out);
typedef void (*hal_set_port_fn)(hal_backend_t *dev, int port, const hal_swp_port_t *in);
typedef int (*hal_get_link_settings_fn)(hal_backend_t *dev, int port, hal_link_settings_t *out);
typedef void (*hal_set_link_cb_fn)(hal_backend_t *dev, hal_link_cb cb);
typedef hal_packet_t *(*hal_alloc_packet_fn)(hal_backend_t *dev, int flags, uint32_t size);
typedef void (*hal_free_packet_fn)(hal_backend_t *dev, hal_packet_t *pkt);
typedef void (*hal_set_rx_cb_fn)(hal_backend_t *dev, hal_rx_cb cb);
typedef void (*hal_set_tx_done_cb_fn)(hal_backend_t *dev, hal_tx_done_cb cb);
typedef int (*hal_tx_packet_fn)(hal_backend_t *dev, int port, hal_packet_t *pkt, int *deliveries);
typedef void (*hal_get_resource_usage_fn)(hal_backend_t *dev, hal_resource_usage_t *out);
typedef struct hash_table *(*hal_get_routes_fn)(hal_backend_t *dev);
typedef int (*hal_route_op_fn)(hal_backend_t *dev, const hal_route_t *route);
typedef struct hash_table *(*hal_get_generated_entries_fn)(hal_backend_t *dev, int flags);
typedef void (*hal_start_periodic_fn)(hal_backend_t *dev, hal_periodic_cb cb);
typedef int (*hal_set_l2_age_timer_fn)(hal_backend_t *dev, int age);
typedef int (*hal_get_info_fn)(hal_backend_t *dev, char *buf, size_t size);

/* A plug-in's entry point, found by name: fills devices[0..*count) (at most
 * capacity) and hands the daemon a fresh array of HAL_PORTS_PER_DEVICE ports
 * in *ports.  Returns 1 on success, 0 on failure. */
typedef int (*hal_enum_backends_fn)(int *count, hal_backend_t **devices, int capacity,
                                    void *unused, hal_swp_port_t **ports);

/* Prepares a route record that holds nothing (its bytes are overwritten, not
 * released) with a descriptor for n_next_hops zeroed next hops. */
FABRICD_API void hal_route_init(hal_route_t *route, uint32_t n_next_hops);

/* As hal_route_init for a record in use: its descriptor is kept and resized
 * to n_next_hops zeroed next hops; the other fields are cleared. */
FABRICD_API void hal_route_reinit(hal_route_t *route, uint32_t n_next_hops);

/* Copies src over dst, the next hops into dst's own descriptor (resized to
 * src's count); dst must have been prepared with hal_route_init. */
FABRICD_API void hal_route_copy(hal_route_t *dst, const hal_route_t *src);

/* Releases the route's descriptor and clears the record. */
FABRICD_API void hal_route_uninit(hal_route_t *route);

/* Non-zero when the routes match in every field and in their next hops. */
FABRICD_API int hal_route_cmp(const hal_route_t *stored, const hal_route_t *given);

/* Non-zero when the routes have the same key (destination, prefix, VRF). */
FABRICD_API int hal_route_cmp_dest_only(const hal_route_t *stored, const hal_route_t *given);

/* The descriptor a route's nh_ref refers to; a reference of 0 yields an empty
 * descriptor.  The route owns the result. */
FABRICD_API hal_next_hop_desc_t *hal_next_hop_get(uint64_t nh_ref);

/* Copies count next hops of src into dst, growing dst when it holds fewer. */
FABRICD_API void hal_next_hop_copy(hal_next_hop_desc_t *dst, const hal_next_hop_desc_t *src,
                                   uint32_t count);

/* Writes "aa:bb:cc:dd:ee:ff" and a terminating zero (18 bytes) into buf;
 * returns buf. */
FABRICD_API char *hal_mac_to_string(const uint8_t *mac, char *buf);

/* Set while the daemon traces through LTTng: backends then call the trace log
 * for every message whose tracepoint is enabled, whatever the log level. */
FABRICD_API extern bool lttng_logging;

/* The daemon's trace log at info and debug level: formats the message, emits
 * it as tracepoint brenmoor_fabricd:pd_info or :pd_dbg when lttng is set, and
 * writes it to the log when _min_log_level is at least level. */
FABRICD_API void _fabricd_tracelog_pd_info(int level, bool lttng, const char *file,
                                           const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
FABRICD_API void _fabricd_tracelog_pd_dbg(int level, bool lttng, const char *file,
                                          const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));

#ifdef __cplusplus
}
#endif

#endif
