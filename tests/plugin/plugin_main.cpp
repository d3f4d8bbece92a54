// The plugin's tests run from a folder of their own: the plugin writes its log files and its
// configuration file beside the running executable (the simulator's, here the test program's), so
// each test program copies itself into a fresh temporary folder and runs from there. Parallel
// test processes then never share those files.

#include "PluginFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace
{
bool ListingOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            return true;
    return false;
}

// Copies (or links) the running program into a temporary folder, runs it there and waits for it.
int RunRelocated(char **argv)
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "xelt_plugin_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path copy = dir / self.filename();
    std::error_code error;
    fs::create_hard_link(self, copy, error);
    if (error)
        fs::copy_file(self, copy, error);
    if (error)
    {
        std::fprintf(stderr, "cannot copy %s: %s\n", self.c_str(), error.message().c_str());
        return 1;
    }
    const pid_t child = fork();
    if (child == 0)
    {
        setenv(plugintest::kRelocatedVariable, dir.c_str(), 1);
        execv(copy.c_str(), argv);
        std::perror("execv");
        _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    fs::remove_all(dir, error);
    if (child < 0)
        return 1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
} // namespace

int main(int argc, char **argv)
{
    if (std::getenv(plugintest::kRelocatedVariable) == nullptr && !ListingOnly(argc, argv))
        return RunRelocated(argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
