#pragma once
// kvlinesim on its default installation, started by a benchmark for as long
// as this object lives (KV_LINESIM is the program's path).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace kvbench {

// Starts Argv[0] with its standard output on a pipe. Returns the pipe's read
// end (nullptr when the program did not start) and the child in Pid.
inline FILE* SpawnReadingOutput(char* const Argv[], pid_t& Pid) {
    Pid = -1;
    int out[2];
    if (::pipe(out) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&Pid, Argv[0], &actions, nullptr, Argv, environ) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (Pid <= 0) {
        ::close(out[0]);
        return nullptr;
    }
    return ::fdopen(out[0], "r");
}

class TLineSim {
public:
    TLineSim() {
        char* argv[] = {const_cast<char*>(KV_LINESIM), nullptr};
        FILE* lines = SpawnReadingOutput(argv, pid_);
        char line[512];
        while (lines && std::fgets(line, sizeof line, lines)) {
            const std::string text(line);
            if (text.rfind("KV_CONVERTERS=", 0) != 0) continue;
            const std::string all = text.substr(14, text.find_first_of("\n") - 14);
            FirstTerminal = all.substr(0, all.find(':'));
            break;
        }
        if (lines) std::fclose(lines);
    }
    ~TLineSim() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    TLineSim(const TLineSim&) = delete;
    TLineSim& operator=(const TLineSim&) = delete;

    std::string FirstTerminal;

private:
    pid_t pid_ = -1;
};

}  // namespace kvbench
