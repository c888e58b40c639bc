// The program's entry: command line, output stream, run banner, and the suites.
#include "zolt_test_int.h"

#include <argp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

int zolt_test_exact_match(FILE *fp, int data16);
int zolt_test_lpm_match(FILE *fp, int data16);

namespace {

FILE *g_report; // where the report goes; flushed before a failing check aborts

constexpr int OPT_DATA16 = 0x100;

const argp_option options[] = {
    {"verbose", 'v', nullptr, 0, "Verbose Output", 0},
    {"ofile", 'o', "FILE", 0, "Dump test results to a file", 0},
    {"randseed", 'r', "SEED", 0, "Random Seed to run the test", 0},
    {"data16", OPT_DATA16, nullptr, 0, "Also run the 16-bit data sets (exact match and LPM)", 0},
    {}};

// A seed is a whole 64-bit number in C notation (decimal, 0x..., 0...).
// Anything else is refused rather than read as 0, which would silently
// mean "seed from the clock".
bool parse_seed(const char *text, uint64_t *seed)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    *seed = v;
    return true;
}

error_t parse_opt(int key, char *arg, argp_state *state)
{
    auto *args = static_cast<zolt_test_run_args_t *>(state->input);
    switch (key) {
    case 'v':
        args->verbose = 1;
        return 0;
    case 'o':
        args->ofile = arg;
        return 0;
    case 'r':
        if (!parse_seed(arg, &args->seed))
            argp_error(state, "invalid seed '%s': expected a 64-bit number (decimal, 0x hexadecimal or 0 octal)",
                       arg);
        return 0;
    case OPT_DATA16:
        args->data16 = 1;
        return 0;
    case ARGP_KEY_NO_ARGS:
        return 0;
    default:
        return ARGP_ERR_UNKNOWN;
    }
}

const argp parser = {options, parse_opt, "zolt [-v|--verbose] [-r|--randseed <seed>] [-o|--ofile <filename>]",
                     "Zolt Test Program", nullptr, nullptr, nullptr};

const char rule[] = "==========================================================\n";

void print_banner(const zolt_test_run_args_t *args)
{
    FILE *fp = args->fp;
    fputs(rule, fp);
    fputs("ZOLT TEST USER ARGS\n", fp);
    fputs(rule, fp);
    fprintf(fp, "VERBOSE  - %s\n", args->verbose ? "yes" : "no");
    fprintf(fp, "FILENAME - %s\n", args->ofile ? args->ofile : "stdout");
    fprintf(fp, "RANDSEED - 0x%llx\n", static_cast<unsigned long long>(args->seed));
    fputs(rule, fp);
}

// The verdict: one line, the last the run writes on standard error, however
// long the report is and wherever it goes.  A failed check stops the program
// with abort(), so that line is written from the SIGABRT handler, from text
// made ready beforehand (a handler may only write()): the check that failed
// when it went through ZOLT_TEST_ASSERT, else the assertion printed above it
// (one inside the library).
uint64_t g_seed;
char g_verdict[640];
size_t g_verdict_len;

void set_verdict(const char *what)
{
    const int n = snprintf(g_verdict, sizeof g_verdict, "zolt: %s, seed 0x%llx\n", what,
                           static_cast<unsigned long long>(g_seed));
    g_verdict_len = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof g_verdict - 1);
    if (g_verdict_len > 0)
        g_verdict[g_verdict_len - 1] = '\n'; // a cut line still ends
}

extern "C" void verdict_on_abort(int)
{
    ssize_t ignored = write(STDERR_FILENO, g_verdict, g_verdict_len);
    (void)ignored;
    // Returning lets abort() go on to end the process with SIGABRT.
}

void print_verdict(const char *what)
{
    set_verdict(what);
    fflush(stdout);
    fputs(g_verdict, stderr);
}

} // namespace

void zolt_test_check_failed(const char *check, const char *file, int line)
{
    const char *base = strrchr(file, '/');
    char what[512];
    snprintf(what, sizeof what, "check failed: %s (%s:%d)", check, base ? base + 1 : file, line);
    set_verdict(what);
}

void zolt_test_flush_output(void)
{
    if (g_report)
        fflush(g_report);
    fflush(stdout);
}

int main(int argc, char **argv)
{
    zolt_test_run_args_t args = {};
    if (argp_parse(&parser, argc, argv, 0, nullptr, &args) != 0) {
        fprintf(stderr, "Failed to parse test arguments\n");
        return -1;
    }

    if (args.ofile) {
        args.fp = fopen(args.ofile, "w+");
        if (!args.fp) {
            fprintf(stderr, "zolt: cannot open output file '%s': %s\n", args.ofile, strerror(errno));
            return EXIT_FAILURE;
        }
    } else {
        args.fp = stdout;
    }
    g_report = args.fp;
    // A failing check or a broken library stops the process with abort():
    // whatever sits in a stream buffer then is lost, and with it the batch
    // that failed.  Line buffering keeps the report and the log complete up
    // to the last line written.
    setvbuf(args.fp, nullptr, _IOLBF, 0);
    if (args.fp != stdout)
        setvbuf(stdout, nullptr, _IOLBF, 0);
    if (args.seed == 0)
        args.seed = static_cast<uint64_t>(time(nullptr));
    srand(static_cast<unsigned>(args.seed));
    g_seed = args.seed;
    set_verdict("check failed: the assertion above");
    signal(SIGABRT, verdict_on_abort);

    zolt_mod_log_init(static_cast<uint8_t>(args.verbose));
    if (args.verbose != 1)
        zolt_mod_log_level_setall(ZOLT_MOD_TEST, ZOLT_LOG_ALL);

    print_banner(&args);

    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ZOLT TESTS - START\n");
    // A suite that could not set itself up ends with its ERRORS line; the
    // run goes on with the next one.
    const char *failed = nullptr;
    if (zolt_test_exact_match(args.fp, args.data16) != ZOLT_TRUE)
        failed = "check failed: exact-match suite set-up (see its ERRORS line)";
    if (zolt_test_lpm_match(args.fp, args.data16) != ZOLT_TRUE && !failed)
        failed = "check failed: LPM suite set-up (see its ERRORS line)";
    ZOLT_TEST_LOG(ZOLT_LOG_DEBUG, "ZOLT TESTS - END\n");
    fputs(rule, args.fp);

    g_report = nullptr;
    if (args.fp != stdout && fclose(args.fp) != 0) {
        fprintf(stderr, "zolt: cannot write output file '%s': %s\n", args.ofile, strerror(errno));
        failed = failed ? failed : "the report was not written";
    }
    if (fflush(stdout) != 0)
        failed = failed ? failed : "the report was not written";
    print_verdict(failed ? failed : "all checks passed");
    return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
