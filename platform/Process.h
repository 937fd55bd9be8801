#pragma once
// Starting other programs: always an argument vector, never a shell, so no outside text can
// change what runs. Standard output is flushed first, so the child's lines follow ours, and
// the daemon's own descriptors stay closed in the child.
#include <sys/types.h>

// argv[0] holding a slash is a path; a bare name is looked up on the search path, as a shell
// would. `quiet` sends the child's standard output to /dev/null.

// Runs a program and waits for it: its exit status, -1 when it could not be started or did
// not exit normally.
int ProcessRun(const char* const* argv, bool quiet = false);
// Starts a program that goes on running beside the daemon; a thread of its own reaps it when
// it ends. Its process id, or -1 when it could not be started.
pid_t ProcessStart(const char* const* argv, bool quiet = false);

class CProcess {
public:
    virtual ~CProcess() = default;
    virtual int Run(const char* const* argv, bool quiet) = 0;
    // true when the program was started.
    virtual bool Start(const char* const* argv, bool quiet) = 0;
};

class CLinuxProcess : public CProcess {
public:
    int Run(const char* const* argv, bool quiet) override { return ProcessRun(argv, quiet); }
    bool Start(const char* const* argv, bool quiet) override {
        return ProcessStart(argv, quiet) > 0;
    }
};

// The process's implementation: the Linux one unless a test put another in its place (before
// any thread that uses it starts). Returns the one it replaced.
CProcess& PlatformProcess();
CProcess* SetPlatformProcess(CProcess* process);
