// A file dialog a person leaves open, and waits that ask nothing of the
// program: while the dialog runs, the program's main thread is held in it
// and answers no frame request.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// A click on a control that opens a file dialog: the pointer is brought
// onto it as E2E_Click does, but no frame request follows the press, as
// the program holds it until the dialog answers.
void E2E_ClickIntoDialog(int x, int y);

// Looks at `condition` every few milliseconds, without asking the program
// for frames, until it holds or the deadline passes; its last answer.
bool E2E_WaitHeld(const std::function<bool()> &condition);

// The held file dialog (tests/common/stand_in_programs/held) first on PATH
// while this lives: made before the program starts, which takes the PATH it
// finds. It shows nothing and answers only when told.
struct e2e_held_dialog_t {
    std::string log, answer, path;
    explicit e2e_held_dialog_t(const std::string &home);
    ~e2e_held_dialog_t();
    // The dialog's process once it runs, else 0.
    pid_t Pid(void) const;
    bool WaitOpen(void) const;
    // A person chooses this file; an empty path presses Cancel.
    void Answer(const std::string &chosen);
    void Cancel(void) { Answer(""); }
};
