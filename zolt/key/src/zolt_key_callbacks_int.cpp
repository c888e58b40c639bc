// Bit-level work on keys: the five default key callbacks, their dispatchers
// and the whole-key wrappers.  Runs whose start bits share an offset inside
// their bytes move a byte at a time under masks; other runs go bit by bit.
#include "zolt_base_int.h"

#include <algorithm>

// `__VA_OPT__` drops the comma when a message has no arguments, so plain strings and formatted
// messages both go through this macro. The level is the caller's choice, as errors and debug lines
// share it.
#define KEY_CB_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)
// Takes the function name as an argument so that a shared helper can log on behalf of the function
// that called it. The level is fixed at debug; errors logged under a given name call ZOLT_LOG_FN
// directly.
#define KEY_CB_LOG_FN(fn, fmt, ...)                                                                      \
    ZOLT_LOG_FN(fn, ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Ones at the chunk's bits: `len` bits from offset `off` (0 = most significant).
uint8_t chunk_mask(int off, int len) { return static_cast<uint8_t>((0xFFu >> off) & (0xFFu << (8 - off - len))); }

// One chunk of a same-offset run, as the aligned copy and the aligned compare
// both walk it: from bit `done` of the run to the end of its byte or of the run.
struct aligned_chunk {
    // The declaration order matters: zolt_default_key_compare_aligned unpacks this struct with a
    // structured binding, which goes by position. Swapping two int fields here would still compile
    // and silently swap their meaning there.
    int sbit, dbit;     // source and destination bit of the chunk's start
    int soff;           // offset of the chunk inside its byte
    int schunk, dchunk; // chunk length on each side
    int sbyte, dbyte;
    // Bits of the chunk inside its byte, one mask per side. In a same-offset run the two are
    // equal, which is what lets a masked source byte be ORed into the destination byte with no
    // shift.
    uint8_t smask, dmask;
};

// Cuts the run at byte borders. With dst_start_bit 3, src_start_bit 11 and n_bits 10, the call at
// done 0 gives offset 3, length 5 and mask 0x1F; the call at done 5 gives offset 0, length min(8,
// 5) = 5 and mask 0xF8. Callers add the chunk length to done and call again, with done below
// n_bits so that the length is at least 1.
aligned_chunk aligned_chunk_at(int dst_start_bit, int src_start_bit, int done, int n_bits)
{
    aligned_chunk c;
    c.sbit = src_start_bit + done;
    c.dbit = dst_start_bit + done;
    c.soff = c.sbit & 7;
    const int doff = c.dbit & 7;
    c.schunk = std::min(8 - c.soff, n_bits - done);
    c.dchunk = std::min(8 - doff, n_bits - done);
    c.smask = chunk_mask(c.soff, c.schunk);
    c.dmask = chunk_mask(doff, c.dchunk);
    // Both asserts follow from start bits that agree modulo 8: adding the same done to each keeps
    // them in step. A caller that skipped the offset test in copy_bits or zolt_default_key_compare
    // would fail here.
    assert(c.schunk == c.dchunk);
    assert(c.smask == c.dmask);
    c.sbyte = c.sbit >> 3;
    c.dbyte = c.dbit >> 3;
    return c;
}

// Both runs must lie inside their keys' bits and bytes; reading or writing past
// the bytes of a key whose bit count exceeds its bytes would corrupt memory.
void require_run(const zolt_key_t *key, int start_bit, int n_bits)
{
    // The byte test rounds up to whole bytes: a run of 4 bits from bit 6 covers bits 6 to 9, and
    // (6 + 4 + 7) / 8 = 2 bytes must exist. An empty run touches no byte, so it is let off that
    // test, but its start must still lie within the key's bit count.
    assert(start_bit >= 0 && n_bits >= 0);
    assert(start_bit + n_bits <= key->key_bitsize);
    assert(n_bits == 0 || (start_bit + n_bits + 7) / 8 <= key->key_bytesize);
}

// Whether the callbacks' debug lines are on.  The chunk and bit loops below
// exist for those lines; untraced, runs move as words, which gives the same
// bits at a fraction of the cost.
bool traced() { return zolt::log_enabled(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_DEBUG); }

// Longest run handled as one word: a run of up to 56 bits at any offset lies
// within 8 bytes.
constexpr int word_bits = 56;

// n (1..56) bits of the key from bit `start`, first bit most significant,
// reading only the bytes the run covers.
uint64_t bits_at(const uint8_t *key, int start, int n)
{
    // Gathers the covered bytes into one big-endian number, then shifts the run down to the low
    // end. For start 5 and n 6, bytes 0 and 1 are read; with bytes 0x07 0xE0 the word is 0x07E0,
    // the shift is 16 - 5 - 6 = 5, and the result is 0x3F.
    const int first = start >> 3, last = (start + n - 1) >> 3;
    uint64_t word = 0;
    for (int i = first; i <= last; ++i)
        word = word << 8 | key[i];
    // The number of bits in the last byte that come after the run. The bits before the run, in the
    // first byte, are removed by the mask on the next line.
    const int shift = 8 * (last - first + 1) - (start & 7) - n;
    return (word >> shift) & ((uint64_t{1} << n) - 1);
}

// Writes n (1..56) bits of value into the key from bit `start`; the other
// bits of the bytes touched keep their values.
void put_bits(uint8_t *key, int start, int n, uint64_t value)
{
    // The mirror of bits_at, with the same first, last and shift. Writing value 1011 (binary) at
    // start 6 with n 4 gives shift 6, mask 0x3C0 and shifted value 0x2C0: byte 1 takes 0xC0 under
    // mask 0xC0, and byte 0 takes 0x02 under mask 0x03.
    const int first = start >> 3, last = (start + n - 1) >> 3;
    const int shift = 8 * (last - first + 1) - (start & 7) - n;
    uint64_t mask = ((uint64_t{1} << n) - 1) << shift;
    value <<= shift;
    // Runs from the last byte to the first because the low eight bits of mask and value belong to
    // the last byte. Each step shifts both down by a byte, and the cast discards the higher bits,
    // which belong to bytes still to come.
    for (int i = last; i >= first; --i, mask >>= 8, value >>= 8)
        key[i] = static_cast<uint8_t>((key[i] & ~mask) | (value & mask));
}

// Copies front to back in pieces of at most word_bits, so a 130-bit run moves as 56, 56 and 18
// bits. The two sides may have different offsets, since bits_at and put_bits each work out their
// own shift. An empty run never enters the loop, which keeps n at 1 or more as both helpers
// require.
void copy_words(zolt_key_t *dst, int dst_start_bit, zolt_key_t *src, int src_start_bit, int n_bits)
{
    for (int done = 0; done < n_bits; done += word_bits) {
        const int n = std::min(word_bits, n_bits - done);
        put_bits(dst->key, dst_start_bit + done, n, bits_at(src->key, src_start_bit + done, n));
    }
}

// The count of equal leading bits of the two runs.
int compare_words(zolt_key_t *dst, int dst_start_bit, zolt_key_t *src, int src_start_bit, int n_bits)
{
    // Equal pieces give a zero XOR and are skipped whole; the first nonzero one holds the answer.
    // The pieces must be taken in order, because the count returned relies on all earlier bits
    // being equal.
    for (int done = 0; done < n_bits; done += word_bits) {
        const int n = std::min(word_bits, n_bits - done);
        const uint64_t diff = bits_at(src->key, src_start_bit + done, n) ^ bits_at(dst->key, dst_start_bit + done, n);
        // The zero test has to come first, since `__builtin_clzll` is undefined for 0. 64 minus
        // the leading zeros is the length of diff up to its highest set bit, which is the first
        // mismatch. With done 56, n 10 and diff 0x008 that length is 4, so the result is 56 + 10 -
        // 4 = 62 equal bits.
        if (diff)
            return done + n - (64 - __builtin_clzll(diff));
    }
    return n_bits;
}

// fn is the name of the calling function, under which both lines appear. Callers run this after
// the copy or compare, so after a copy the dst line shows the new contents.
void log_keys(const char *fn, zolt_key_t *src, zolt_key_t *dst)
{
    KEY_CB_LOG_FN(fn, "src key %s\n", zolt_key_t_to_string_default(src));
    KEY_CB_LOG_FN(fn, "dst key %s\n", zolt_key_t_to_string_default(dst));
}

// Same-offset copy for the traced path, one chunk per byte touched. Destination bits outside the
// chunk survive: with mask 0x1F, source byte 0xAB and destination byte 0xF0 the result is 0x0B |
// 0xE0 = 0xEB. copy_bits checks the bounds and the offsets before calling.
void zolt_default_key_copy_bits_callback_aligned(zolt_key_t *dst, int dst_start_bit, zolt_key_t *src,
                                                 int src_start_bit, int n_bits)
{
    int done = 0;
    while (done < n_bits) {
        const aligned_chunk c = aligned_chunk_at(dst_start_bit, src_start_bit, done, n_bits);
        dst->key[c.dbyte] = static_cast<uint8_t>((src->key[c.sbyte] & c.smask) | (dst->key[c.dbyte] & ~c.dmask));
        // Logged after the write, so the second byte value printed is the destination byte as it
        // now stands.
        KEY_CB_LOG(ZOLT_LOG_DEBUG,
                   "[%d : %d]: bitidx %d|%d, biteidx %d|%d, byteidx %d|%d, mask 0x%02x|0x%02x, byte 0x%02x|0x%02x, "
                   "bits %d\n",
                   done, n_bits, c.sbit, c.dbit, c.sbit + c.schunk, c.dbit + c.dchunk, c.sbyte, c.dbyte, c.smask,
                   c.dmask, src->key[c.sbyte], dst->key[c.dbyte], c.schunk);
        // A chunk is never longer than what is left of the run, so done lands exactly on n_bits,
        // as the assert after the loop expects.
        done += c.schunk;
    }
    assert(done == n_bits);
}

// Used on the traced path when the offsets differ, so that a source byte's bits do not line up
// with those of a destination byte. Each bit is tested in the source and then set or cleared in
// the destination, leaving the other seven bits of that byte alone.
void zolt_default_key_copy_bits_callback_unaligned(zolt_key_t *dst, int dst_start_bit, zolt_key_t *src,
                                                   int src_start_bit, int n_bits)
{
    for (int done = 0; done < n_bits; ++done) {
        const int sbit = src_start_bit + done, dbit = dst_start_bit + done;
        const int sbyte = sbit >> 3, dbyte = dbit >> 3;
        const uint8_t smask = static_cast<uint8_t>(0x80u >> (sbit & 7));
        const uint8_t dmask = static_cast<uint8_t>(0x80u >> (dbit & 7));
        // Kept so that the debug line can show the destination byte both before and after the bit
        // is written.
        const uint8_t before = dst->key[dbyte];
        if (src->key[sbyte] & smask)
            dst->key[dbyte] = static_cast<uint8_t>(before | dmask);
        else
            dst->key[dbyte] = static_cast<uint8_t>(before & ~dmask);
        KEY_CB_LOG(ZOLT_LOG_DEBUG,
                   "[%d : %d]: bitidx : %d| %d, byteidx %d|%d, mask 0x%02x|0x%02x, byte 0x%02x|0x%02x|0x%02x, "
                   "bits %d\n",
                   done, n_bits, sbit, dbit, sbyte, dbyte, 0, 0, src->key[sbyte], before, dst->key[dbyte], 1);
    }
}

// The single entry for default copies: both runs are checked before a byte moves, then one of
// three routes is taken. All three leave the same bits in dst; they differ only in speed and in
// the debug lines they write, so a change to one must be matched in the others.
void copy_bits(zolt_key_t *dst, int dst_start_bit, zolt_key_t *src, int src_start_bit, int n_bits)
{
    require_run(src, src_start_bit, n_bits);
    require_run(dst, dst_start_bit, n_bits);
    if (!traced())
        copy_words(dst, dst_start_bit, src, src_start_bit, n_bits);
    else if ((dst_start_bit & 7) == (src_start_bit & 7))
        zolt_default_key_copy_bits_callback_aligned(dst, dst_start_bit, src, src_start_bit, n_bits);
    else
        zolt_default_key_copy_bits_callback_unaligned(dst, dst_start_bit, src, src_start_bit, n_bits);
}

// Traced compare for runs with equal offsets. It returns the number of equal leading bits, the
// same figure compare_words gives for the same runs, and stops at the first byte that differs
// under its mask.
int zolt_default_key_compare_aligned(zolt_key_t *dst, int dst_start_bit, zolt_key_t *src, int src_start_bit,
                                     int n_bits)
{
    int done = 0;
    while (done < n_bits) {
        const aligned_chunk c = aligned_chunk_at(dst_start_bit, src_start_bit, done, n_bits);
        // Names are bound by position, so this list has to repeat the field order of aligned_chunk
        // exactly.
        const auto [sbit, dbit, soff, schunk, dchunk, sbyte, dbyte, smask, dmask] = c;
        const uint8_t sval = src->key[sbyte] & smask, dval = dst->key[dbyte] & dmask;
        KEY_CB_LOG(ZOLT_LOG_DEBUG,
                   "[%d : %d]: bitidx : %d| %d, biteidx %d|%d, byteidx %d|%d, mask 0x%02x|0x%02x, byte 0x%02x|0x%02x, "
                   "bits %d\n",
                   done, n_bits, sbit, dbit, sbit + schunk, dbit + dchunk, sbyte, dbyte, smask, dmask, src->key[sbyte],
                   dst->key[dbyte], schunk);
        if (sval != dval) {
            const unsigned diff = static_cast<unsigned>(sval ^ dval);
            // sval and dval differ here, so diff is nonzero and `__builtin_clz` is defined. The
            // operand is a 32-bit unsigned, hence 32 rather than 8 in the subtraction.
            const int len = 32 - __builtin_clz(diff); // bits up to and including the highest differing one
            // The loop only produces one debug line per differing bit, lowest bit first; the level
            // is tested once so that the bits are not walked for nothing.
            if (zolt::log_enabled(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_DEBUG))
                for (unsigned bit = 1; bit < 0x100; bit <<= 1)
                    if (diff & bit)
                        KEY_CB_LOG(ZOLT_LOG_DEBUG,
                                   "[%d : %d]: bitidx : %d|%d, biteidx %d|%d, byteidx %d|%d, mask 0x%02x|0x%02x, "
                                   "byte 0x%02x|0x%02x, bits %d, diffbits 0x%02x\n",
                                   done, n_bits, sbit, dbit, sbit + schunk, dbit + dchunk, sbyte, dbyte, smask, dmask,
                                   src->key[sbyte], dst->key[dbyte], schunk, bit);
            // Counts the equal bits between the chunk's offset and the mismatch. With soff 3, sval
            // 0x1A and dval 0x18, diff is 0x02 and len is 2, so 8 - 3 - 2 = 3 bits of this chunk
            // match. The sum also holds for a chunk that ends before its byte does, because len is
            // measured from the byte's low end.
            return done + (8 - soff - len);
        }
        done += schunk;
    }
    assert(done == n_bits);
    return done;
}

// Bit-by-bit form for runs with different offsets. done stops at the first unequal bit, or reaches
// n_bits when there is none, so it is the count of equal leading bits in both cases.
int zolt_default_key_compare_unaligned(zolt_key_t *dst, int dst_start_bit, zolt_key_t *src, int src_start_bit,
                                       int n_bits)
{
    int done = 0;
    for (; done < n_bits; ++done) {
        const int sbit = src_start_bit + done, dbit = dst_start_bit + done;
        const bool s = src->key[sbit >> 3] & (0x80u >> (sbit & 7));
        const bool d = dst->key[dbit >> 3] & (0x80u >> (dbit & 7));
        if (s != d)
            break;
    }
    return done;
}

// Counts the equal leading bits of the two runs (at most n_bits) into
// *matched; true when all n_bits are equal.
int zolt_default_key_compare(zolt_db_t *, zolt_key_t *dst, int dst_start_bit, zolt_key_t *src, int src_start_bit,
                             int n_bits, int16_t *matched)
{
    // Both runs are checked before any of the three compare routes reads a byte, as none of them
    // tests bounds itself.
    require_run(dst, dst_start_bit, n_bits);
    require_run(src, src_start_bit, n_bits);
    const int count = !traced() ? compare_words(dst, dst_start_bit, src, src_start_bit, n_bits)
                      : (dst_start_bit & 7) == (src_start_bit & 7)
                          ? zolt_default_key_compare_aligned(dst, dst_start_bit, src, src_start_bit, n_bits)
                          : zolt_default_key_compare_unaligned(dst, dst_start_bit, src, src_start_bit, n_bits);
    // matched may be null when the caller wants only the verdict. The count never exceeds n_bits,
    // which the callers in this file take from int16_t fields or from differences of key bit
    // sizes.
    if (matched)
        *matched = static_cast<int16_t>(count);
    log_keys(__func__, src, dst);
    KEY_CB_LOG(ZOLT_LOG_DEBUG, "keys matched %s, matched bits %d\n", zolt::yes_no(count == n_bits), count);
    return zolt::truth(count == n_bits);
}

// check_db false: the caller is an operation that validated the database at its entry.
template <class C> bool copy_context_ok(C *c, bool check_db = true)
{
    // The order of the tests matters: the keys are validated before their bit sizes are read. Each
    // run must end within its own key, so on a 32-bit key 24 bits from bit 8 fit and 24 bits from
    // bit 9 do not. With check_db false the database still has to be non-null, because the
    // callback is looked up through it.
    return c && (check_db ? zolt_db_t_validate(c->mdb) : c->mdb != nullptr) && zolt::key_valid(c->dst) &&
           zolt::key_valid(c->src) && c->dst_start_bit + c->n_bits <= c->dst->key_bitsize &&
           c->src_start_bit + c->n_bits <= c->src->key_bitsize;
}

// Both sizes must agree, bits and bytes, so keys with equal bit counts held in buffers of
// different length do not have the same shape.
bool same_shape(zolt_key_t *a, zolt_key_t *b)
{
    return a->key_bitsize == b->key_bitsize && a->key_bytesize == b->key_bytesize;
}

// Follows the database to its configuration with no check of its own, so call it only after the
// context has been validated. It returns a reference, not a copy, so the slot called is the one
// configured at that moment.
const zolt_key_callback_config_t &callbacks_of(zolt_db_t *mdb) { return mdb->config->key_config.key_cb; }

// zolt_key_compare_bits_callback, which logs under its own name whoever calls it.
int compare_bits_dispatch(zolt_db_t *mdb, zolt_key_t *dst, int16_t dst_start_bit, zolt_key_t *src,
                          int16_t src_start_bit, int16_t n_bits, bool check_db)
{
    constexpr const char *fn = "zolt_key_compare_bits_callback";
    // An empty compare counts as equal and never reaches the configured callback. It is expected
    // only when at least one of the keys is itself empty, which the assert states; the log line
    // before it prints -1 for a null key.
    if (n_bits == 0) {
        KEY_CB_LOG_FN(fn, "Zero length keys src (%d, %d), dst (%d, %d), n_bits %d\n", src_start_bit,
                      src ? src->key_bitsize : -1, dst_start_bit, dst ? dst->key_bitsize : -1, 0);
        assert(src && dst && (src->key_bitsize == 0 || dst->key_bitsize == 0));
        return ZOLT_TRUE;
    }
    // Keys that cannot be compared give ZOLT_FALSE, the same result as keys that differ. Only the
    // log tells the two apart.
    if (!zolt_keys_comparable(src, src_start_bit, dst, dst_start_bit, n_bits)) {
        KEY_CB_LOG_FN(fn, "Keys not comparable src (%d, %d), dst (%d, %d), n_bits %d\n", src_start_bit,
                      src ? src->key_bitsize : -1, dst_start_bit, dst ? dst->key_bitsize : -1, n_bits);
        return ZOLT_FALSE;
    }
    zolt_key_compare_bits_callback_context_t context = {mdb, dst, dst_start_bit, src, src_start_bit, n_bits};
    if (!copy_context_ok(&context, check_db)) {
        // The text names the public validator, although the test that ran is copy_context_ok,
        // which does a lighter database check when check_db is false.
        ZOLT_LOG_FN(fn, ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR,
                    "zolt_key_compare_bits_callback_context_t_validate failed...\n");
        ZOLT_LOG_FN(fn, ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR,
                    "Failed to validate key compare bits callback context\n");
        return ZOLT_FALSE;
    }
    assert(callbacks_of(mdb).key_compare_bits_cb);
    return callbacks_of(mdb).key_compare_bits_cb(&context);
}

} // namespace

