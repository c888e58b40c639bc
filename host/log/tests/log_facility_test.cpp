/*
 * Sends log lines to a temporary file and checks the text that arrives: line format, filtering by
 * level, the default level, and the abort on a wrong format size. The stream and the minimum level
 * are shared globals, so tests that change them put them back.
 */
#include "log_facility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Captures the lines written while it lives.
class Capture {
public:
    Capture() : f_(tmpfile()) { log_facility_set_stream(f_); }
    ~Capture()
    {
        // Detached before the file is closed, so that a later log line falls back to stderr and
        // not to a closed stream.
        log_facility_set_stream(nullptr);
        fclose(f_);
    }
    std::string text()
    {
        fflush(f_);
        rewind(f_);
        std::string s;
        for (int c; (c = fgetc(f_)) != EOF;)
            s += static_cast<char>(c);
        return s;
    }

private:
    FILE *f_;
};

TEST(LogFacility, LineCarriesDateStampBaseNameAndLine)
{
    Capture cap;
    // The macro must stay on the very next line for this number to match.
    int line = __LINE__ + 1;
    LOG_FACILITY_LOG(LOG_LEVEL_WARN, "WARN retrying... select failed: %s\n", "Interrupted");
    EXPECT_THAT(cap.text(),
                testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z "
                                      "log_facility_test\\.cpp:" +
                                      std::to_string(line) + " WARN retrying\\.\\.\\. select failed: Interrupted\n"));
}

TEST(LogFacility, LevelsAboveTheMinimumAreNotProducedNorEvaluated)
{
    struct Case {
        int min_level;
        int level;
        bool produced;
    };
    const Case cases[] = {
        {LOG_LEVEL_WARN, LOG_LEVEL_CRIT, true},  {LOG_LEVEL_WARN, LOG_LEVEL_WARN, true},
        {LOG_LEVEL_WARN, LOG_LEVEL_INFO, false}, {LOG_LEVEL_CRIT, LOG_LEVEL_CRIT, true},
        {LOG_LEVEL_CRIT, LOG_LEVEL_ERR, false},  {-1, LOG_LEVEL_CRIT, false},
        {LOG_LEVEL_DEBUG, LOG_LEVEL_DEBUG, true},
    };
    const int saved = _min_log_level;
    for (const Case &c : cases) {
        Capture cap;
        _min_log_level = c.min_level;
        int evaluated = 0;
        // The increment shows whether the macro evaluated its arguments; a filtered line must
        // leave the counter at 0.
        LOG_FACILITY_LOG(c.level, "X %d\n", ++evaluated);
        EXPECT_EQ(c.produced ? 1 : 0, evaluated) << "min " << c.min_level << " level " << c.level;
        EXPECT_EQ(c.produced, cap.text().find(" X 1\n") != std::string::npos)
            << "min " << c.min_level << " level " << c.level;
    }
    _min_log_level = saved;
}

TEST(LogFacility, DefaultMinimumIsWarn) { EXPECT_EQ(LOG_LEVEL_WARN, _min_log_level); }

TEST(LogFacilityDeathTest, FormatSizeMustIncludeTheTerminator)
{
    // The format has 3 characters, so the correct size is 4 and passing 3 trips the assert.
    EXPECT_DEATH(_log_log(LOG_LEVEL_CRIT, "%s\n", 3, "x"), "fmt_size == \\(int\\)strlen\\(fmt\\) \\+ 1");
}

} // namespace
