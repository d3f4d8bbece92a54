/*
 * Checks log rotation and log writing against real files. The rotation tests fill a temporary
 * folder with files of chosen ages, call rotateLogs with a name part, a keep count and the folder,
 * and compare the names that are left. The writing tests point a LogUtility at a file, log through
 * it and read the text back while the object is still alive, so the lines must have reached the
 * file by then. Age is set through the write time, so no test has to wait for files to grow old.
 */
#include "Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// A folder of the test's own, removed with its contents when the object goes out of scope, also
// when an ASSERT leaves the test early.
class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/xelt_log_test_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

std::string ReadFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Touch(const fs::path &p, int ageMinutes)
{
    // The write time is set after the temporary stream has closed at the end of its statement;
    // writing later would reset the age to zero.
    std::ofstream(p) << "x";
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(ageMinutes));
}

std::set<std::string> Names(const fs::path &dir)
{
    std::set<std::string> names;
    for (auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}
} // namespace

TEST(LogRotation, DeletesTheOldestByWriteTimeNotByName)
{
    TempDir dir;
    // Twelve matching files. Names run a..l but ages are scrambled so that name order and
    // write-time order differ; the three oldest are "c", "h" and "k".
    const int ages[12] = {5, 9, 100, 2, 7, 1, 11, 99, 3, 8, 98, 4};
    for (int i = 0; i < 12; ++i)
        Touch(dir.path / ("xelt_pilot_core_xpl_" + std::string(1, char('a' + i)) + ".log"), ages[i]);
    // Never touched: other extensions, a matching directory, a non-matching name.
    Touch(dir.path / "xelt_pilot_core_xpl_old.LOG", 1000);
    Touch(dir.path / "xelt_pilot_core_xpl_old.log.txt", 1000);
    fs::create_directory(dir.path / "xelt_pilot_core_xpl_dir.log");
    fs::last_write_time(dir.path / "xelt_pilot_core_xpl_dir.log",
                        fs::file_time_type::clock::now() - std::chrono::hours(100));
    Touch(dir.path / "other_program.log", 1000);
    // The prefix may stand anywhere in the name.
    Touch(dir.path / "copy_of_xelt_pilot_core_xpl_m.log", 50);

    LogUtility::rotateLogs("xelt_pilot_core_xpl", 10, dir.path.string());

    auto names = Names(dir.path);
    // 13 matching files, keep count 10: the four oldest (c, h, k, m) go, nine remain.
    for (const char *gone : {"xelt_pilot_core_xpl_c.log", "xelt_pilot_core_xpl_h.log",
                             "xelt_pilot_core_xpl_k.log", "copy_of_xelt_pilot_core_xpl_m.log"})
        EXPECT_EQ(names.count(gone), 0u) << gone;
    for (const char *kept : {"xelt_pilot_core_xpl_a.log", "xelt_pilot_core_xpl_b.log",
                             "xelt_pilot_core_xpl_d.log", "xelt_pilot_core_xpl_g.log",
                             "xelt_pilot_core_xpl_j.log", "xelt_pilot_core_xpl_l.log",
                             "xelt_pilot_core_xpl_old.LOG", "xelt_pilot_core_xpl_old.log.txt",
                             "xelt_pilot_core_xpl_dir.log", "other_program.log"})
        EXPECT_EQ(names.count(kept), 1u) << kept;
    // Nine matching files and the four that never matched: old.LOG, old.log.txt, the directory and
    // other_program.log. The count catches a wrongly deleted file that the kept list does not
    // name, such as e, f or i.
    EXPECT_EQ(names.size(), 9u + 4u);
}