// For callers inside the library that have already validated the database. Everything else is
// checked as in zolt_key_compare_bits_callback, and the configured compare callback is used in the
// same way.
int zolt::key_compare_bits(zolt_db_t *mdb, zolt_key_t *dst, int16_t dst_start_bit, zolt_key_t *src,
                           int16_t src_start_bit, int16_t n_bits)
{
    return compare_bits_dispatch(mdb, dst, dst_start_bit, src, src_start_bit, n_bits, false);
}

// Whole-key compare without the full database validation that zolt_key_compare_callback does.
// Because the shapes must match, src's bit size serves as the length for both keys; keys of
// different shape are logged as an error and count as unequal. The messages carry the public
// function's name.
int zolt::key_compare(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src)
{
    if (!zolt::key_valid(dst) || !zolt::key_valid(src) || !same_shape(dst, src)) {
        ZOLT_LOG_FN("zolt_key_compare_callback", ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR,
                    "zolt_key_compare_callback_validate failed...\n");
        ZOLT_LOG_FN("zolt_key_compare_callback", ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR,
                    "Failed to validate key compare callback\n");
        return ZOLT_FALSE;
    }
    return compare_bits_dispatch(mdb, dst, 0, src, 0, src->key_bitsize, false);
}

extern "C" {

// ---- default callbacks ----------------------------------------------------------

ZOLT_API char *zolt_default_key_to_string_buffer_callback(zolt_key_to_string_buffer_callback_context_t *c)
{
    // Zeroed first, then filled from the context: the buffer configuration and print arguments are
    // passed on, and the context's key becomes the object to print. The string returned is
    // whatever zolt_key_t_to_string_buffer gives.
    zolt_key_t_string_buffer_args_t args{};
    args.string_buffer_config = c->string_buffer_config;
    args.string_args.string_args = c->string_args;
    args.string_args.object = c->key;
    return zolt_key_t_to_string_buffer(&args);
}

// Reads the context without checking it for null; zolt_key_copy_bits_callback validates a context
// before passing it on. The bounds of both runs are asserted again in copy_bits.
ZOLT_API void zolt_default_key_copy_bits_callback(zolt_key_copy_bits_callback_context_t *c)
{
    copy_bits(c->dst, c->dst_start_bit, c->src, c->src_start_bit, c->n_bits);
    log_keys(__func__, c->src, c->dst);
}

// Derives its verdict from the matched count, the same test zolt_default_key_compare makes for its
// return value. The count itself is not handed to the caller;
// zolt_default_key_common_bits_get_callback is the one that makes use of it.
ZOLT_API int zolt_default_key_compare_bits_callback(zolt_key_compare_bits_callback_context_t *c)
{
    int16_t matched = 0;
    zolt_default_key_compare(c->mdb, c->dst, c->dst_start_bit, c->src, c->src_start_bit, c->n_bits, &matched);
    return zolt::truth(matched == c->n_bits);
}

// Reads the stride's bits as a number, first bit most significant, to give the node index. For 4
// bits from bit 6 of bytes 0x02 0xC0, the bits are 10 and 11, so the index is 1011 in binary, or
// 11. The untraced and traced routes must agree on this value.
ZOLT_API int16_t zolt_default_key_node_idx_get_callback(zolt_key_node_idx_callback_context_t *c)
{
    const int n_bits = c->stride_bits;
    const int start = c->stride_start_bit;
    assert(n_bits >= 0 && n_bits <= 16);
    require_run(c->key, start, n_bits);
    // A stride of no bits has index 0 and is handled apart, because bits_at needs at least one
    // bit.
    if (!traced())
        return static_cast<int16_t>(n_bits == 0 ? 0 : bits_at(c->key->key, start, n_bits));
    KEY_CB_LOG(ZOLT_LOG_DEBUG, "%s\n", zolt_key_t_to_string_default(c->key));
    KEY_CB_LOG(ZOLT_LOG_DEBUG, "start_bit/n_bits - %d/%d\n", start, n_bits);
    uint32_t node_idx = 0;
    int done = 0;
    while (done < n_bits) {
        const int bit = start + done, off = bit & 7;
        const int chunk = std::min(8 - off, n_bits - done);
        const uint8_t mask = chunk_mask(off, chunk);
        const int byte_idx = bit >> 3;
        unsigned value = c->key->key[byte_idx] & mask;
        KEY_CB_LOG(ZOLT_LOG_DEBUG,
                   "[%d : %d]: bitidx %d, biteidx %d, byteidx %d, mask 0x%02x, byte 0x%02x, bits %d, nodeidx %d\n",
                   done, n_bits, bit, bit + chunk, byte_idx, mask, value, chunk, static_cast<int>(node_idx));
        // A chunk that stops short of its byte's end is moved down to bit 0 before it is joined
        // on. In the example above the second chunk is 0xC0 with offset 0 and length 2, so it
        // shifts by 6 to 3.
        if (off + chunk < 8)
            value >>= 8 - (off + chunk);
        // Makes room for the chunk's bits below those already gathered: index 2 from the first
        // chunk becomes 2 << 2 | 3 = 11.
        node_idx = (node_idx << chunk) | value;
        KEY_CB_LOG(ZOLT_LOG_DEBUG,
                   "[%d : %d]: bitidx %d, biteidx %d, byteidx %d, mask 0x%02x, byte 0x%02x, bits %d, nodeidx %d\n",
                   done, n_bits, bit, bit + chunk, byte_idx, mask, value, chunk, static_cast<int>(node_idx));
        done += chunk;
    }
    assert(done == n_bits);
    KEY_CB_LOG(ZOLT_LOG_DEBUG, "node idx %d\n", static_cast<int16_t>(node_idx));
    return static_cast<int16_t>(node_idx);
}

ZOLT_API void zolt_default_key_common_bits_get_callback(zolt_key_common_bits_callback_context_t *c)
{
    // The length to compare comes from the key with fewer bits, or from dst when they are equal.
    // With both starts at 0, a 24-bit src against a 32-bit dst compares 24 bits.
    const int n_bits = c->src->key_bitsize < c->dst->key_bitsize ? c->src->key_bitsize - c->src_start_bit
                                                                  : c->dst->key_bitsize - c->dst_start_bit;
    int16_t matched = 0;
    zolt_default_key_compare(c->mdb, c->dst, c->dst_start_bit, c->src, c->src_start_bit, n_bits, &matched);
    // Has to be set before the copy, since copy_bits asserts that the run fits the destination's
    // bit size. key_bytesize stays as the caller set it and must cover the prefix: 20 matched bits
    // need 3 bytes. Bits of the buffer beyond the prefix keep their old values.
    c->common->key_bitsize = matched;
    // The prefix goes through the default copy, so its trace shows both keys as any copy does.
    zolt_key_copy_bits_callback_context_t copy = {c->mdb, c->common, 0, c->dst, 0, matched};
    zolt_default_key_copy_bits_callback(&copy);
    KEY_CB_LOG(ZOLT_LOG_DEBUG, "dst start bit %d, %s\n", c->dst_start_bit, zolt_key_t_to_string_default(c->dst));
    KEY_CB_LOG(ZOLT_LOG_DEBUG, "src start bit %d, %s\n", c->src_start_bit, zolt_key_t_to_string_default(c->src));
    KEY_CB_LOG(ZOLT_LOG_DEBUG, "common key %s\n", zolt_key_t_to_string_default(c->common));
}

// Fills the five slots and touches nothing else in the record. A dispatcher asserts that its slot
// is set, so a configuration with only some callbacks replaced should start from this one.
ZOLT_API void zolt_key_callback_default_set(zolt_key_callback_config_t *key_cb)
{
    if (!key_cb) {
        KEY_CB_LOG(ZOLT_LOG_ERROR, "Key Callback pointer is NULL\n");
        return;
    }
    key_cb->key_to_string_buffer_cb = zolt_default_key_to_string_buffer_callback;
    key_cb->key_copy_bits_cb = zolt_default_key_copy_bits_callback;
    key_cb->key_compare_bits_cb = zolt_default_key_compare_bits_callback;
    key_cb->key_node_idx_get_cb = zolt_default_key_node_idx_get_callback;
    key_cb->key_common_bits_get_cb = zolt_default_key_common_bits_get_callback;
}

// ---- context validators ---------------------------------------------------------------

ZOLT_API int zolt_key_to_string_buffer_callback_context_t_validate(zolt_key_to_string_buffer_callback_context_t *c)
{
    // The null test on the context comes first because every later term reads through it. The two
    // configuration records are members of the context, so it is their contents that are checked.
    return zolt::truth(c && zolt_db_t_validate(c->mdb) && zolt_key_t_validate(c->key) &&
                       zolt_string_buffer_config_t_validate(&c->string_buffer_config) &&
                       zolt_object_t_string_args_t_validate(&c->string_args));
}

// Does the full database check, as copy_context_ok does by default. The compare validator below
// applies the same rules, since both contexts carry the same fields.
ZOLT_API int zolt_key_copy_bits_callback_context_t_validate(zolt_key_copy_bits_callback_context_t *c)
{
    return zolt::truth(copy_context_ok(c));
}

ZOLT_API int zolt_key_compare_bits_callback_context_t_validate(zolt_key_compare_bits_callback_context_t *c)
{
    return zolt::truth(copy_context_ok(c));
}

ZOLT_API int zolt_key_node_idx_callback_context_t_validate(zolt_key_node_idx_callback_context_t *c)
{
    return zolt::truth(c && zolt_db_t_validate(c->mdb) && zolt_key_t_validate(c->key) && c->stride_start_bit >= 0 &&
                       c->stride_start_bit < c->key->key_bitsize &&
                       c->stride_start_bit + c->stride_bits < c->key->key_bitsize);
}

ZOLT_API int zolt_key_common_bits_callback_context_t_validate(zolt_key_common_bits_callback_context_t *c)
{
    if (!c || !zolt_db_t_validate(c->mdb) || !zolt_key_t_validate(c->dst) || !zolt_key_t_validate(c->src) ||
        !c->common)
        return ZOLT_FALSE;
    // common is an output, so only its room is tested, not its bit size or contents. The prefix
    // can be no longer than the shorter key: for keys of 32 and 24 bits in 4 and 3 bytes, common
    // needs at least 3 bytes.
    const int min_bytes = std::min(c->dst->key_bytesize, c->src->key_bytesize);
    const int min_bits = std::min(c->dst->key_bitsize, c->src->key_bitsize);
    return zolt::truth(min_bytes <= c->common->key_bytesize && (min_bits + 7) / 8 <= c->common->key_bytesize);
}

// ---- dispatchers ---------------------------------------------------------------------------

ZOLT_API char *zolt_key_to_string_buffer_callback(zolt_db_t *mdb, zolt_key_t *key,
                                                  zolt_object_t_string_args_t *string_args,
                                                  zolt_string_buffer_config_t *string_buffer_config)
{
    // The caller's records are copied into the context, so a callback that alters them there
    // leaves the caller's own unchanged.
    zolt_key_to_string_buffer_callback_context_t context{};
    context.mdb = mdb;
    context.key = key;
    if (string_args)
        context.string_args = *string_args;
    if (string_buffer_config)
        context.string_buffer_config = *string_buffer_config;
    // A missing record leaves a zeroed copy, which the buffer check refuses.
    if (!string_args)
        context.string_args.type = 4;
    // Must stay ahead of callbacks_of, which reads through mdb without testing it.
    ZOLT_ENTRY_CHECK(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, zolt_key_to_string_buffer_callback_context_t_validate,
                     &context, "Failed to validate key to string buffer callback context", nullptr);
    assert(callbacks_of(mdb).key_to_string_buffer_cb);
    return callbacks_of(mdb).key_to_string_buffer_cb(&context);
}

ZOLT_API void zolt_key_copy_bits_callback(zolt_db_t *mdb, zolt_key_t *dst, int16_t dst_start_bit, zolt_key_t *src,
                                          int16_t src_start_bit, int16_t n_bits)
{
    // Filled by position, so the values have to follow the order of the context's fields:
    // database, destination and its start, source and its start, length.
    zolt_key_copy_bits_callback_context_t context = {mdb, dst, dst_start_bit, src, src_start_bit, n_bits};
    ZOLT_ENTRY_CHECK(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, zolt_key_copy_bits_callback_context_t_validate, &context,
                     "Failed to validate key copy bits callback context");
    assert(callbacks_of(mdb).key_copy_bits_cb);
    callbacks_of(mdb).key_copy_bits_cb(&context);
}

// Public form of the compare: the database is validated in full on each call, where
// zolt::key_compare_bits asks only that it is not null.
ZOLT_API int zolt_key_compare_bits_callback(zolt_db_t *mdb, zolt_key_t *dst, int16_t dst_start_bit, zolt_key_t *src,
                                            int16_t src_start_bit, int16_t n_bits)
{
    return compare_bits_dispatch(mdb, dst, dst_start_bit, src, src_start_bit, n_bits, true);
}

// The result comes back in common, its length in key_bitsize. The unnamed length argument has no
// effect on the result.
ZOLT_API void zolt_key_common_bits_get_callback(zolt_db_t *mdb, zolt_key_t *dst, int16_t dst_start_bit,
                                                zolt_key_t *src, int16_t src_start_bit, int16_t,
                                                zolt_key_t *common)
{
    // The callback works out the length from the shorter key itself.
    zolt_key_common_bits_callback_context_t context = {mdb, dst, dst_start_bit, src, src_start_bit, common};
    ZOLT_ENTRY_CHECK(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, zolt_key_common_bits_callback_context_t_validate, &context,
                     "Failed to validate key common bits callback context");
    assert(callbacks_of(mdb).key_common_bits_get_cb);
    callbacks_of(mdb).key_common_bits_get_cb(&context);
}

// ---- whole-key wrappers ----------------------------------------------------------------------

ZOLT_API int zolt_key_copy_callback_validate(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src)
{
    // Matching shapes are required because the whole-key wrappers take the length from src alone
    // and apply it to both keys.
    return zolt::truth(zolt_db_t_validate(mdb) && zolt_key_t_validate(dst) && zolt_key_t_validate(src) &&
                       same_shape(dst, src));
}

// The copy's conditions are also those of the compare, so a change to one rule affects both
// wrappers.
ZOLT_API int zolt_key_compare_callback_validate(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src)
{
    return zolt_key_copy_callback_validate(mdb, dst, src);
}

ZOLT_API int zolt_key_copy_nbits_callback_validate(zolt_db_t *, zolt_key_t *dst, zolt_key_t *src, int16_t n_bits)
{
    return zolt::truth(zolt_key_t_validate(dst) && zolt_key_t_validate(src) && n_bits < dst->key_bitsize &&
                       n_bits < src->key_bitsize && (n_bits + 7) / 8 < dst->key_bytesize &&
                       (n_bits + 7) / 8 < src->key_bytesize);
}

// The database is not examined here. The wrapper passes it on to zolt_key_compare_bits_callback,
// which validates it for any nonzero length.
ZOLT_API int zolt_key_compare_nbits_callback_validate(zolt_db_t *, zolt_key_t *dst, zolt_key_t *src, int16_t n_bits)
{
    // The limits are inclusive, so all of a key may be compared: for 32 bits in 4 bytes, n_bits 32
    // passes, as (32 + 7) / 8 = 4.
    return zolt::truth(zolt_key_t_validate(dst) && zolt_key_t_validate(src) && n_bits <= dst->key_bitsize &&
                       n_bits <= src->key_bitsize && (n_bits + 7) / 8 <= dst->key_bytesize &&
                       (n_bits + 7) / 8 <= src->key_bytesize);
}

ZOLT_API int zolt_key_common_get_callback_validate(zolt_db_t *, zolt_key_t *dst, zolt_key_t *src, zolt_key_t *common)
{
    // common need only be non-null at this point; whether it has room is decided by
    // zolt_key_common_bits_callback_context_t_validate, further down the call.
    return zolt::truth(zolt_key_t_validate(dst) && zolt_key_t_validate(src) && common && same_shape(dst, src));
}

ZOLT_API void zolt_key_copy_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src)
{
    // On refusal dst is left as it was. Nothing is returned, so the log is the only sign that no
    // copy took place.
    if (!zolt_key_copy_callback_validate(mdb, dst, src)) {
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, zolt_key_copy_callback_validate);
        KEY_CB_LOG(ZOLT_LOG_ERROR, "Failed to validate key copy callback\n");
        return;
    }
    zolt_key_copy_bits_callback(mdb, dst, 0, src, 0, src->key_bitsize);
}

