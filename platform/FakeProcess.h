#pragma once
// A stand-in for starting programs, for tests: logs each argument vector as one line of
// words joined by blanks ("> /dev/null" appended for a quiet one) and runs nothing.
#include <mutex>
#include <string>
#include <vector>

#include "platform/Process.h"

class CFakeProcess : public CProcess {
public:
    int Run(const char* const* argv, bool quiet) override {
        Log(argv, quiet);
        return m_runStatus;
    }
    bool Start(const char* const* argv, bool quiet) override {
        Log(argv, quiet);
        return m_startOk;
    }
    void SetRunStatus(int status) { m_runStatus = status; }
    void SetStartOk(bool ok) { m_startOk = ok; }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    void Log(const char* const* argv, bool quiet) {
        std::string line;
        for (const char* const* a = argv; *a; ++a) {
            if (!line.empty()) line += ' ';
            line += *a;
        }
        if (quiet) line += " > /dev/null";
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(line);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    int m_runStatus = 0;
    bool m_startOk = true;
};
