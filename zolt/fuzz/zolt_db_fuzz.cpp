// libFuzzer harness of the database façade.  The input chooses a database
// (exact or LPM, a stride layout, node statistics) and then a sequence of
// façade calls with keys and bit counts; every call runs on libzolt and on the
// brute-force model of the tests, and the first disagreement in a result, in
// returned user data, in what a walk visits, in the counters or in accounted
// memory stops the process with a message naming it.  Calls the façade must
// refuse (bit counts past the key width, null records, keys, databases, walk
// configurations or streams) are fed as well: they must be refused and change
// nothing.  The total of façade calls is printed at exit.
//
// Input layout (every read past the end gives 0):
//   flags, strides, [create key size], then per operation one selector byte
//   and the operation's own bytes (keys, user-data tags, print options).
#include "zolt_trie_util.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

uint64_t operations = 0; // façade calls made by this process
FILE *sink = nullptr;    // where printed databases go

void print_operations() { fprintf(stderr, "zolt_db_fuzz: %" PRIu64 " operations\n", operations); }

// Counts one façade call; a running total every million calls survives a run
// that is interrupted (libFuzzer then leaves without the exit handlers).
void count_operation()
{
    if (++operations % 1000000 == 0)
        fprintf(stderr, "zolt_db_fuzz: %" PRIu64 " operations so far\n", operations);
}

[[noreturn]] void disagree(const std::string &what)
{
    fprintf(stderr, "zolt_db_fuzz: disagreement: %s\n", what.c_str());
    fflush(stderr);
    abort();
}

// The message is built only when the check fails.
#define EXPECT(cond, msg)                                                                                             \
    do {                                                                                                              \
        if (!(cond))                                                                                                  \
            disagree(std::string(msg));                                                                               \
    } while (0)

std::string str(long long v) { return std::to_string(v); }

class Input {
  public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ == end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

  private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// ---- accounted memory --------------------------------------------------------------------------

// The library's default callbacks underneath, with the blocks a database holds
// counted here too (so a destroyed database can be seen to have returned all of
// them) and one chosen allocation failed on demand.
struct Memory {
    zolt_memory_callback_config_t defaults{};
    long long live = 0; // blocks handed out and not given back
    int fail_in = 0;    // the fail_in-th allocation from now fails (0: none)
    bool failed = false;

    bool fail_now()
    {
        if (fail_in > 0 && --fail_in == 0) {
            failed = true;
            return true;
        }
        return false;
    }
    void disarm()
    {
        fail_in = 0;
        failed = false;
    }
};
Memory memory;

template <class Context> void *counted(void *(*allocate)(Context *), Context *context)
{
    if (memory.fail_now())
        return nullptr;
    void *m = allocate(context);
    memory.live += m != nullptr;
    return m;
}

void *counted_alloc(zolt_memory_alloc_callback_context_t *context) { return counted(memory.defaults.alloc_cb, context); }

void *counted_calloc(zolt_memory_calloc_callback_context_t *context)
{
    return counted(memory.defaults.calloc_cb, context);
}

void counted_free(zolt_memory_free_callback_context_t *context)
{
    memory.live -= 1;
    memory.defaults.free_cb(context);
}

zolt_memory_callback_config_t counted_callbacks = {counted_alloc, nullptr, counted_calloc, nullptr, counted_free,
                                                   nullptr};

// ---- keys --------------------------------------------------------------------------------------

// The bytes the façade reads for a bit count.
int facade_bytes(int bits) { return bits <= 0 ? 1 : (bits + 7) / 8; }

// A key as the application hands it over: the bits past key_bitsize in the
// last byte are whatever the input put there, and the library must ignore them.
struct RawKey {
    std::vector<uint8_t> bytes;
    int16_t bits = 0;
    zt::Key model() const { return zt::Key(bytes, bits); }
};

// Key bytes in a block of exactly the size the façade may read, so that a read
// past them is caught.
class Bytes {
  public:
    Bytes(const std::vector<uint8_t> &v, size_t n) : p_(new uint8_t[std::max<size_t>(n, 1)]())
    {
        std::copy_n(v.begin(), std::min(n, v.size()), p_.get());
    }
    explicit Bytes(const RawKey &k) : Bytes(k.bytes, static_cast<size_t>(facade_bytes(k.bits))) {}
    uint8_t *get() const { return p_.get(); }

  private:
    std::unique_ptr<uint8_t[]> p_;
};

// User data: distinct, stable, never null.
char tags[256];
void *tag(uint8_t b) { return &tags[b]; }
// What an out field holds before a call that must overwrite it.
char sentinel_object;
void *const sentinel = &sentinel_object;

// A walk entry's key text "hex/bits" as the model writes it (bits past the
// count cleared); "" when the bytes are not the count the bits need.
std::string canonical(const std::string &text)
{
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        return "";
    const int bits = std::atoi(text.c_str() + slash + 1);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < slash; i += 2)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    if (static_cast<int>(bytes.size()) != facade_bytes(bits))
        return "";
    return zt::Key(bytes, static_cast<int16_t>(bits)).text();
}

std::string rc_text(zolt_result_t rc) { return str(rc); }

// ---- operation configurations -------------------------------------------------------------------

// What a refusing pre callback answers; 1 would let the operation go on.
const int refusals[8] = {0, -1, -2, -3, -5, 2, 7, -100};
int refusal = 0;
template <class Context> int refuse(Context *) { return refusal; }

