// Test fixtures: a private HOME and XDG folders per test binary, and a way to
// collect assertion reports instead of ending the process.
#pragma once

#include <string>
#include <vector>

// Points HOME, XDG_* and TMPDIR at a fresh folder; returns that folder. The
// folders are removed when the test program ends.
std::string TestEnv_Home(void);
// Reads a whole file; empty when it cannot be read.
std::string TestEnv_ReadFile(const std::string &path);
void TestEnv_WriteFile(const std::string &path, const std::string &text);
// Removes a folder and everything in it.
void TestEnv_RemoveTree(const std::string &path);

// While alive, assertion reports are recorded (not acted on) and the hook
// returns 1, so the reporting code goes on.
struct ReportCatcher {
    ReportCatcher();
    ~ReportCatcher();
    std::vector<std::string> Take();
};
