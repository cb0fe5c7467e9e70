// Shared by the driver's command runner and its callers inside the driver.
#ifndef UPDATER_EXEC_INTERNAL_H
#define UPDATER_EXEC_INTERNAL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

// Where a child's standard output goes.
enum class UPDTOutput {
	Inherit,
	Null,   // standard output and error on /dev/null
	Append, // standard output appended to an existing regular file
};

// The result of a child whose deadline passed: it was killed with its process
// group, and that was logged naming it (UPDTExpireChild).
constexpr int UPDT_CHILD_EXPIRED = -2;

// Runs argv (argv[0] the program's path) in the caller's directory and
// environment: its exit status, 128 + the signal when it was killed, -1 when
// it could not be started or waited for. The child keeps the descriptor keep
// (when not -1) open at its number, to read it as /proc/self/fd/<keep>. With
// seconds above 0 the child leads a session of its own and has that long to
// end, else UPDT_CHILD_EXPIRED.
int UPDTRunWords(const char *const argv[], UPDTOutput output = UPDTOutput::Inherit, const char *path = nullptr,
		 int keep = -1, int seconds = 0);

// The monotonic clock in milliseconds, for deadlines.
long long UPDTNowMs();

// A pidfd for the child pid, or -1 where the kernel has none.
int UPDTOpenPidfd(pid_t pid);

// Waits for the child pid to end until deadline (UPDTNowMs), on pidfd where
// there is one (-1: looks every 50 ms): true with its wait status, or with -1
// when its status is lost (reaped elsewhere: never a success); false when the
// deadline came first.
bool UPDTWaitChild(pid_t pid, int pidfd, long long deadline, int *status);

// The child pid, run as argv, did not end within seconds: it goes with its
// process group (and, in a subreaper, what it started elsewhere), is reaped,
// and that is logged naming it.
void UPDTExpireChild(pid_t pid, const char *const argv[], int seconds);

// Kills every child of this process and reaps it, over again until none is
// left (a subreaper takes in the children of each one killed); gives up on one
// the kernel holds after a few seconds.
void UPDTEndChildren();

// "dir/name" into dst (size bytes); false when it does not fit: a cut path
// would name another file.
bool UPDTJoinPath(char *dst, size_t size, const char *dir, const char *name);

// Whether name relative to dir (or AT_FDCWD), a link not followed, and all it
// holds when it is a directory, is root's alone: owned by root, and no
// directory in it that another user may write to. Removing such a tree as
// root removes nothing of anyone else's; false also when it cannot be told.
bool UPDTRootsOwnTree(int dir, const char *name);

// The words of argv joined by blanks into out (size bytes, always terminated),
// a path below the kept patch directory shown by its name (UPDTShowPath); a
// long line is cut, never refused.
void UPDTJoinWords(const char *const argv[], char *out, size_t size);

// Appends word to out (after a blank when out is not empty) so that a shell
// reads it back as one word: quoted where it holds anything a shell gives a
// meaning to, a control character shown as '?'. May throw std::bad_alloc.
void UPDTAppendShellWord(std::string *out, std::string_view word);

#endif