// An operation's configuration from one input byte: bit 0 the default path
// trace (into the sink), bit 1 (add, remove, update) a pre callback that
// refuses with the value bits 5-7 pick.  Returns whether it refuses.
template <class Config> bool configure(Config &config, void (*default_set)(Config *), uint8_t f)
{
    default_set(&config);
    config.path_trace.fp = sink;
    if (!(f & 1u))
        config.callbacks.path_trace_cb = nullptr;
    refusal = refusals[f >> 5];
    if constexpr (requires { config.callbacks.data_pre_cb; }) {
        if (f & 2u) {
            config.callbacks.data_pre_cb = refuse;
            return true;
        }
    }
    return false;
}

// ---- changes tried from inside a walk -------------------------------------------------------------

// A walk follows live links, so the façade refuses (ZOLT_EFAIL) to change the
// database being walked from the walk's own callbacks: the walk callback tries
// an add, update or remove on its first visits.
struct Meddling {
    zolt_db_t *mdb = nullptr;
    const RawKey *key = nullptr;
    int kind = 0;  // 0 add, 1 update, 2 remove
    int tries = 0; // calls made
    zolt_result_t wrong = ZOLT_EFAIL; // the first other result
    bool handed_data = false;         // a refused remove handed back user data
};
Meddling meddling;

int meddle(zolt_walk_data_callback_context_t *, zt::WalkLog *)
{
    if (meddling.tries >= 3)
        return ZOLT_TRUE;
    ++meddling.tries;
    const RawKey &k = *meddling.key;
    const Bytes b(k);
    zolt_result_t rc;
    count_operation();
    if (meddling.kind == 0) {
        zolt_db_add_args_t args = {meddling.mdb, b.get(), k.bits, tag(0), nullptr};
        rc = zolt_db_add(&args);
    } else if (meddling.kind == 1) {
        zolt_db_update_args_t args = {meddling.mdb, b.get(), k.bits, tag(1), nullptr};
        rc = zolt_db_update(&args);
    } else {
        zolt_db_remove_args_t args = {meddling.mdb, b.get(), k.bits, nullptr, nullptr};
        rc = zolt_db_remove(&args);
        meddling.handed_data = meddling.handed_data || args.r_data;
    }
    if (rc != ZOLT_EFAIL && meddling.wrong == ZOLT_EFAIL)
        meddling.wrong = rc;
    return ZOLT_TRUE;
}

// ---- one database and its model ----------------------------------------------------------------

struct Snapshot {
    std::string shape;
    zolt_memory_stats_t mem;
    bool operator==(const Snapshot &o) const
    {
        return shape == o.shape && mem.alloc_calls == o.mem.alloc_calls && mem.free_calls == o.mem.free_calls &&
               mem.allocated_bytes == o.mem.allocated_bytes && mem.freed_bytes == o.mem.freed_bytes &&
               mem.overhead_bytes == o.mem.overhead_bytes;
    }
};

enum Op : uint8_t {
    OP_ADD,
    OP_ADD2,
    OP_ADD_CONFIGURED,
    OP_REMOVE,
    OP_REMOVE_CONFIGURED,
    OP_UPDATE,
    OP_UPDATE_CONFIGURED,
    OP_LOOKUP,
    OP_LOOKUP_FULL,
    OP_LOOKUP_CONFIGURED,
    OP_WALK,
    OP_WALK_SUB,
    OP_PRINT,
    OP_INVALID,
    OP_FAIL_ALLOC,
    OP_DESTROY,
    OP_REMOVE_ALL,
    OP_COUNT
};

class Session {
  public:
    explicit Session(Input &in) : in_(in), model_(false) {}
    bool create();
    void run();
    void finish();

  private:
    // layout
    bool decode_layout();
    zolt_db_t *make_db();
    // operations
    void add(bool configured);
    void remove(bool configured);
    void update(bool configured);
    void lookup(bool any_length, bool configured);
    void walk();
    void walk_sub();
    void print();
    void invalid();
    void destroy_or_recreate();
    void remove_all();
    // invalid calls
    void invalid_operation(int kind, int defect);
    void invalid_walk(int defect);
    void invalid_print(int defect);
    void invalid_destroy(int defect);
    // helpers
    RawKey key(bool any_length);
    int16_t key_bits(bool any_length);
    void set_bits(RawKey &k, int16_t bits);
    void remember(const RawKey &k);
    zolt_result_t facade_remove(const RawKey &k, void **r_data, zolt_remove_config_t *config = nullptr);
    std::vector<std::string> walk_visits(zolt_key_t *key, zolt_walk_config_t *config, zolt_result_t *rc);
    void expect_entries(const std::vector<std::string> &visits, std::vector<std::string> expected, const char *what);
    Snapshot snapshot() const;
    void expect_unchanged(const Snapshot &before, const char *what) const;
    void check_state();
    void expect_memory_at_start(const char *what) const;
    std::string where() const { return "op " + str(op_index_) + " (" + op_name_ + "): "; }

    Input &in_;
    // the database as created
    bool lpm_ = false, node_stats_ = false, by_record_ = false, bad_name_ = false;
    std::vector<zolt_stride_t> strides_;
    int16_t create_bits_ = 0, create_bytes_ = 0;
    int16_t width_ = 0;
    zolt_db_t *mdb_ = nullptr;
    // what it should hold
    zt::Model model_;
    zolt_operation_stats_t ops_{};
    zolt_memory_stats_t start_{};
    // keys seen, for reuse and derivation
    std::vector<RawKey> pool_;
    size_t next_slot_ = 0;
    int op_index_ = 0;
    const char *op_name_ = "create";
};

