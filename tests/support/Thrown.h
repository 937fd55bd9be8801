#pragma once
// What a call throws, for code that reports its failures by throwing a text (const char*) or
// a code (int).
#include <functional>
#include <string>

// The text it threw; "int" for a code, "" when it threw nothing.
inline std::string ThrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* e) {
        return e;
    } catch (int) {
        return "int";
    }
    return "";
}

// The code it threw; -1 for a text, 0 when it threw nothing.
inline int ThrownInt(const std::function<void()>& f) {
    try {
        f();
    } catch (int e) {
        return e;
    } catch (const char*) {
        return -1;
    }
    return 0;
}
