/*
 * Runs a program directly with execvp in a forked child, its standard output redirected into a
 * pipe. The parent reads until end of file, then reaps the child, retrying waitpid on EINTR.
 * Standard error is not captured.
 */
#include "RunProgram.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace lumo::test {

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // 127 marks an exec failure.
        _exit(127);
    }
    // The parent must close its write end; otherwise read never sees end of file.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lumo::test
