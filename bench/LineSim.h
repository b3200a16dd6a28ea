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

class TLineSim {
public:
    TLineSim() {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(KV_LINESIM), nullptr};
        if (posix_spawn(&pid_, KV_LINESIM, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        FILE* lines = ::fdopen(out[0], "r");
        char line[512];
        while (pid_ > 0 && lines && std::fgets(line, sizeof line, lines)) {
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
