// Checks on the test's own data records.
#include "zolt_test_int.h"

int zolt_test_data_t_validate(zolt_test_data_t *data, zolt_test_data_matrix_t *matrix)
{
    if (!data || !matrix)
        return ZOLT_FALSE;
    if (data->marker_head != ZOLT_TEST_DATA_MARKER_HEAD || data->marker_tail != ZOLT_TEST_DATA_MARKER_TAIL)
        return ZOLT_FALSE;
    if (data->index >= matrix->n_items)
        return ZOLT_FALSE;
    zolt_test_data_record_t *rec = &matrix->items[data->index];
    if (!rec->data.used || (data != &rec->data && data != &rec->update_data))
        return ZOLT_FALSE;
    if (!rec->key || rec->key != data->key)
        return ZOLT_FALSE;
    if (rec->key->key_bitsize != data->key->key_bitsize || rec->key->key_bytesize != data->key->key_bytesize)
        return ZOLT_FALSE;
    return zolt_key_t_validate(rec->key) ? ZOLT_TRUE : ZOLT_FALSE;
}