TEST(LogRotation, TwelveFilesLoseTheirThreeOldest)
{
    TempDir dir;
    const int ages[12] = {12, 1, 10, 2, 11, 3, 9, 4, 8, 5, 7, 6};
    for (int i = 0; i < 12; ++i)
        Touch(dir.path / ("abc_" + std::to_string(100 - i) + ".log"), ages[i] * 10);
    LogUtility::rotateLogs("abc", 10, dir.path.string());
    auto names = Names(dir.path);
    EXPECT_EQ(names.size(), 9u);
    // Oldest three: ages 120, 110, 100 minutes -> files 100, 96, 98.
    for (const char *gone : {"abc_100.log", "abc_96.log", "abc_98.log"})
        EXPECT_EQ(names.count(gone), 0u) << gone;
}

// One file below the keep count is the largest number that rotation leaves whole; with ten files
// the oldest would go.
TEST(LogRotation, NineFilesAreLeftAlone)
{
    TempDir dir;
    for (int i = 0; i < 9; ++i)
        Touch(dir.path / ("p_" + std::to_string(i) + ".log"), i);
    LogUtility::rotateLogs("p_", 10, dir.path.string());
    EXPECT_EQ(Names(dir.path).size(), 9u);
}


TEST(LogRotation, KeepCountTable)
{
    // number - keep + 1 of the oldest go (capped at the number) once number >= keep; none below.
    struct Case
    {
        size_t files;
        size_t keep;
        size_t remaining;
    };
    // For example {5, 2, 1}: 5 - 2 + 1 = 4 files go and 1 stays. {5, 0, 0} would give 6, capped at
    // 5, and {5, 6, 5} is below the keep count, so nothing goes.
    const Case cases[] = {
        {0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {5, 1, 0}, {5, 2, 1}, {5, 5, 4}, {5, 6, 5}, {1, 1, 0}, {0, 1, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE("files " + std::to_string(c.files) + " keep " + std::to_string(c.keep));
        TempDir dir;
        for (size_t i = 0; i < c.files; ++i)
            Touch(dir.path / ("k_" + std::to_string(i) + ".log"), static_cast<int>(i) + 1);
        // Older than every matching file, so it would be the first to go if the name were not
        // checked.
        Touch(dir.path / "other.log", 1000);
        LogUtility::rotateLogs("k_", c.keep, dir.path.string());
        auto names = Names(dir.path);
        EXPECT_EQ(names.count("other.log"), 1u);
        EXPECT_EQ(names.size(), c.remaining + 1);
        // The newest remain: files 0 .. remaining-1 (file i is i+1 minutes old).
        for (size_t i = 0; i < c.remaining; ++i)
            EXPECT_EQ(names.count("k_" + std::to_string(i) + ".log"), 1u) << i;
    }
}
TEST(LogRotation, UnreadableDirectoryOrStuckFileNeverThrows)
{
    EXPECT_NO_THROW(LogUtility::rotateLogs("x", 10, "/nonexistent/xelt/dir"));

    // Files in a directory the process may read but not write cannot be deleted. Root may
    // delete anything, so as root the rotation runs in a child that drops to "nobody".
    TempDir dir;
    for (int i = 0; i < 12; ++i)
        Touch(dir.path / ("s_" + std::to_string(i) + ".log"), i);
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    bool dropToNobody = geteuid() == 0;
    if (!dropToNobody)
        fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    // The child reports through its exit status: 0 for a quiet rotation, 1 for an exception, 3 for
    // a failed change of user. It leaves with _exit, so it runs neither the remaining tests nor
    // the destructor of its copy of dir, which would delete the parent's folder.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The group goes first, since after setuid the process no longer has the right to change
        // it.
        if (dropToNobody && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        try
        {
            LogUtility::rotateLogs("s_", 10, dir.path.string());
        }
        catch (...)
        {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Write permission must be back before dir is destroyed, or a non-root run could not remove
    // the files.
    fs::permissions(dir.path, fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "rotation threw, or the child could not drop privileges";
    EXPECT_EQ(Names(dir.path).size(), 12u); // nothing could be deleted, and that was survived
}

TEST(LogFile, LinesHaveTimeLevelAndLiteralArguments)
{
    TempDir dir;
    LogUtility log;
    fs::path file = dir.path / "t.log";
    ASSERT_TRUE(log.SetLogPath(file.string()));
    // Only the format string is interpreted: the percent signs inside the argument must reach the
    // file as they are.
    log.Info("value %s", "100% sure %d");
    log.Debug("d");
    log.Warn("w%d", 7);
    log.Error("e");
    // Longer than the 511 characters at which StringUtility::Format cuts, so a log line must not
    // be limited that way.
    std::string big(5000, 'x');
    log.Info("%s", big.c_str());

    std::string text = ReadFile(file);
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);
    std::regex prefix(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[(DBG|INF|WRN|ERR)\] )");
    for (auto &l : lines)
        EXPECT_TRUE(std::regex_search(l, prefix)) << l;
    // Date, time and the spaces after them take 10 + 1 + 8 + 1 = 20 characters; the level tag with
    // its space takes 6 more, hence 26 for the long line.
    EXPECT_EQ(lines[0].substr(20), "[INF] value 100% sure %d");
    EXPECT_EQ(lines[1].substr(20), "[DBG] d");
    EXPECT_EQ(lines[2].substr(20), "[WRN] w7");
    EXPECT_EQ(lines[3].substr(20), "[ERR] e");
    EXPECT_EQ(lines[4].substr(26), big);
}

TEST(LogFile, EightThreadsGiveWholeLines)
{
    TempDir dir;
    LogUtility log;
    fs::path file = dir.path / "threads.log";
    ASSERT_TRUE(log.SetLogPath(file.string()));
    // Keep standard error quiet for this flood.
    fflush(stderr);
    // saved holds a duplicate of the old standard error descriptor, because freopen closes the
    // original. dup2 puts it back below once all threads are joined.
    FILE *saved = fdopen(dup(fileno(stderr)), "w");
    ASSERT_NE(freopen("/dev/null", "w", stderr), nullptr);

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 1000; ++i)
                log.Info("thread %d line %d %s", t, i, "payload-payload-payload-payload");
        });
    for (auto &th : threads)
        th.join();

    fflush(stderr);
    dup2(fileno(saved), fileno(stderr));
    fclose(saved);

    std::stringstream ss(ReadFile(file));
    std::regex whole(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[INF\] thread ([0-7]) line (\d+) payload-payload-payload-payload$)");
    int count = 0;
    std::vector<int> perThread(8, 0);
    std::smatch m;
    for (std::string line; std::getline(ss, line); ++count)
    {
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), perThread[t]++); // each thread's lines stay in order
    }
    EXPECT_EQ(count, 8000);
}

