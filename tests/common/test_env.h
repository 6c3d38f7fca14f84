// Test fixtures: a private HOME and XDG folders per test binary, and a way to
// collect assertion reports instead of ending the process.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Puts the folder of stand-in programs (tests/common/stand_in_programs:
// zenity, kdialog, xdg-open, dbus-send, each answering "cancelled") first on
// PATH, and sends message boxes to standard error unless CORVELLA_MESSAGE_LOG
// names a file already. Every test process runs it before its first test; a
// test that wants another answer puts its own folder in front.
void TestEnv_NoPersonNeeded(void);
// The message log every test starts with: a test that sets its own
// CORVELLA_MESSAGE_LOG puts this back when it is done.
void TestEnv_RestoreMessageLog(void);
// The folder of the stand-in programs.
const char *TestEnv_StandInPrograms(void);

// Points HOME, XDG_* and TMPDIR at a fresh folder; returns that folder. The
// folders are removed when the test program ends.
std::string TestEnv_Home(void);
// Reads a whole file; empty when it cannot be read.
std::string TestEnv_ReadFile(const std::string &path);
void TestEnv_WriteFile(const std::string &path, const std::string &text);
// Removes a folder and everything in it.
void TestEnv_RemoveTree(const std::string &path);
// A folder of the program's (PATH_*), as it finds it in this environment,
// without a trailing slash; empty when it finds none.
std::string TestEnv_ProgramFolder(int kind);
// Where the recovery folder should be, a file stands while `act` runs: no
// file can be made there, whoever the process runs as. False when the
// folder could not be put aside or back.
bool TestEnv_WithoutRecoveryFolder(const std::function<void()> &act);
// Mounts are this process's own from the first call on (a test mounts a
// small disk or a read-only folder that only it and the programs it starts
// see); false, with the reason, when it may not have a mount namespace
// (that needs the right to mount, which CI has as root).
bool TestEnv_PrivateMounts(std::string *why);
// The address space a process has mapped, in bytes (what RLIMIT_AS counts);
// 0 when unknown. Without a process, this one.
unsigned long long TestEnv_AddressSpace(int pid = 0);

// While alive, assertion reports are recorded (not acted on) and the hook
// returns 1, so the reporting code goes on.
struct ReportCatcher {
    ReportCatcher();
    ~ReportCatcher();
    std::vector<std::string> Take();
};
