// Runs the built `tolvex` with a deadline and reports how it ended, its output and its peak
// memory, so that a hang fails the test instead of stalling the suite.
#pragma once

#include "platform/Files.h"
#include "tests/support/TestEnvironment.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1;       // exit status; -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, if one did
    bool timedOut = false; // killed at the deadline
    long peakRssMiB = -1;
    double seconds = 0;
    std::string out, err;
};

// A run of `tolvex` started in the background, with its output going to files.
struct StartedRun {
    pid_t pid = -1;
    std::string base;
    std::chrono::steady_clock::time_point started;
};

// `environment` entries are set in the child only (an empty value unsets the variable).
inline StartedRun startTolvex(const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    static std::atomic<int> n{0};  // runs may start from several threads at once
    StartedRun run;
    run.base = tempHome() + "/run-" + std::to_string(getpid()) + "-" + std::to_string(n++);
    run.started = std::chrono::steady_clock::now();
    // Everything the child needs is made before the fork: another thread may hold the
    // allocator's lock, so the child must not allocate before it execs.
    const std::string outPath = run.base + ".out", errPath = run.base + ".err";
    std::vector<char*> argv{const_cast<char*>(TOLVEX_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child's environment too: setenv allocates, so it is built here and passed to execve.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& kv : environment) replaced = replaced || kv.first == name;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : environment) {
        if (!value.empty()) env.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    run.pid = fork();
    if (run.pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(TOLVEX_BINARY, argv.data(), envp.data());
        _exit(127);
    }
    return run;
}

// Waits for a started run, killing it once `deadlineSeconds` have passed since its start.
inline RunResult waitForTolvex(const StartedRun& run, double deadlineSeconds) {
    RunResult r;
    int wstatus = 0;
    rusage usage{};
    for (;;) {
        pid_t done = wait4(run.pid, &wstatus, WNOHANG, &usage);
        if (done == run.pid) break;
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count();
        if (done < 0) return r;
        if (elapsed > deadlineSeconds && !r.timedOut) {
            r.timedOut = true;
            kill(run.pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.started).count();
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    r.peakRssMiB = usage.ru_maxrss / 1024;
    r.out = platform::files::readFile(run.base + ".out").value_or("");
    r.err = platform::files::readFile(run.base + ".err").value_or("");
    unlink((run.base + ".out").c_str());
    unlink((run.base + ".err").c_str());
    return r;
}

inline RunResult runTolvexFor(const std::vector<std::string>& args, double deadlineSeconds,
                              const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    return waitForTolvex(startTolvex(args, environment), deadlineSeconds);
}

}  // namespace testsupport
