// Brings up the services a core test needs: zone, cvars and commands, once per
// test program, and captures what is printed.
#pragma once

#include <string>

// Starts zone, cvars, command buffer and commands the first time it is called.
void Test_StartCoreServices();

// Collects everything printed while it lives (through the print capture).
class PrintCapture {
public:
    PrintCapture();
    ~PrintCapture();
    PrintCapture(const PrintCapture &) = delete;
    PrintCapture &operator=(const PrintCapture &) = delete;

    const std::string &text() const;
    void clear();
};
