// Test configuration, key construction and the statistics base of the self-test.
#include "zolt_test_int.h"

#include <cstdlib>
#include <cstring>

namespace {

// Draws a suite's random configuration, prints it, converts between numbers and key bytes, and
// takes the statistics base. The random choices come from rand(), so a seed set beforehand fixes
// them as long as the draws keep their number and order. Key construction adds an offset to a
// 128-bit base and left-aligns the wanted low bits; reading a key's value undoes that alignment
// for keys of up to 64 bits.
uint8_t draw_bit()
{
    return static_cast<uint8_t>(rand() % 2);
}

const char *yes_no(uint8_t flag)
{
    return flag ? "yes" : "no";
}

// Writes the most significant byte first by filling from the end: 0x0102 puts 0x02 in out[7], 0x01
// in out[6] and zeros before them.
void put_be64(uint64_t v, uint8_t *out)
{
    for (int i = 7; i >= 0; i--) {
        out[i] = static_cast<uint8_t>(v & 0xff);
        v >>= 8;
    }
}

const char rule[] = "==========================================================\n";

} // namespace

void zolt_test_config_t_init(zolt_test_config_t *config, const zolt_test_suite_t *suite, FILE *fp, void *app_data)
{
    // Fields not assigned below stay zero, object_string_buffer_size among them, so context set-up
    // creates no string buffer configuration unless a caller sets a size in between.
    memset(config, 0, sizeof(*config));
    config->fp = fp;
    config->lpm = suite->lpm;
    config->test_name = suite->test_name;
    config->app_data = app_data;
    config->n_entries = suite->n_entries;
    config->n_strides = suite->n_strides;
    for (int16_t i = 0; i < suite->n_strides; i++)
        config->strides[i] = suite->strides[i];
    config->key_first_bit = 0;
    // The last bit is inclusive: a 16-bit key covers bits 0 to 15.
    config->key_last_bit = static_cast<int16_t>(suite->key_bits - 1);

    // The order of the draws is part of what a seed reproduces.
    config->node_stats_enable = draw_bit();
    config->key_base_high = static_cast<uint64_t>(rand());
    config->key_base_low = static_cast<uint64_t>(rand());
    // Drawn independently of the switches it governs. Those are drawn even when this one is 0, so
    // the number of draws is the same for every configuration.
    config->op_config_enable = draw_bit();
    config->add_config_enable = draw_bit();
    config->update_config_enable = draw_bit();
    config->update_inline_config_enable = draw_bit();
    config->remove_config_enable = draw_bit();
    config->lookup_config_enable = draw_bit();
    // Fixed without a draw. Drawing it here would shift trace_enable and all later choices, and an
    // old seed would give another configuration.
    config->walk_config_enable = 1;
    config->trace_enable = draw_bit();
    config->trace_leaf_only = draw_bit();
    config->db_full_dump = draw_bit();
    // The string types range from 0 to 3. They take effect only with trace_enable set; otherwise
    // context set-up replaces them with the none type.
    config->add_string_type = static_cast<uint32_t>(rand() % 4);
    config->update_string_type = static_cast<uint32_t>(rand() % 4);
    config->remove_string_type = static_cast<uint32_t>(rand() % 4);
    config->lookup_string_type = static_cast<uint32_t>(rand() % 4);
    config->walk_string_type = static_cast<uint32_t>(rand() % 4);
    config->db_string_type = static_cast<uint32_t>(rand() % 4);
}

int16_t zolt_test_config_key_bits(const zolt_test_config_t *config)
{
    return static_cast<int16_t>(config->key_last_bit - config->key_first_bit + 1);
}