TEST(LogFile, FileNameAndHexDump)
{
    std::regex name(R"(^abc_\d{8}_\d{6}\.log$)");
    EXPECT_TRUE(std::regex_match(LogUtility::getLogFileName("abc"), name));
    EXPECT_EQ(LogUtility::FormatUtc(1714568699, "%Y%m%d_%H%M%S"), "20240501_130459");

    const unsigned char bytes[18] = {'H', 'i', 0x00, 0x7f, 0xff, 'A', 'B', 'C', 'D', 'E',
                                     'F', 'G', 'H', 'I', 'J', 'K', 'z', 0x0a};
    // Each byte takes three characters, so the second row, with 2 of 16 bytes, is padded by 14 * 3
    // plus the one space before the text column. 00, 7f, ff and 0a are not printable ASCII and
    // show as dots.
    EXPECT_EQ(LogUtility::HexDumpText(bytes, 18),
              "000000: 48 69 00 7f ff 41 42 43 44 45 46 47 48 49 4a 4b  Hi...ABCDEFGHIJK\n"
              "000010: 7a 0a " + std::string(14 * 3 + 1, ' ') + "z.\n");
    EXPECT_EQ(LogUtility::HexDumpText(bytes, 0), "");
}

TEST(LogFile, UnopenablePathLeavesStandardErrorOnly)
{
    LogUtility log;
    EXPECT_FALSE(log.SetLogPath("/nonexistent/dir/x.log"));
    EXPECT_NO_FATAL_FAILURE(log.Info("still fine"));
}
