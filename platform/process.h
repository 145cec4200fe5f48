// Starting other programs (the booter, the shut-down command).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qx::platform {

// Starts argv[0] (searched on PATH when it has no slash) with `argv`, in the
// current working directory, with this process's environment and standard
// streams. Returns the child's pid, or -1 with `error` set.
pid_t SpawnProcess(const std::vector<std::string>& argv, std::string* error = nullptr);

// Waits for a child and returns its exit status (128+signal when killed), or
// -1 when it cannot be waited for.
int WaitProcess(pid_t pid);

// True when process `pid` no longer runs (gone, or a zombie not yet reaped).
bool ProcessEnded(pid_t pid);

// The absolute path of this program.
std::string OwnExecutable();

}  // namespace qx::platform
