#pragma once
// Files for the tests: a temporary folder that goes with its contents, and whole-file reads,
// writes and lines.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

// A fresh folder under /tmp (its name begins with `prefix`), removed with all it holds;
// Path() is "" when it could not be made.
class CTempDir {
public:
    explicit CTempDir(const std::string& prefix = "wpstest") {
        std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
        m_path = mkdtemp(&tmpl[0]) ? tmpl : "";
    }
    ~CTempDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Writes a file in it; the file's path.
    std::string Write(const std::string& name, const std::string& text) const;

private:
    std::string m_path;
};

// The whole file; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the file's content with `text`.
inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string CTempDir::Write(const std::string& name, const std::string& text) const {
    WriteFile(File(name), text);
    return File(name);
}

// The text's lines, without their line ends.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}
