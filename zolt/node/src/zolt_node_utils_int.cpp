// Position arithmetic inside nodes.
#include "zolt_base_int.h"

extern "C" int zolt_node_stride_idx_valid(zolt_db_t *mdb, int16_t stride_idx)
{
    assert(mdb);
    return zolt::truth(stride_idx < mdb->context->n_strides);
}
