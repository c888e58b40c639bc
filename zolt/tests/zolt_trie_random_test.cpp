// Randomized differential test of add and lookup against the brute-force
// model, over several key widths and stride layouts of both kinds of
// database.  Each run prints its seed; rerun one with ZOLT_TEST_SEED.
#include "zolt_model.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using zt::Key;

// One key layout. The key width is the sum of the strides, and keys_per_batch sets how many adds
// are tried in each of the six batches.
struct RandomCase {
    std::vector<zolt_stride_t> strides;
    int keys_per_batch;
};

uint32_t base_seed()
{
    const char *env = getenv("ZOLT_TEST_SEED");
    // Base 0 lets the variable be decimal, hex with 0x, or octal with a leading 0. Text that is
    // not a number gives seed 0.
    return env ? static_cast<uint32_t>(strtoul(env, nullptr, 0)) : 20240611u;
}

// Keys that share prefixes often: half are neighbours of stored keys (one bit
// flipped, or shortened or lengthened), the rest random.
Key next_key(std::mt19937 &rng, const zt::Model &model, int16_t width)
{
    const bool lpm = model.lpm();
    // Prefix lengths run from 0 to the full width, both included, while keys of an exact-match
    // database have the full width.
    auto length = [&] { return lpm ? static_cast<int16_t>(rng() % (width + 1)) : width; };
    // The size test comes first, so the modulo by model.size() below never divides by zero.
    if (model.size() == 0 || rng() % 2)
        return zt::random_key(rng, length());
    auto it = model.entries().begin();
    std::advance(it, rng() % model.size());
    Key k = it->first;
    // About a third of the neighbours also draw a new length; the others keep that of the stored
    // key.
    const int16_t bits = rng() % 3 == 0 ? length() : k.bits;
    std::vector<uint8_t> bytes = k.bytes;
    // A lengthened key may need more bytes than the stored one had. Growing to the full width
    // first, such as 2 bytes for 12 bits, keeps the flip index inside the array.
    bytes.resize(static_cast<size_t>((width + 7) / 8));
    if (bits > 0) {
        // Bits count from the top of the first byte, so flip 10 changes byte 1 with mask 0x20. A
        // zero-length key has no bit to flip and is skipped.
        const int flip = static_cast<int>(rng() % bits);
        bytes[flip / 8] ^= static_cast<uint8_t>(0x80u >> (flip % 8));
    }
    return Key(bytes, bits);
}

class RandomTrie : public zt::Quiet, public testing::WithParamInterface<RandomCase> {};

// Plays the same random adds into a database and the model and compares every result. After each
// batch it checks the counters, looks up all stored keys, and probes 200 more keys that may or may
// not be present.
TEST_P(RandomTrie, AddAndLookupAgreeWithTheModel)
{
    const RandomCase &c = GetParam();
    for (bool lpm : {false, true}) {
        int16_t width = 0;
        for (zolt_stride_t w : c.strides)
            width = static_cast<int16_t>(width + w);
        // The offset gives layouts and database kinds different sequences: width 32 with four
        // strides and lpm adds 992 + 28 + 1 = 1021.
        const uint32_t seed = base_seed() + static_cast<uint32_t>(width * 31 + c.strides.size() * 7 + lpm);
        SCOPED_TRACE(testing::Message() << "seed " << seed << (lpm ? " lpm" : " exact") << ", width " << width);
        printf("random trie: seed %u (%s, width %d)\n", seed, lpm ? "lpm" : "exact", width);
        std::mt19937 rng(seed);
        // The two seeds of a layout differ by one, so exactly one of its two databases gets true
        // as the last layout argument.
        auto db = zt::make_trie_db(zt::layout(c.strides, lpm, seed % 2 == 0));
        ASSERT_TRUE(db);
        zt::Model model(lpm);
        // Only the addresses matter. Each attempted add has its own element, and the vector is
        // never resized, so a found pointer identifies the add that stored it.
        std::vector<int> data(static_cast<size_t>(c.keys_per_batch) * 6);
        uint64_t adds = 0, failed = 0;
        for (int batch = 0; batch < 6; ++batch) {
            for (int i = 0; i < c.keys_per_batch; ++i) {
                const Key k = next_key(rng, model, width);
                void *d = &data[static_cast<size_t>(batch * c.keys_per_batch + i)];
                // The model decides first whether the key is new. A duplicate must be refused and
                // must not replace the earlier data, which the lookups below would notice.
                const bool fresh = model.add(k, d);
                ASSERT_EQ(fresh ? ZOLT_SUCCESS : ZOLT_EEXISTS, zt::add(db.get(), k, d)) << k.text();
                (fresh ? adds : failed) += 1;
            }
            const zolt_operation_stats_t &op = db->status->stats.op_stats;
            EXPECT_EQ(adds, op.adds);
            EXPECT_EQ(failed, op.failed_adds);
            for (const std::string &f : zt::check_counters(db.get(), model.size()))
                ADD_FAILURE() << "batch " << batch << ": " << f;
            // Earlier keys are looked up again after every batch, because later adds can rearrange
            // the nodes that hold them.
            for (const auto &[k, d] : model.entries()) {
                void *found = nullptr;
                ASSERT_EQ(ZOLT_SUCCESS, zt::lookup(db.get(), k, true, &found)) << k.text();
                ASSERT_EQ(d, found) << k.text();
            }
            for (int probe = 0; probe < 200; ++probe) {
                const Key k = next_key(rng, model, width);
                for (bool exact : {true, false}) {
                    if (!exact && !lpm)
                        continue;
                    // Null from the model can stand for "not found" because every stored data
                    // pointer is non-null.
                    void *expected = model.lookup(k, exact), *found = nullptr;
                    ASSERT_EQ(expected ? ZOLT_SUCCESS : ZOLT_ENOTFOUND, zt::lookup(db.get(), k, exact, &found))
                        << k.text() << (exact ? " exact" : " lpm");
                    ASSERT_EQ(expected, found) << k.text();
                }
            }
        }
    }
}

// The layouts range from single-bit strides to strides of 14 bits, with widths from 8 to 32.
// Narrow ones force collisions: 240 adds into an 8-bit exact database compete for just 256 keys.
INSTANTIATE_TEST_SUITE_P(Layouts, RandomTrie,
                         testing::Values(RandomCase{std::vector<zolt_stride_t>(8, 1), 40},
                                         RandomCase{std::vector<zolt_stride_t>(12, 1), 60},
                                         RandomCase{std::vector<zolt_stride_t>(16, 1), 60},
                                         RandomCase{{2, 3, 3}, 40}, RandomCase{{4, 4, 4}, 60},
                                         RandomCase{{4, 4, 4, 4}, 80}, RandomCase{{1, 7, 8}, 80},
                                         RandomCase{{14, 2}, 80}, RandomCase{{8, 8, 8, 8}, 150},
                                         RandomCase{{14, 10, 8}, 150}));

} // namespace