// Flags byte: bit 0 LPM, bit 1 node statistics, bit 2 create through the
// record (else through the exact/LPM helper), bit 3 a create key size other
// than the layout's, bit 4 a raw layout (widths 0..16, any count) that may be
// refused, bit 5 no application name, bit 6 (not raw) up to 64 narrow strides
// of 1 to 3 bits, for deep tries.
bool Session::decode_layout()
{
    const uint8_t flags = in_.byte();
    lpm_ = flags & 1;
    node_stats_ = flags & 2;
    by_record_ = flags & 4;
    const bool odd_size = flags & 8;
    const bool raw = flags & 16;
    bad_name_ = raw && (flags & 32);
    model_ = zt::Model(lpm_);
    int sum = 0;
    bool layout_ok = true;
    if (raw) {
        const int n = in_.byte() % 130;
        for (int i = 0; i < n; ++i) {
            const int w = in_.byte() % 17;
            strides_.push_back(static_cast<zolt_stride_t>(w));
            sum += w;
            layout_ok = layout_ok && w >= 1 && w <= 14;
        }
        layout_ok = layout_ok && n >= 1 && sum <= 112;
    } else {
        const bool narrow = flags & 64;
        const int n = 1 + in_.byte() % (narrow ? 64 : 16);
        for (int i = 0; i < n; ++i) {
            const int w = std::min(1 + in_.byte() % (narrow ? 3 : 14), 112 - sum);
            if (w == 0)
                break;
            strides_.push_back(static_cast<zolt_stride_t>(w));
            sum += w;
        }
    }
    width_ = static_cast<int16_t>(sum);
    // The configuration takes any key size its strides cover; operations use
    // the layout's width whatever was given.
    create_bits_ = static_cast<int16_t>(sum);
    create_bytes_ = static_cast<int16_t>((sum + 7) / 8);
    if (odd_size) {
        create_bits_ = static_cast<int16_t>(raw ? in_.byte() % 128 : 1 + in_.byte() % 126);
        create_bytes_ = static_cast<int16_t>(raw ? in_.byte() % 16 : 1 + in_.byte() % 14);
    }
    if (!by_record_ && !lpm_)
        create_bits_ = static_cast<int16_t>(create_bytes_ * 8); // the exact-match helper takes bytes
    if (!by_record_ && lpm_)
        create_bytes_ = static_cast<int16_t>((create_bits_ + 7) / 8);
    const bool sizes_ok = create_bits_ >= 1 && create_bits_ <= 126 && create_bytes_ >= 1 && create_bytes_ <= 14;
    // Strides must cover the key's bits (the exact-match helper's whole bytes
    // too); wider strides are taken.
    const bool covered = create_bits_ <= sum;
    return layout_ok && sizes_ok && covered && !bad_name_;
}

zolt_db_t *Session::make_db()
{
    const char *name = bad_name_ ? nullptr : "fuzz";
    const auto n = static_cast<int16_t>(strides_.size());
    count_operation();
    if (by_record_) {
        zolt_db_create_args_t args = {lpm_,         name,    node_stats_, strides_.data(), n,
                                      create_bits_, create_bytes_, nullptr, nullptr, &counted_callbacks,
                                      nullptr};
        return zolt_db_create(&args);
    }
    return lpm_ ? zolt_db_create_lpm_match(name, node_stats_, strides_.data(), n, create_bits_, nullptr, nullptr,
                                           &counted_callbacks, nullptr)
                : zolt_db_create_exact_match(name, node_stats_, strides_.data(), n, create_bytes_, nullptr, nullptr,
                                             &counted_callbacks, nullptr);
}

bool Session::create()
{
    EXPECT(memory.live == 0, "accounted blocks live before any database: " + str(memory.live));
    const bool valid = decode_layout();
    mdb_ = make_db();
    if (!valid) {
        EXPECT(!mdb_, "a refused layout or size made a database");
        EXPECT(memory.live == 0, "a refused creation kept " + str(memory.live) + " accounted blocks");
        return false;
    }
    EXPECT(mdb_, "a valid layout was refused (" + str(static_cast<long long>(strides_.size())) + " strides, " +
                     str(width_) + " bits)");
    start_ = zt::mem(mdb_);
    return true;
}

// ---- keys from the input ------------------------------------------------------------------------

int16_t Session::key_bits(bool any_length)
{
    if (!lpm_ || !any_length)
        return width_;
    return static_cast<int16_t>(in_.byte() % (width_ + 1));
}

// New bit count; bytes kept where they exist, new ones from the input.
void Session::set_bits(RawKey &k, int16_t bits)
{
    const size_t old = k.bytes.size();
    k.bits = bits;
    k.bytes.resize(static_cast<size_t>(facade_bytes(bits)));
    for (size_t i = old; i < k.bytes.size(); ++i)
        k.bytes[i] = in_.byte();
}

void Session::remember(const RawKey &k)
{
    if (pool_.size() < 32) {
        pool_.push_back(k);
        return;
    }
    pool_[next_slot_++ % pool_.size()] = k;
}

