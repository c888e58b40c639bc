// Shared fixtures of the libzolt tests: databases built with the default key
// and memory callbacks and stand-in node renderers.
#ifndef ZOLT_TEST_UTIL_H
#define ZOLT_TEST_UTIL_H

#include "zolt.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zt {

struct DbDestroy {
    void operator()(zolt_db_t *mdb) const;
};
using Db = std::unique_ptr<zolt_db_t, DbDestroy>;

struct DbSpec {
    std::vector<zolt_stride_t> strides{8, 8, 8, 8};
    int16_t key_bitsize = 32;
    int16_t key_bytesize = 4;
    bool lpm = true;
    bool node_stats = false;
};

// Creation arguments with the default key and memory callbacks and non-null
// node renderers; `strides` must outlive the returned record.
zolt_db_t_create_args_t create_args(const DbSpec &spec, std::vector<zolt_stride_t> &strides);
Db make_db(const DbSpec &spec = {});

inline zolt_memory_stats_t &mem(zolt_db_t *mdb) { return mdb->status->memory_status.mem_stats; }

// A key in the database's memory with the given bytes (zero-padded to bytesize).
zolt_key_t *db_key(zolt_db_t *mdb, std::vector<uint8_t> bytes, int16_t bitsize, int16_t bytesize = -1);
void destroy_db_key(zolt_db_t *mdb, zolt_key_t *key);

// Runs f with standard output captured and returns what it printed.
template <class F> std::string captured(F &&f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The log line prefix for a function.
std::string prefix(const char *fn);

// Resets the level table to critical-only around every test.
class Quiet : public testing::Test {
  protected:
    void SetUp() override { zolt_mod_log_init(0); }
    void TearDown() override { zolt_mod_log_init(0); }
};

} // namespace zt

#endif
