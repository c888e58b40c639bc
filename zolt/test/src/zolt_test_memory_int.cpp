// Data matrices and the test context's set-up and tear-down.
#include "zolt_test_int.h"

#include <cstdlib>
#include <cstring>

zolt_test_data_matrix_t *zolt_test_data_matrix_t_create(uint32_t n_items)
{
    ZOLT_TEST_LOG_MEM("allocate\n");
    auto *matrix = static_cast<zolt_test_data_matrix_t *>(calloc(1, sizeof(zolt_test_data_matrix_t)));
    if (!matrix)
        return nullptr;
    matrix->items = static_cast<zolt_test_data_record_t *>(calloc(n_items, sizeof(zolt_test_data_record_t)));
    if (!matrix->items) {
        free(matrix);
        return nullptr;
    }
    matrix->n_items = n_items;
    return matrix;
}

void zolt_test_data_matrix_t_destroy(zolt_test_data_matrix_t *matrix)
{
    if (!matrix)
        return;
    for (uint32_t i = 0; i < matrix->n_items; i++) {
        if (matrix->items[i].key) {
            zolt_key_t_destroy_args_t args = {matrix->items[i].key};
            zolt_key_t_destroy(&args);
        }
    }
    ZOLT_TEST_LOG_MEM("free\n");
    free(matrix->items);
    free(matrix);
}

uint32_t zolt_test_data_matrix_free_slot(const zolt_test_data_matrix_t *matrix, uint32_t slot)
{
    for (uint32_t tries = 0; tries < matrix->n_items; tries++) {
        if (!matrix->items[slot].data.used)
            return slot;
        slot = (slot + 1) % matrix->n_items;
    }
    ZOLT_TEST_ASSERT(!"no free slot left in the data matrix");
    return 0;
}

static void data_area_fill(zolt_test_data_t *data, const char *test_name, zolt_key_t *key, uint32_t index)
{
    data->marker_head = ZOLT_TEST_DATA_MARKER_HEAD;
    data->test_name = test_name;
    data->key = key;
    data->index = index;
    data->marker_tail = ZOLT_TEST_DATA_MARKER_TAIL;
    data->used = 1;
}

void zolt_test_data_record_fill(zolt_test_data_matrix_t *matrix, uint32_t slot, const char *test_name,
                                uint64_t high, uint64_t low, uint64_t n, int16_t key_bits)
{
    ZOLT_TEST_ASSERT(slot < matrix->n_items);
    zolt_test_data_record_t *rec = &matrix->items[slot];
    ZOLT_TEST_ASSERT(!rec->data.used);
    uint8_t bytes[16];
    int16_t n_bytes = zolt_test_key_bytes(high, low, n, key_bits, bytes);
    zolt_key_t_create_args_t key_args = {bytes + 16 - n_bytes, key_bits, n_bytes};
    zolt_key_t *key = zolt_key_t_create(&key_args);
    ZOLT_TEST_ASSERT_NOT_NULL(key);
    rec->key = key;
    data_area_fill(&rec->data, test_name, key, slot);
    data_area_fill(&rec->update_data, test_name, key, slot);
    rec->current = &rec->data;
}

static int context_basic_init(zolt_test_context_t *ctx)
{
    ctx->fp = ctx->config.fp;
    if (ctx->config.object_string_buffer_size) {
        zolt_string_buffer_config_t_create_args_t args = {ctx->config.object_string_buffer_size};
        ctx->string_buffer_config = zolt_string_buffer_config_t_create(&args);
        if (!ctx->string_buffer_config)
            return ZOLT_FALSE;
    }
    return ZOLT_TRUE;
}

int zolt_test_context_t_init(zolt_test_context_t *ctx)
{
    if (!context_basic_init(ctx)) {
        ZOLT_TEST_LOG(ZOLT_LOG_ERROR, "Test context basic init failed\n");
        return ZOLT_FALSE;
    }
    return ZOLT_TRUE;
}

int zolt_test_context_t_deinit(zolt_test_context_t *ctx)
{
    if (ctx->string_buffer_config) {
        zolt_string_buffer_config_t_destroy_args_t args = {ctx->string_buffer_config};
        zolt_string_buffer_config_t_destroy(&args);
        ctx->string_buffer_config = nullptr;
    }
    return ZOLT_TRUE;
}
