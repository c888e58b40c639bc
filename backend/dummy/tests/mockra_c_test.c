/* The plug-in through its public header, linked as a C program would. */
#define _POSIX_C_SOURCE 200809L
#include "hal_dummy.h"

#include <stdlib.h>
#include <string.h>

/* Each failing check returns its own number, so the exit status names the step that stopped the
   run; 0 means all of them passed. */
int main(void)
{
    hal_backend_t *devices[4];
    hal_swp_port_t *ports = NULL;
    int count = -1;
    setenv("NUM_DUMMIES", "1", 1);
    if (!dummy_enum_backends(&count, devices, 4, NULL, &ports) || count != 1 || ports == NULL)
        return 1;
    free(ports);
    const hal_backend_ops_t *ops = devices[0]->ops;
    if (((hal_init_fn)ops->slot[HAL_OP_INIT].fn)(devices[0], 0) != 1)
        return 2;
    hal_swp_port_t port;
    ((hal_get_port_fn)ops->slot[HAL_OP_GET_PORT].fn)(devices[0], 5, &port);
    /* MAC bytes 1 to 5 hold the port number plus one, so port 5 reads 6 here. */
    if (port.mtu != 9000 || port.mac[1] != 6 || port.link_up != 0)
        return 3;
    if (ops->slot[HAL_OP_PORT_OPS].table != &hal_dummy_port_ops ||
        ops->slot[HAL_OP_DATAPATH_OPS].table != &hal_dummy_datapath_ops)
        return 4;
    /* Called by symbol, not through the table, so the link itself proves that both are exported
       with C linkage. */
    if (hal_dummy_l2_ecmp_get_hw_nhg_id(devices[0]) != -1 || hal_dummy_l3_nhg_member_add(devices[0]) != 1)
        return 5;
    char info[64];
    int n = ((hal_get_info_fn)ops->slot[HAL_OP_GET_INFO].fn)(devices[0], info, sizeof info);
    return n == (int)strlen(info) && n > 0 ? 0 : 6;
}
