// A file dialog a person leaves open, and waits that ask nothing of the
// program: while the dialog runs, the program's main thread is held in it
// and answers no frame request.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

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

// The desktop's own dialogs while this lives: the stand-in programs are
// taken off PATH (made before the program starts, which takes the PATH it
// finds), so the program runs zenity and xdg-open as Debian ships them.
struct e2e_real_programs_t {
    std::string path;
    e2e_real_programs_t();
    ~e2e_real_programs_t();
};

// The top-level windows whose name (WM_NAME, UTF-8 too) is `title`.
std::vector<unsigned long> E2E_WindowsNamed(const std::string &title);

// Waits until a file dialog titled `title` is on the screen and has the
// keyboard, as the program gives it, and makes it E2E_DIALOG_W x
// E2E_DIALOG_H, so that all of it is on the screen; its window, 0 when none
// came.
const int E2E_DIALOG_W = 1000, E2E_DIALOG_H = 650;
unsigned long E2E_WaitFileDialog(const std::string &title);
// Waits for the dialog's list to show a file of its folder: a Return given
// while the folder is still being read is lost.
bool E2E_WaitFileListed(unsigned long window);
// Answers a file dialog by keys, as a person does: a name or a whole path
// typed into the name field (a save: Ctrl+A first) or the location field
// (an open: Ctrl+L first), then Return once no list of completions is up;
// true once the dialog is gone.
bool E2E_ChooseInFileDialog(unsigned long window, const std::string &path, bool save);
// Escape: the person's Cancel; true once the dialog is gone.
bool E2E_CancelFileDialog(unsigned long window);
