// Starts the built QXproces headless on a rack's serial device, in `dir`, with
// its standard error in dir/stderr. Returns its pid, or -1 if it could not start.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace qx::bench {

// The built QXproces, or QX_BENCH_PROCESSOR's (another build to compare with).
inline const std::string& ProcessorProgram() {
    static const std::string program = [] {
        const char* other = std::getenv("QX_BENCH_PROCESSOR");
        return other && *other ? std::string(other) : std::string(QX_BINARY_DIR) + "/processor/frame/QXproces";
    }();
    return program;
}

inline pid_t SpawnProcessor(const std::string& dir, const std::string& device,
                            std::vector<std::string> extra_args = {}) {
    const std::string err_path = dir + "/stderr";
    std::vector<std::string> args{ProcessorProgram(), "--headless", "--serial", device};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, ProcessorProgram().c_str(), &actions, nullptr, argp.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace qx::bench