// Selector byte: top two bits 0 a key seen before, 1 a key seen before with a
// new bit count, 2 a key seen before with one bit flipped (possibly a bit past
// its count, which must not matter), 3 a new key; low six bits pick the key.
// Keys that share prefixes and recur are what make the trie split and merge.
RawKey Session::key(bool any_length)
{
    const uint8_t how = in_.byte();
    RawKey k;
    if (pool_.empty() || how >> 6 == 3) {
        set_bits(k, key_bits(any_length));
    } else {
        k = pool_[(how & 63u) % pool_.size()];
        if (how >> 6 == 1) {
            set_bits(k, key_bits(any_length));
        } else if (how >> 6 == 2) {
            const size_t bit = in_.byte() % (k.bytes.size() * 8);
            k.bytes[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
        }
    }
    if ((!lpm_ || !any_length) && k.bits != width_)
        set_bits(k, width_);
    remember(k);
    return k;
}

// ---- checks ---------------------------------------------------------------------------------------

Snapshot Session::snapshot() const { return Snapshot{zt::shape(mdb_), zt::mem(mdb_)}; }

void Session::expect_unchanged(const Snapshot &before, const char *what) const
{
    const Snapshot after = snapshot();
    EXPECT(after.shape == before.shape, where() + what + " changed the trie:\n" + before.shape + "->\n" + after.shape);
    EXPECT(after == before, where() + what + " changed the accounted memory");
}

void Session::expect_memory_at_start(const char *what) const
{
    const zolt_memory_stats_t &m = zt::mem(mdb_);
    EXPECT(m.alloc_calls - m.free_calls == start_.alloc_calls - start_.free_calls &&
               m.allocated_bytes - m.freed_bytes == start_.allocated_bytes - start_.freed_bytes &&
               m.overhead_bytes == start_.overhead_bytes,
           where() + what + ": accounted memory not back at its start: blocks " +
               str(static_cast<long long>(m.alloc_calls - m.free_calls)) + " (start " +
               str(static_cast<long long>(start_.alloc_calls - start_.free_calls)) + "), bytes " +
               str(static_cast<long long>(m.allocated_bytes - m.freed_bytes)) + " (start " +
               str(static_cast<long long>(start_.allocated_bytes - start_.freed_bytes)) + ")");
}

// After every operation: the operation counters are what the results said,
// the trie holds what the model holds (its census, node counters and
// accounted blocks agree), and an empty database holds no root and no memory.
void Session::check_state()
{
    const zolt_operation_stats_t &got = mdb_->status->stats.op_stats;
#define ZOLT_FUZZ_COUNTER(f)                                                                                          \
    EXPECT(got.f == ops_.f, where() + "counter " #f " " + str(static_cast<long long>(got.f)) + ", expected " +          \
                                str(static_cast<long long>(ops_.f)))
    ZOLT_FUZZ_COUNTER(adds);
    ZOLT_FUZZ_COUNTER(failed_adds);
    ZOLT_FUZZ_COUNTER(updates);
    ZOLT_FUZZ_COUNTER(failed_updates);
    ZOLT_FUZZ_COUNTER(removes);
    ZOLT_FUZZ_COUNTER(failed_removes);
    ZOLT_FUZZ_COUNTER(lookups);
    ZOLT_FUZZ_COUNTER(failed_lookups);
#undef ZOLT_FUZZ_COUNTER
    const zolt_counter_t objects = mdb_->status->node_status.node_stats.base_stats.data_objects;
    EXPECT(objects == static_cast<zolt_counter_t>(model_.size()),
           where() + "data_objects " + str(static_cast<long long>(objects)) + ", model holds " +
               str(static_cast<long long>(model_.size())));
    EXPECT((mdb_->root_node == nullptr) == (model_.size() == 0),
           where() + (mdb_->root_node ? "an empty database keeps its root" : "a database with entries has no root"));
    const std::string faults = zt::audit(mdb_);
    EXPECT(faults.empty(), where() + "audit: " + faults);
    if (model_.size() == 0)
        expect_memory_at_start("empty database");
}

std::vector<std::string> Session::walk_visits(zolt_key_t *key, zolt_walk_config_t *config, zolt_result_t *rc)
{
    zolt_db_walk_args_t args = {mdb_, key, config};
    count_operation();
    *rc = zolt_db_walk(&args);
    return static_cast<zt::WalkLog *>(config->callbacks.data_cb_data)->visits;
}

// The entries among the visits are exactly `expected` (each once).
void Session::expect_entries(const std::vector<std::string> &visits, std::vector<std::string> expected,
                             const char *what)
{
    std::vector<std::string> got;
    for (const std::string &v : visits)
        if (v[0] != 'N') {
            const std::string c = canonical(v);
            EXPECT(!c.empty(), where() + what + " visited a key with the wrong byte count: " + v);
            got.push_back(c);
        }
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    if (got != expected) {
        std::string g, e;
        for (const std::string &s : got)
            g += " " + s;
        for (const std::string &s : expected)
            e += " " + s;
        disagree(where() + what + " visited" + g + "; model holds" + e);
    }
}

// ---- operations -----------------------------------------------------------------------------------

// A stored key is refused before any allocation or callback; a new one
// fails on a failed allocation, else on a refusing pre callback.
void Session::add(bool configured)
{
    const RawKey k = key(true);
    void *data = tag(in_.byte());
    zolt_add_config_t config;
    const bool refused = configured && configure(config, zolt_add_config_default_set, in_.byte());
    const zt::Key mk = k.model();
    const Bytes b(k);
    zolt_db_add_args_t args = {mdb_, b.get(), k.bits, data, configured ? &config : nullptr};
    count_operation();
    const zolt_result_t rc = zolt_db_add(&args);
    if (memory.failed) {
        EXPECT(rc == ZOLT_ENOMEM, where() + "add " + mk.text() + " with an allocation failed: " + rc_text(rc));
        ops_.failed_adds += 1;
        return;
    }
    const bool fresh = !model_.exact(mk);
    const zolt_result_t want = !fresh ? ZOLT_EEXISTS : refused ? refusal : ZOLT_SUCCESS;
    EXPECT(rc == want, where() + "add " + mk.text() + ": " + rc_text(rc) + ", expected " + rc_text(want));
    if (want == ZOLT_SUCCESS)
        model_.add(mk, data);
    (want == ZOLT_SUCCESS ? ops_.adds : ops_.failed_adds) += 1;
}

zolt_result_t Session::facade_remove(const RawKey &k, void **r_data, zolt_remove_config_t *config)
{
    const Bytes b(k);
    zolt_db_remove_args_t args = {mdb_, b.get(), k.bits, config, sentinel};
    count_operation();
    const zolt_result_t rc = zolt_db_remove(&args);
    *r_data = args.r_data;
    return rc;
}

void Session::remove(bool configured)
{
    const RawKey k = key(true);
    zolt_remove_config_t config;
    const bool refused = configured && configure(config, zolt_remove_config_default_set, in_.byte());
    const zt::Key mk = k.model();
    void *stored = model_.exact(mk);
    const zolt_result_t want = !stored ? ZOLT_ENOTFOUND : refused ? refusal : ZOLT_SUCCESS;
    void *r_data = nullptr;
    const zolt_result_t rc = facade_remove(k, &r_data, configured ? &config : nullptr);
    EXPECT(rc == want, where() + "remove " + mk.text() + ": " + rc_text(rc) + ", expected " + rc_text(want));
    EXPECT(r_data == (want == ZOLT_SUCCESS ? stored : nullptr),
           where() + "remove " + mk.text() + " returned other user data");
    if (want == ZOLT_SUCCESS)
        model_.remove(mk);
    (want == ZOLT_SUCCESS ? ops_.removes : ops_.failed_removes) += 1;
}

void Session::update(bool configured)
{
    const RawKey k = key(true);
    void *data = tag(in_.byte());
    zolt_update_config_t config;
    const bool refused = configured && configure(config, zolt_update_config_default_set, in_.byte());
    const zt::Key mk = k.model();
    const zolt_result_t want = !model_.exact(mk) ? ZOLT_ENOTFOUND : refused ? refusal : ZOLT_SUCCESS;
    const Bytes b(k);
    zolt_db_update_args_t args = {mdb_, b.get(), k.bits, data, configured ? &config : nullptr};
    count_operation();
    const zolt_result_t rc = zolt_db_update(&args);
    EXPECT(rc == want, where() + "update " + mk.text() + ": " + rc_text(rc) + ", expected " + rc_text(want));
    if (want == ZOLT_SUCCESS) { // in the model an update is a replacement
        model_.remove(mk);
        model_.add(mk, data);
    }
    (want == ZOLT_SUCCESS ? ops_.updates : ops_.failed_updates) += 1;
}

// Exact in an exact-match database, longest prefix in an LPM one; any length
// in LPM, or the full width (the usual address lookup).
void Session::lookup(bool any_length, bool configured)
{
    const RawKey k = key(any_length);
    zolt_lookup_config_t config;
    if (configured)
        configure(config, zolt_lookup_config_default_set, in_.byte());
    const zt::Key mk = k.model();
    void *expected = model_.lookup(mk, !lpm_);
    const zolt_result_t want = model_.size() == 0 ? ZOLT_EFAIL : expected ? ZOLT_SUCCESS : ZOLT_ENOTFOUND;
    const Snapshot before = snapshot();
    const Bytes b(k);
    zolt_db_lookup_args_t args = {mdb_, b.get(), k.bits, sentinel, configured ? &config : nullptr};
    count_operation();
    const zolt_result_t rc = zolt_db_lookup(&args);
    EXPECT(rc == want, where() + "lookup " + mk.text() + ": " + rc_text(rc) + ", expected " + rc_text(want));
    EXPECT(args.r_data == expected, where() + "lookup " + mk.text() + " returned other user data");
    if (rc == ZOLT_SUCCESS)
        ops_.lookups += 1;
    else if (rc == ZOLT_ENOTFOUND)
        ops_.failed_lookups += 1;
    expect_unchanged(before, "lookup");
}

// Byte: 0-2 (mod 4) the change its callback tries (add, update, remove; the
// key follows), 3 none.
void Session::walk()
{
    const int kind = in_.byte() % 4;
    const RawKey k = kind < 3 ? key(true) : RawKey{};
    meddling = Meddling{mdb_, &k, kind};
    const Snapshot before = snapshot();
    zt::WalkLog log;
    if (kind < 3)
        log.on_visit = meddle;
    zolt_walk_config_t config = zt::walk_config(&log);
    zolt_result_t rc = 0;
    const std::vector<std::string> visits = walk_visits(nullptr, &config, &rc);
    EXPECT(rc == ZOLT_SUCCESS, where() + "walk: " + rc_text(rc));
    EXPECT(meddling.wrong == ZOLT_EFAIL, where() + "a change from inside the walk answered " + rc_text(meddling.wrong));
    EXPECT(!meddling.handed_data, where() + "a remove refused inside the walk handed back user data");
    zolt_counter_t &refused = kind == 0 ? ops_.failed_adds : kind == 1 ? ops_.failed_updates : ops_.failed_removes;
    refused += static_cast<zolt_counter_t>(meddling.tries);
    std::vector<std::string> expected;
    for (const auto &entry : model_.entries())
        expected.push_back(entry.first.text());
    expect_entries(visits, expected, "walk");
    const auto nodes = std::count_if(visits.begin(), visits.end(), [](const std::string &v) { return v[0] == 'N'; });
    const zolt_counter_t counted = mdb_->status->node_status.node_stats.base_stats.nodes;
    EXPECT(static_cast<zolt_counter_t>(nodes) == counted,
           where() + "walk visited " + str(nodes) + " nodes, counter " + str(static_cast<long long>(counted)));
    expect_unchanged(before, "walk");
}

// Everything stored under a stored prefix (the prefix included); an absent
// prefix is ENOTFOUND; an exact-match database has no sub-tries.
void Session::walk_sub()
{
    const RawKey k = key(true);
    const zt::Key mk = k.model();
    const Bytes b(k);
    zolt_key_t key = {b.get(), k.bits, static_cast<int16_t>(facade_bytes(k.bits)), 0};
    const Snapshot before = snapshot();
    zt::WalkLog log;
    zolt_walk_config_t config = zt::walk_config(&log);
    zolt_result_t rc = 0;
    const std::vector<std::string> visits = walk_visits(&key, &config, &rc);
    std::vector<std::string> expected;
    zolt_result_t want = ZOLT_FALSE;
    if (lpm_) {
        want = model_.exact(mk) ? ZOLT_SUCCESS : ZOLT_ENOTFOUND;
        if (want == ZOLT_SUCCESS)
            for (const auto &entry : model_.entries())
                if (mk.prefix_of(entry.first))
                    expected.push_back(entry.first.text());
    }
    EXPECT(rc == want, where() + "walk under " + mk.text() + ": " + rc_text(rc) + ", expected " + rc_text(want));
    expect_entries(visits, expected, "walk under a prefix");
    if (want != ZOLT_SUCCESS)
        EXPECT(visits.empty(), where() + "a refused walk called its callback");
    expect_unchanged(before, "sub-trie walk");
}

// Options byte: bit 0 full dump, bit 1 leaf entries only, bits 2-3 string
// type, bits 4-5 indent, bit 6 a written-count field, bit 7 the caller's
// buffer (whose size comes next) instead of the renderer's own.
void Session::print()
{
    const uint8_t f = in_.byte();
    char buffer[600];
    zolt_string_buffer_config_t sb = {buffer, 0, static_cast<uint32_t>(64 + 2 * in_.byte())};
    const zolt_string_buffer_config_t sb_before = sb;
    uint32_t written = 0;
    zolt_db_to_string_args_t args{};
    args.mdb = mdb_;
    args.fp = sink;
    args.full_dump = f & 1u;
    args.leaf_only = (f >> 1) & 1u;
    args.string_args.type = (f >> 2) & 3u;
    args.string_args.fill_char = ' ';
    args.string_args.indent = (f >> 4) & 3u;
    args.string_args.written = (f & 64u) ? &written : nullptr;
    args.string_buffer_config = (f & 128u) ? &sb : nullptr;
    const Snapshot before = snapshot();
    count_operation();
    const zolt_result_t rc = zolt_db_to_string(&args);
    EXPECT(rc == ZOLT_SUCCESS, where() + "print (options " + str(f) + "): " + rc_text(rc));
    EXPECT(sb.string_buffer == sb_before.string_buffer && sb.used == sb_before.used && sb.size == sb_before.size,
           where() + "print advanced the caller's buffer configuration");
    expect_unchanged(before, "print");
}

// Empty: destroyed (all accounted blocks given back) and made again, possibly
// with an allocation failed on the way; not empty: the destroy is refused.
void Session::destroy_or_recreate()
{
    const uint8_t how = in_.byte();
    if (model_.size() != 0) {
        invalid_destroy(3);
        return;
    }
    expect_memory_at_start("before destroy");
    zolt_result_t rc;
    count_operation();
    if (how & 1) {
        zolt_db_destroy_args_t args = {mdb_};
        rc = zolt_db_destroy(&args);
    } else {
        rc = lpm_ ? zolt_db_destroy_lpm_match(mdb_) : zolt_db_destroy_exact_match(mdb_);
    }
    EXPECT(rc == ZOLT_SUCCESS, where() + "destroy of an empty database: " + rc_text(rc));
    mdb_ = nullptr;
    EXPECT(memory.live == 0, where() + "destroyed database kept " + str(memory.live) + " accounted blocks");
    mdb_ = make_db();
    if (memory.failed) {
        EXPECT(!mdb_, where() + "creation with an allocation failed made a database");
        EXPECT(memory.live == 0, where() + "failed creation kept " + str(memory.live) + " accounted blocks");
        memory.disarm();
        mdb_ = make_db();
    }
    EXPECT(mdb_, where() + "creation again failed");
    ops_ = zolt_operation_stats_t{};
    start_ = zt::mem(mdb_);
}

void Session::remove_all()
{
    const uint8_t order = in_.byte();
    std::vector<zt::Key> keys;
    for (const auto &entry : model_.entries())
        keys.push_back(entry.first);
    if (order & 1)
        std::reverse(keys.begin(), keys.end());
    if (!keys.empty())
        std::rotate(keys.begin(), keys.begin() + (order >> 1) % keys.size(), keys.end());
    for (const zt::Key &mk : keys) {
        void *expected = nullptr;
        model_.remove(mk, &expected);
        RawKey k;
        k.bytes = mk.bytes;
        k.bits = mk.bits;
        void *r_data = nullptr;
        const zolt_result_t rc = facade_remove(k, &r_data);
        EXPECT(rc == ZOLT_SUCCESS && r_data == expected,
               where() + "removing everything: " + mk.text() + ": " + rc_text(rc));
        ops_.removes += 1;
        check_state(); // every step of the emptying must leave a sound trie
    }
    EXPECT(!mdb_->root_node, where() + "the emptied database keeps its root");
    expect_memory_at_start("emptied database");
}

// ---- invalid calls ------------------------------------------------------------------------------

// Selector: kind (add, update, remove, lookup, walk, print, destroy), then the
// defect.  A refused call returns ZOLT_FALSE (EFAIL for print and destroy,
// which return no validator's verdict), changes nothing, and counts only a
// refused add, in a database it can name.
void Session::invalid()
{
    const uint8_t s = in_.byte();
    const int kind = s % 7;
    const int defect = s / 7;
    const Snapshot before = snapshot();
    if (kind < 4)
        invalid_operation(kind, defect % 6);
    else if (kind == 4)
        invalid_walk(defect % 8);
    else if (kind == 5)
        invalid_print(defect % 6);
    else
        invalid_destroy(defect % 4);
    expect_unchanged(before, "a refused call");
}

void Session::invalid_operation(int kind, int defect)
{
    static const char *const names[] = {"add", "update", "remove", "lookup"};
    RawKey k = key(true);
    zolt_db_t *mdb = mdb_;
    void *data = tag(in_.byte());
    bool null_key = false, null_args = false;
    switch (defect) {
    case 0: { // longer than the key width; in exact match any length but the width
        const uint8_t n = in_.byte();
        if (!lpm_ && (n & 1))
            k.bits = static_cast<int16_t>((n >> 1) % width_);
        else
            k.bits = n == 255 ? INT16_MAX : static_cast<int16_t>(width_ + 1 + n);
        k.bytes.resize(static_cast<size_t>(facade_bytes(k.bits)));
        break;
    }
    case 1: // negative
        k.bits = static_cast<int16_t>(-1 - 128 * (in_.byte() & 0x7f));
        k.bytes.resize(1);
        break;
    case 2:
        null_key = true;
        break;
    case 3:
        mdb = nullptr;
        break;
    case 4:
        null_args = true;
        break;
    default: // no user data; remove and lookup take none, so their key is too long instead
        if (kind < 2)
            data = nullptr;
        else {
            k.bits = static_cast<int16_t>(width_ + 1 + in_.byte() % 8);
            k.bytes.resize(static_cast<size_t>(facade_bytes(k.bits)));
        }
        break;
    }
    const Bytes b(k);
    const uint8_t *bytes = null_key ? nullptr : b.get();
    zolt_result_t rc = 0;
    void *r_data = nullptr;
    count_operation();
    switch (kind) {
    case 0: {
        zolt_db_add_args_t args = {mdb, bytes, k.bits, data, nullptr};
        rc = zolt_db_add(null_args ? nullptr : &args);
        if (!null_args && mdb) // a database that can be named counts the refusal
            ops_.failed_adds += 1;
        break;
    }
    case 1: {
        zolt_db_update_args_t args = {mdb, bytes, k.bits, data, nullptr};
        rc = zolt_db_update(null_args ? nullptr : &args);
        break;
    }
    case 2: {
        zolt_db_remove_args_t args = {mdb, bytes, k.bits, nullptr, sentinel};
        rc = zolt_db_remove(null_args ? nullptr : &args);
        r_data = args.r_data;
        break;
    }
    default: {
        zolt_db_lookup_args_t args = {mdb, bytes, k.bits, sentinel, nullptr};
        rc = zolt_db_lookup(null_args ? nullptr : &args);
        r_data = args.r_data;
        break;
    }
    }
    const std::string what = std::string(names[kind]) + " with defect " + str(defect) + " (" + str(k.bits) + " bits)";
    EXPECT(rc == ZOLT_FALSE, where() + what + ": " + rc_text(rc));
    if (kind >= 2 && !null_args)
        EXPECT(r_data == nullptr, where() + what + " left its out field set");
}

void Session::invalid_walk(int defect)
{
    zt::WalkLog log;
    zolt_walk_config_t config = zt::walk_config(&log);
    RawKey k = key(true);
    std::vector<uint8_t> bytes = k.bytes;
    zolt_key_t key = {nullptr, k.bits, static_cast<int16_t>(facade_bytes(k.bits)), 0};
    zolt_db_walk_args_t args = {mdb_, &key, &config};
    zolt_db_walk_args_t *argp = &args;
    switch (defect) {
    case 0:
        argp = nullptr;
        break;
    case 1:
        args.mdb = nullptr;
        args.key = nullptr;
        break;
    case 2:
        args.config = nullptr;
        args.key = nullptr;
        break;
    case 3:
        config.callbacks.data_cb = nullptr;
        config.callbacks.path_trace_cb = nullptr;
        args.key = nullptr;
        break;
    case 4: // byte count other than the bits need
    case 7: {
        if (!lpm_ && defect == 7)
            break; // a valid key: an exact-match database has no sub-tries
        const int shift = 1 + in_.byte() % 4;
        key.key_bytesize = static_cast<int16_t>(in_.byte() & 1 ? key.key_bytesize + shift : key.key_bytesize - shift);
        break;
    }
    case 5:
        break; // no bytes
    default: // bits beyond the width, or negative
        key.key_bitsize = static_cast<int16_t>(in_.byte() & 1 ? -1 : width_ + 1 + in_.byte() % 16);
        key.key_bytesize = static_cast<int16_t>(facade_bytes(key.key_bitsize));
        break;
    }
    const Bytes b(bytes, static_cast<size_t>(std::max<int>(key.key_bytesize, 1)));
    if (defect != 5)
        key.key = b.get();
    count_operation();
    const zolt_result_t rc = zolt_db_walk(argp);
    const std::string what = "walk with defect " + str(defect);
    EXPECT(rc == ZOLT_FALSE, where() + what + ": " + rc_text(rc));
    EXPECT(log.visits.empty(), where() + what + " called its callback");
}

void Session::invalid_print(int defect)
{
    char buffer[64];
    zolt_string_buffer_config_t sb = {buffer, 0, sizeof buffer};
    zolt_db_to_string_args_t args{};
    args.mdb = mdb_;
    args.fp = sink;
    args.full_dump = in_.byte() & 1u;
    args.string_args.type = ZOLT_STRING_TYPE_BRIEF;
    zolt_db_to_string_args_t *argp = &args;
    switch (defect) {
    case 0:
        argp = nullptr;
        break;
    case 1:
        args.fp = nullptr;
        break;
    case 2:
        args.mdb = nullptr;
        break;
    case 3:
        args.string_args.type = 4 + in_.byte();
        break;
    case 4: { // a buffer configuration that cannot be used
        const uint8_t how = in_.byte() % 3;
        if (how == 0)
            sb.string_buffer = nullptr;
        else if (how == 1)
            sb.size = in_.byte() % 3;
        else
            sb.used = sb.size + 1 + in_.byte();
        args.string_buffer_config = &sb;
        break;
    }
    default: // a full buffer: no room for any text
        sb.used = sb.size;
        args.string_buffer_config = &sb;
        break;
    }
    const zolt_string_buffer_config_t sb_before = sb;
    count_operation();
    const zolt_result_t rc = zolt_db_to_string(argp);
    const std::string what = "print with defect " + str(defect) + (args.full_dump ? " (full dump)" : "");
    // A full dump answers with its walk, which refuses a trace configuration
    // it cannot use before visiting anything, an empty trie too; a full
    // buffer is still a usable one (the walk prints nothing and succeeds).
    if (defect <= 1 || !args.full_dump)
        EXPECT(rc == ZOLT_EFAIL, where() + what + ": " + rc_text(rc));
    else if (defect == 5)
        EXPECT(rc == ZOLT_SUCCESS, where() + what + ": " + rc_text(rc));
    else
        EXPECT(rc != ZOLT_SUCCESS, where() + what + ": " + rc_text(rc));
    EXPECT(sb.string_buffer == sb_before.string_buffer && sb.used == sb_before.used && sb.size == sb_before.size,
           where() + what + " changed the caller's buffer configuration");
}

void Session::invalid_destroy(int defect)
{
    if (defect == 3 && model_.size() == 0)
        defect = 0;
    zolt_result_t rc;
    count_operation();
    if (defect == 0) {
        rc = zolt_db_destroy(nullptr);
    } else if (defect == 1) {
        zolt_db_destroy_args_t args = {nullptr};
        rc = zolt_db_destroy(&args);
    } else if (defect == 2) {
        rc = lpm_ ? zolt_db_destroy_lpm_match(nullptr) : zolt_db_destroy_exact_match(nullptr);
    } else {
        zolt_db_destroy_args_t args = {mdb_};
        rc = zolt_db_destroy(&args);
    }
    EXPECT(rc == ZOLT_EFAIL, where() + "destroy with defect " + str(defect) + ": " + rc_text(rc));
}

// ---- the run ----------------------------------------------------------------------------------------

void Session::run()
{
    static const char *const names[OP_COUNT] = {
        "add",    "add",  "configured add", "remove", "configured remove", "update", "configured update", "lookup",
        "full-width lookup", "configured lookup", "walk", "walk under a prefix", "print", "refused call",
        "failing allocation", "destroy", "remove all"};
    while (!in_.empty() && op_index_ < 4096) {
        const uint8_t op = in_.byte() % OP_COUNT;
        ++op_index_;
        op_name_ = names[op];
        switch (op) {
        case OP_ADD:
        case OP_ADD2:
        case OP_ADD_CONFIGURED:
            add(op == OP_ADD_CONFIGURED);
            break;
        case OP_REMOVE:
        case OP_REMOVE_CONFIGURED:
            remove(op == OP_REMOVE_CONFIGURED);
            break;
        case OP_UPDATE:
        case OP_UPDATE_CONFIGURED:
            update(op == OP_UPDATE_CONFIGURED);
            break;
        case OP_LOOKUP:
        case OP_LOOKUP_FULL:
        case OP_LOOKUP_CONFIGURED:
            lookup(op != OP_LOOKUP_FULL, op == OP_LOOKUP_CONFIGURED);
            break;
        case OP_WALK:
            walk();
            break;
        case OP_WALK_SUB:
            walk_sub();
            break;
        case OP_PRINT:
            print();
            break;
        case OP_INVALID:
            invalid();
            break;
        case OP_FAIL_ALLOC:
            memory.fail_in = 1 + in_.byte() % 24; // armed for the next operation
            continue;
        case OP_DESTROY:
            destroy_or_recreate();
            break;
        default:
            remove_all();
            break;
        }
        memory.disarm();
        check_state();
    }
    memory.disarm();
}

// Whatever is left is removed, the memory must be back where it started, and
// the destroyed database must have given back every accounted block.
void Session::finish()
{
    op_name_ = "finish";
    remove_all();
    count_operation();
    const zolt_result_t rc = lpm_ ? zolt_db_destroy_lpm_match(mdb_) : zolt_db_destroy_exact_match(mdb_);
    EXPECT(rc == ZOLT_SUCCESS, where() + "destroy of the emptied database: " + rc_text(rc));
    mdb_ = nullptr;
    EXPECT(memory.live == 0, where() + "destroyed database kept " + str(memory.live) + " accounted blocks");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zolt_mod_log_init(0); // the quiet default: only critical lines
    zolt_memory_callback_default_set(&memory.defaults);
    sink = fopen("/dev/null", "w");
    if (!sink)
        disagree("cannot open /dev/null");
    atexit(print_operations);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    Session session(in);
    if (!session.create())
        return 0;
    session.run();
    session.finish();
    return 0;
}
