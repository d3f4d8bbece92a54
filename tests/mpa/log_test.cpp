// Log lines in the simulator's log, and MPAError.

#include "MpaFixture.h"

#include <thread>

using namespace MPA;

namespace {

class LogTest : public MpaTest
{
};

TEST_F(LogTest, EveryLevelHasItsFormat)
{
    // The lowest level, so that each of the six messages passes the filter.
    glob.logLvl = logDEBUG;
    glob.logTag = "Corvanta/mac";
    host.AdvanceTime(3725.5);  // network time 1 h 2 min 5.5 s
    int line = 0;
    for (logLevelTy lvl : {logDEBUG, logINFO, logWARN, logERR, logFATAL, logMSG}) {
        // Takes the number of the line that follows, so the LOG_MSG call must stay directly below
        // this statement.
        line = __LINE__ + 1;
        LOG_MSG(lvl, "level %d of %s", static_cast<int>(lvl), "six");
    }
    // TestBody is the function into which GoogleTest puts the body of a TEST_F, so it is the name
    // the macro records.
    const std::string where = " log_test.cpp:" + std::to_string(line) + "/TestBody: ";
    const std::string time = MPA::GetMiscNetwTimeStr();
    ASSERT_EQ(time, "1:02:05.500");
    // Level names are padded to five characters, as in "INFO ", to keep the columns aligned. A
    // logMSG line carries neither level name nor source location.
    EXPECT_EQ(host.LogLines(), (std::vector<std::string>{
                                   time + " Corvanta/mac/MPA DEBUG" + where + "level 0 of six",
                                   time + " Corvanta/mac/MPA INFO " + where + "level 1 of six",
                                   time + " Corvanta/mac/MPA WARN " + where + "level 2 of six",
                                   time + " Corvanta/mac/MPA ERROR" + where + "level 3 of six",
                                   time + " Corvanta/mac/MPA FATAL" + where + "level 4 of six",
                                   time + " Corvanta/mac/MPA: level 5 of six",
                               }));
}

TEST_F(LogTest, LevelsBelowTheSettingAreNotWrittenNorFormatted)
{
    int formatted = 0;
    // Counts how often the argument is evaluated: filtered messages must skip their arguments too,
    // so only WARN and MSG raise the count, to 2.
    auto count = [&] { return ++formatted; };
    glob.logLvl = logWARN;
    LOG_MSG(logDEBUG, "%d", count());
    LOG_MSG(logINFO, "%d", count());
    LOG_MSG(logWARN, "%d", count());
    LOG_MSG(logMSG, "%d", count());
    EXPECT_EQ(formatted, 2);
    EXPECT_EQ(host.LogLines().size(), 2u);
}

TEST_F(LogTest, ALongLineIsCutToTheBufferAndEndsInALineFeed)
{
    const std::string text(5000, 'x');
    LOG_MSG(logINFO, "%s", text.c_str());
    LOG_MSG(logINFO, "ends in its own line feed\n");
    const auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    // Of 2048 bytes one goes to the terminating zero and one to the line feed, which leaves 2046
    // characters of text.
    EXPECT_EQ(lines[0].size(), LOG_LINE_BUF - 2);  // 2047 characters, the last one the line feed
    EXPECT_EQ(lines[0].back(), 'x');
    // The expected text is 25 characters long; its line feed ends the log line and is not part of
    // what LogLines returns.
    EXPECT_EQ(lines[1].substr(lines[1].size() - 25), "ends in its own line feed");
}

TEST_F(LogTest, AnotherThreadLogsWithTheMainThreadsLastNetworkTime)
{
    host.AdvanceTime(61.0);
    const std::string time = GetMiscNetwTimeStr();  // read on the main thread
    // The clock moves on without being read again, so the thread must log 0:01:01.000 and not
    // 0:01:11.000.
    host.AdvanceTime(10.0);
    // Joined at once, so the line is complete before the log is read.
    std::thread([] { LOG_MSG(logINFO, "from the feed's thread"); }).join();
    const auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, time.size() + 1), time + " ");
    EXPECT_EQ(time, "0:01:01.000");
    EXPECT_TRUE(host.Errors().empty()) << host.Errors().front();
}

TEST_F(LogTest, AnErrorIsItsFatalLogLineWrittenAtOnce)
{
    try {
        THROW_ERROR("Found no %s", "model");
    } catch (const MPAError &e) {
        const auto lines = host.LogLines();
        ASSERT_EQ(lines.size(), 1u);
        // The exception's text keeps the line feed that LogLines strips.
        EXPECT_EQ(std::string(e.what()), lines[0] + "\n");
        EXPECT_NE(lines[0].find(" TEST/MPA FATAL log_test.cpp:"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("/TestBody: Found no model"), std::string::npos) << lines[0];
        // Cuts off any directory; without a slash, rfind gives npos, and npos + 1 wraps to 0,
        // which keeps the whole name.
        EXPECT_EQ(e.fileName.substr(e.fileName.rfind('/') + 1), "log_test.cpp");
        EXPECT_EQ(e.funcName, "TestBody");
        EXPECT_GT(e.ln, 0);
    }
    // an assertion names its condition; at level MSG nothing reaches the log
    glob.logLvl = logMSG;
    // Removes the fatal line from the first half, so that the final check sees only what the
    // assertion wrote.
    host.ClearLog();
    const int answer = 41;
    try {
        LOG_ASSERT(answer == 42);
        // Reached only if the assertion did not throw.
        FAIL() << "no exception";
    } catch (const std::logic_error &e) {
        EXPECT_NE(std::string(e.what()).find("ASSERT FAILED: answer == 42"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(host.LogLines().empty());
}

}  // namespace
