// Print capture and a once-per-process start of the command and cvar layers,
// for tests that drive the console.
#pragma once

#include <string>

// Collects everything printed through Com_PrintMessage while it lives.
class PrintCapture {
public:
    PrintCapture();
    ~PrintCapture();
    PrintCapture(const PrintCapture &) = delete;
    PrintCapture &operator=(const PrintCapture &) = delete;

    // What was printed since the start or the last take(); empties it.
    std::string take();
    const std::string &text() const { return text_; }

private:
    std::string text_;
    char buffer_[4096];
};

// Zone, cvars, command buffer and built-in commands, started once per process.
// Cvars outlive a test, so each test uses names of its own.
void Console_StartOnce();
