// Runs the built `tolvex` binary with arguments and standard input, in the test program's
// temporary home, and collects its exit status, standard output and standard error.
#pragma once

#include "platform/Files.h"
#include "tests/support/TestEnvironment.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

struct CliResult {
    int status = -1;  // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// With `descriptorLimit`, the program runs with that soft limit of open files.
inline CliResult runTolvex(const std::vector<std::string>& args, const std::string& input = {},
                           const std::string& workingDirectory = {}, rlim_t descriptorLimit = 0) {
    // Files, not pipes, so that no amount of output can block either side.
    static int n = 0;
    std::string base = tempHome() + "/cli-run-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    platform::files::writeFile(base + ".in", input);
    // Everything the child needs is made before the fork: another thread (a test's local
    // server) may hold the allocator's lock, so the child must not allocate before it execs.
    const std::string inPath = base + ".in", outPath = base + ".out", errPath = base + ".err";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TOLVEX_BINARY));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
        if (descriptorLimit > 0) {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = descriptorLimit;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
        }
        execv(TOLVEX_BINARY, argv.data());
        _exit(127);
    }
    CliResult r;
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    r.out = platform::files::readFile(base + ".out").value_or("");
    r.err = platform::files::readFile(base + ".err").value_or("");
    for (const char* ext : {".in", ".out", ".err"}) unlink((base + ext).c_str());
    return r;
}

}  // namespace testsupport
