// A file a fuzz target writes for every input: on tmpfs where there is one,
// named after the process, removed at exit.
#pragma once

#include <unistd.h>

#include <string>

namespace qx::fuzz {

struct ScratchFile {
    explicit ScratchFile(const char* name)
        : path(std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/" + name + "-" +
               std::to_string(::getpid())) {}
    ~ScratchFile() { ::unlink(path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string path;
};

}  // namespace qx::fuzz
