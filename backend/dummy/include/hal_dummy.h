/**
 * @file hal_dummy.h
 * @brief Dummy switch backend (libmockra): a plug-in of the switch daemon that stands in for switching silicon.
 */
#ifndef HAL_DUMMY_H
#define HAL_DUMMY_H

#include "fabricd_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup mockra libmockra
 * @brief Backend plug-in with software devices: ports, routes in memory, packets looped back.
 *
 * dummy_enum_backends() creates NUM_DUMMIES (from the environment) software
 * devices of 64 ports each, once per process; the daemon then calls every
 * device through the operation table whose address is the first word of the
 * device record (fabricd_hal.h).  The devices keep port settings and routes in
 * memory, loop transmitted packets back and answer every other hardware
 * operation with a fixed result.  Messages go to the daemon's trace log and,
 * while tracing is active, to its LTTng tracepoints.  Allocation failure aborts
 * the process after a CRIT line.  No locks: the daemon serialises its calls.
 * The plug-in needs the host's log facility and the daemon's functions of
 * fabricd_hal.h from the process that loads it.
 * @{
 */

/** @brief Marks a function or variable exported by libmockra. */
#define MOCKRA_API __attribute__((visibility("default")))

/** @brief The plug-in's entry point (a hal_enum_backends_fn).
 *
 *  Devices are created once per process, when NUM_DUMMIES is a positive number not above
 *  capacity; later calls report 0 devices.
 *  @param count receives the number of devices created.
 *  @param devices receives them in devices[0..*count).
 *  @param capacity room in devices.
 *  @param unused ignored.
 *  @param ports receives a fresh zeroed array of 64 ports, which the daemon frees.
 *  @retval 1 done (possibly with 0 devices).
 *  @retval 0 NUM_DUMMIES exceeds capacity. */
MOCKRA_API int dummy_enum_backends(int *count, hal_backend_t **devices, int capacity,
                                   void *unused, hal_swp_port_t **ports);

/** @brief The port sub-table, also reachable through slot HAL_OP_PORT_OPS of every device's operation table. */
MOCKRA_API extern const hal_port_ops_t hal_dummy_port_ops;
/** @brief The datapath sub-table, also reachable through slot HAL_OP_DATAPATH_OPS. */
MOCKRA_API extern const hal_datapath_ops_t hal_dummy_datapath_ops;

/** @brief Port sub-table slot 1: does nothing. */
MOCKRA_API void _hal_dummy_port_show_all(hal_backend_t *dev);
/** @brief Datapath sub-table slot 6: returns 0. */
MOCKRA_API int _hal_dummy_cutthrough_set(hal_backend_t *dev);

/** @name Operations the dummy devices do not implement
 *  Also found by name.  Each takes the device first, ignores its other arguments and returns a fixed result.
 * @{ */
/** @brief Stub: returns 0. */
MOCKRA_API int hal_dummy_port_mirror_add(hal_backend_t *dev);
/** @brief Stub: returns 0. */
MOCKRA_API int hal_dummy_port_mirror_del(hal_backend_t *dev);
/** @brief Stub: returns 0. */
MOCKRA_API int hal_dummy_need_per_link_route_cleanup(hal_backend_t *dev);
/** @brief Stub: returns 0. */
MOCKRA_API int hal_dummy_is_dscp_pcp_combination_supported(hal_backend_t *dev);
/** @brief Stub: returns 0. */
MOCKRA_API int hal_dummy_nhg_nexthop_get_capability(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_nexthop_add(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_nexthop_delete(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_nexthop_update(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_nhg_add(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_nhg_update(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_nhg_delete(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_nhg_member_add(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_nhg_member_update(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_nhg_member_delete(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_nhg_dump_backend_info(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_is_vplag_global_share_enabled(hal_backend_t *dev);
/** @brief Stub: returns -1. */
MOCKRA_API int hal_dummy_l2_ecmp_get_hw_nhg_id(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_ecmp_dump_backend_info(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_ecmp_get_rsrc_count(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l2_ecmp_get_rsrc_max(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_nexthop_add(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_nexthop_delete(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_nexthop_update(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_nexthop_compare(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_nhg_add(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_nhg_update(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_nhg_delete(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_nhg_member_add(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_nhg_member_update(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_nhg_member_delete(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_nhg_dump_backend_info(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_ecmp_dump_backend_info(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_nhg_post_cleanup(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_ecmp_get_rsrc_count(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_l3_ecmp_get_rsrc_max(hal_backend_t *dev);
/** @brief Stub: returns 1. */
MOCKRA_API int hal_dummy_enable_dhcp_snoop(hal_backend_t *dev);
/** @} */

/** @} */

#ifdef __cplusplus
}
#endif

#endif