// Prints the switches as drawn, not their combined effect: "ADD CONFIG ENABLE - yes" under "OP
// CONFIG ENABLE - no" still means that adds run without a configuration.
void zolt_test_config_t_print(const zolt_test_config_t *c)
{
    FILE *fp = c->fp;
    fputs(rule, fp);
    fputs("ZOLT TEST CONFIG\n", fp);
    fputs(rule, fp);
    fprintf(fp, "LPM                        - %s\n", yes_no(c->lpm));
    fprintf(fp, "TEST NAME                  - %s\n", c->test_name);
    fprintf(fp, "N ENTRIES                  - %" PRIu32 "\n", c->n_entries);
    fprintf(fp, "KEY BITRANGE               - %d, %d\n", c->key_first_bit, c->key_last_bit);
    fprintf(fp, "N STRIDES                  - %d\n", c->n_strides);
    fputs("STRIDES                    - ", fp);
    for (int16_t i = 0; i < c->n_strides; i++)
        fprintf(fp, "%d|", c->strides[i]);
    fputc('\n', fp);
    fprintf(fp, "KEY BASE                   - 0x0%llx, 0x0%llx\n", static_cast<unsigned long long>(c->key_base_high),
            static_cast<unsigned long long>(c->key_base_low));
    fprintf(fp, "NODE STATS ENABLE          - %s\n", yes_no(c->node_stats_enable));
    fprintf(fp, "OP CONFIG ENABLE           - %s\n", yes_no(c->op_config_enable));
    fprintf(fp, "ADD CONFIG ENABLE          - %s\n", yes_no(c->add_config_enable));
    fprintf(fp, "UPDATE CONFIG ENABLE       - %s\n", yes_no(c->update_config_enable));
    fprintf(fp, "UPDATE INLINE CONFIG ENABLE- %s\n", yes_no(c->update_inline_config_enable));
    fprintf(fp, "REMOVE CONFIG ENABLE       - %s\n", yes_no(c->remove_config_enable));
    fprintf(fp, "LOOKUP CONFIG ENABLE       - %s\n", yes_no(c->lookup_config_enable));
    fprintf(fp, "WALK CONFIG ENABLE         - %s\n", yes_no(c->walk_config_enable));
    fprintf(fp, "TRACE ENABLE               - %s\n", yes_no(c->trace_enable));
    fprintf(fp, "TRACE LEAF ONLY            - %s\n", yes_no(c->trace_leaf_only));
    fprintf(fp, "DB FULL DUMP               - %s\n", yes_no(c->db_full_dump));
    fprintf(fp, "OBJECT STRING BUFFER SIZE  - %" PRIu32 "\n", c->object_string_buffer_size);
    fprintf(fp, "ADD STRING TYPE            - %" PRIu32 "\n", c->add_string_type);
    fprintf(fp, "UPDATE STRING TYPE         - %" PRIu32 "\n", c->update_string_type);
    fprintf(fp, "REMOVE STRING TYPE         - %" PRIu32 "\n", c->remove_string_type);
    fprintf(fp, "LOOKUP STRING TYPE         - %" PRIu32 "\n", c->lookup_string_type);
    fprintf(fp, "WALK STRING TYPE           - %" PRIu32 "\n", c->walk_string_type);
    fprintf(fp, "DB STRING TYPE             - %" PRIu32 "\n", c->db_string_type);
    fputs(rule, fp);
}

int16_t zolt_test_key_bytes(uint64_t high, uint64_t low, uint64_t n, int16_t key_bits, uint8_t out[16])
{
    // (high, low + n) as one 128-bit number, the carry included.
    uint64_t lo = low + n;
    // Unsigned addition wraps, so a sum smaller than its operand means a carry: low = 2^64 - 1 and
    // n = 2 give lo = 1 and add 1 to hi.
    uint64_t hi = high + (lo < low ? 1 : 0);
    // Left-align the key's bits in whole bytes.
    int shift = (key_bits % 8) ? 8 - key_bits % 8 : 0;
    // Whole-byte keys must skip this, since with shift 0 the term lo >> 64 would be undefined. For
    // 5 bits and lo = 0x13 the shift is 3, and the last byte becomes 0x98.
    if (shift) {
        hi = (hi << shift) | (lo >> (64 - shift));
        lo <<= shift;
    }
    put_be64(hi, out);
    put_be64(lo, out + 8);
    // Rounds up to whole bytes, so 11 bits take 2. A zero-length key still reports one byte, which
    // gives the caller a non-empty range to pass on.
    return static_cast<int16_t>(key_bits ? (key_bits + 7) / 8 : 1);
}

uint64_t zolt_test_key_value(const zolt_key_t *key)
{
    // Above 64 bits the leading bytes would be shifted out of v.
    ZOLT_TEST_ASSERT(key->key_bitsize >= 0 && key->key_bitsize <= 64);
    if (key->key_bitsize == 0)
        return 0;
    uint64_t v = 0;
    int16_t bytes = static_cast<int16_t>((key->key_bitsize + 7) / 8);
    for (int16_t i = 0; i < bytes; i++)
        v = (v << 8) | key->key[i];
    // Drops the padding bits at the end of the last byte: the 5-bit key 0x98 gives 0x98 >> 3 =
    // 0x13, the number it was made from.
    return v >> (bytes * 8 - key->key_bitsize);
}

void zolt_test_stats_reset(zolt_test_context_t *ctx)
{
    memset(&ctx->counters, 0, sizeof(ctx->counters));
    // Copies the status by value, so the base stays put while the database goes on counting.
    // ctx->mdb must already be open. A database operation between this reset and the batch to be
    // checked would show up in the difference.
    ctx->base = *ctx->mdb->status;
    memset(&ctx->cb_counters, 0, sizeof(ctx->cb_counters));
}
