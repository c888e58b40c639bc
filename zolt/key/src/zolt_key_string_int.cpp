// Text of keys (bytes in lower-case hexadecimal, then bits and bytes) and of
// the key configuration.
#include "zolt_base_int.h"

// Renders keys and key configurations as text in a caller-supplied string buffer. Each entry point
// validates its arguments, then passes zolt::render a lambda that appends the pieces for the
// requested string type. A type without a branch appends nothing.
ZOLT_STRING_FAMILY_DEFINE(zolt_key_t, 256, zolt_key_t_validate)
ZOLT_STRING_FAMILY_DEFINE(zolt_key_config_t, 256, ZOLT_OBJECT_NOT_NULL)

namespace {

// Writes two digits for each of the key_bytesize bytes, whatever key_bitsize says, so bytes past
// the last significant bit appear too. Bytes 10 and 1 give "0a01".
void append_key_bytes(zolt_string_buffer_config_t &sb, const zolt_key_t *key)
{
    for (int i = 0; i < key->key_bytesize; ++i)
        zolt::sb_append(sb, "%02x", key->key[i]);
}

} // namespace

extern "C" ZOLT_API char *zolt_key_t_to_string_buffer(zolt_key_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_KEY, ZOLT_SUBMOD_STRING, zolt_key_t_string_buffer_args_t_validate, args,
                     "Failed to validate key string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_key_t *key) {
        // For bytes 0a 01 and 16 bits, brief gives "key : 0a01/16, 2", detail gives "Zolt Key -
        // 0a01/16, 2" with a newline, and table gives the bare "0a01/16, 2".
        switch (sa.type) {
        case ZOLT_STRING_TYPE_BRIEF:
            zolt::sb_append(sb, "key : ");
            append_key_bytes(sb, key);
            zolt::sb_append(sb, "/%d, %d", key->key_bitsize, key->key_bytesize);
            break;
        case ZOLT_STRING_TYPE_DETAIL:
            zolt::sb_append(sb, "Zolt Key - ");
            append_key_bytes(sb, key);
            zolt::sb_append(sb, "/%d, %d\n", key->key_bitsize, key->key_bytesize);
            break;
        case ZOLT_STRING_TYPE_TABLE:
            append_key_bytes(sb, key);
            zolt::sb_append(sb, "/%d, %d", key->key_bitsize, key->key_bytesize);
            break;
        default:
            break;
        }
    });
}

extern "C" ZOLT_API char *zolt_key_config_t_to_string_buffer(zolt_key_config_t_string_buffer_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_KEY, ZOLT_SUBMOD_STRING, zolt_key_config_t_string_buffer_args_t_validate, args,
                     "Failed to validate key config string buffer args", nullptr);
    return zolt::render(args, [](zolt_string_buffer_config_t &sb, const zolt_object_t_string_args_t &sa,
                                 zolt_key_config_t *key_config) {
        const zolt_key_stride_config_t &sc = key_config->stride_config;
        auto append_strides = [&] {
            // The pointer is tested along with the count, so a configuration without a stride
            // array prints no strides. Strides are in hexadecimal while the counts are decimal:
            // 16, 8, 8 becomes "10|08|08|".
            for (int i = 0; i < sc.n_strides && sc.strides; ++i)
                zolt::sb_append(sb, "%02x|", sc.strides[i]);
        };
        // Brief puts its newline before the strides and none after them. The table type has no
        // branch here, so it yields no text.
        if (sa.type == ZOLT_STRING_TYPE_BRIEF) {
            zolt::sb_append(sb, "key %d|%d, strides %d\n", sc.key_bitsize, sc.key_bytesize, sc.n_strides);
            append_strides();
        } else if (sa.type == ZOLT_STRING_TYPE_DETAIL) {
            zolt::sb_append(sb, "Key Config:\n");
            zolt::sb_append(sb, "strides      - %u\n", static_cast<unsigned>(sc.n_strides));
            zolt::sb_append(sb, "stride       - ");
            append_strides();
            zolt::sb_append(sb, "\n");
            zolt::sb_append(sb, "key bitsize  - %u\n", static_cast<unsigned>(sc.key_bitsize));
            zolt::sb_append(sb, "key bytesize - %u\n", static_cast<unsigned>(sc.key_bytesize));
        }
    });
}