ZOLT_API void zolt_key_copy_nbits_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src, int16_t n_bits)
{
    if (!zolt_key_copy_nbits_callback_validate(mdb, dst, src, n_bits)) {
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, zolt_key_copy_nbits_callback_validate);
        KEY_CB_LOG(ZOLT_LOG_ERROR, "Failed to validate key copy nbits callback\n");
        return;
    }
    // Copies from bit 0 of each key; dst keeps its bit size and its bits from n_bits onwards.
    zolt_key_copy_bits_callback(mdb, dst, 0, src, 0, n_bits);
}

ZOLT_API int zolt_key_compare_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src)
{
    // A refusal returns ZOLT_FALSE, just as a mismatch does, so callers that need to tell them
    // apart must validate the arguments themselves.
    if (!zolt_key_compare_callback_validate(mdb, dst, src)) {
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, zolt_key_compare_callback_validate);
        KEY_CB_LOG(ZOLT_LOG_ERROR, "Failed to validate key compare callback\n");
        return ZOLT_FALSE;
    }
    return zolt_key_compare_bits_callback(mdb, dst, 0, src, 0, src->key_bitsize);
}

ZOLT_API int zolt_key_compare_nbits_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src, int16_t n_bits)
{
    if (!zolt_key_compare_nbits_callback_validate(mdb, dst, src, n_bits)) {
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, zolt_key_compare_nbits_callback_validate);
        KEY_CB_LOG(ZOLT_LOG_ERROR, "Failed to validate key compare nbits callback\n");
        return ZOLT_FALSE;
    }
    // Tests a prefix only: bits from n_bits onwards may differ and the result is still ZOLT_TRUE.
    return zolt_key_compare_bits_callback(mdb, dst, 0, src, 0, n_bits);
}

ZOLT_API void zolt_key_common_get_callback(zolt_db_t *mdb, zolt_key_t *dst, zolt_key_t *src, zolt_key_t *common)
{
    if (!zolt_key_common_get_callback_validate(mdb, dst, src, common)) {
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_KEY, ZOLT_SUBMOD_CALLBACKS, zolt_key_common_get_callback_validate);
        KEY_CB_LOG(ZOLT_LOG_ERROR, "Failed to validate key common get callback\n");
        return;
    }
    // Both starts are 0 and the shapes are equal, so the compare covers the whole of both keys.
    // The bit size passed here only fills the argument that the dispatcher ignores.
    zolt_key_common_bits_get_callback(mdb, dst, 0, src, 0, src->key_bitsize, common);
}

} // extern "C"
