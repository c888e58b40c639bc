/*
 * Builds and releases the databases and keys that the tests share, and formats the expected log
 * prefix. A test describes a database with a DbSpec, create_args turns it into the library's
 * argument record, and make_db returns an owner that destroys the database at scope end.
 */
#include "zolt_test_util.h"

#include <cstdio>

namespace zt {

namespace {
char *no_node_data_text(void *) { return nullptr; }
char *no_node_text(void *) { return nullptr; }
} // namespace

void DbDestroy::operator()(zolt_db_t *mdb) const
{
    zolt_db_t_destroy_args_t args = {mdb};
    zolt_db_t_destroy(&args);
}

zolt_db_t_create_args_t create_args(const DbSpec &spec, std::vector<zolt_stride_t> &strides)
{
    // The record keeps a pointer into this vector, so the strides are copied to storage that the
    // caller owns.
    strides = spec.strides;
    zolt_db_t_create_args_t args{};
    args.app_name = "test";
    args.lpm = spec.lpm;
    args.stride_config = {strides.data(), static_cast<int16_t>(strides.size()), spec.key_bitsize, spec.key_bytesize};
    zolt_key_callback_default_set(&args.key_cb);
    args.node_stats_enable = spec.node_stats;
    args.node_cb.node_data_to_string_buffer_cb = no_node_data_text;
    args.node_cb.node_to_string_buffer_cb = no_node_text;
    zolt_memory_callback_default_set(&args.memory_cb);
    return args;
}

Db make_db(const DbSpec &spec)
{
    std::vector<zolt_stride_t> strides;
    zolt_db_t_create_args_t args = create_args(spec, strides);
    return Db(zolt_db_t_create(&args));
}

zolt_key_t *db_key(zolt_db_t *mdb, std::vector<uint8_t> bytes, int16_t bitsize, int16_t bytesize)
{
    // A negative size means as many bytes as were given. Otherwise the resize below pads with
    // zeros or cuts the tail.
    if (bytesize < 0)
        bytesize = static_cast<int16_t>(bytes.size());
    bytes.resize(static_cast<size_t>(bytesize));
    zolt_key_t_object_create_args_t args = {mdb, {bytes.data(), bitsize, bytesize}};
    return zolt_key_t_object_create(&args);
}

void destroy_db_key(zolt_db_t *mdb, zolt_key_t *key)
{
    zolt_key_t_object_destroy_args_t args = {mdb, key};
    zolt_key_t_object_destroy(&args);
}

std::string prefix(const char *fn)
{
    char buf[64];
    // The name is padded to 45 columns, which makes a prefix of 49 characters. Names of up to 59
    // characters fit the buffer, and longer ones would be cut.
    snprintf(buf, sizeof buf, "[%-45s]: ", fn);
    return buf;
}

} // namespace zt
