/*
 * Starts a program with a pipe to its standard input, or from its standard output and/or error,
 * and returns the parent's end as a stdio stream entered in the shared pipe list. The mode string
 * picks the direction and options. The fork happens under the list lock with SIGCHLD held, so
 * QLIBCPclose can later find the entry and wait for the child. The child moves the pipe onto its
 * standard descriptors, points the unused ones at /dev/null, closes the other listed pipes and
 * execs. Exit status 127 marks a failed credential reset or exec.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

#include "proc_popen_internal.h"
#include "qlibc/cred.h"
#include "qlibc/error.h"
#include "qlibc/log.h"
#include "qlibc/pipe.h"

namespace {

// Flags set by the mode letters; both and stderrOnly are only looked at for read pipes.
struct Mode {
	bool read = false;
	bool write = false;
	bool keepCloexec = false;
	bool ownerCred = false;
	bool both = false;
	bool stderrOnly = false;
};

// Each letter of the mode string sets one flag.
struct Letter {
	char letter;
	bool Mode::*flag;
};

constexpr Letter kLetters[] = {
	{QLIBC_POPEN_READ, &Mode::read},
	{QLIBC_POPEN_WRITE, &Mode::write},
	{QLIBC_POPEN_CLOEXEC, &Mode::keepCloexec},
	{QLIBC_POPEN_OWNER_CRED, &Mode::ownerCred},
	{QLIBC_POPEN_BOTH, &Mode::both},
	{QLIBC_POPEN_STDERR, &Mode::stderrOnly},
};

bool ParseMode(const char *s, Mode *m)
{
	for (; *s; ++s) {
		const Letter *l = std::find_if(std::begin(kLetters), std::end(kLetters),
					       [c = *s](const Letter &x) { return x.letter == c; });
		if (l == std::end(kLetters))
			return false;
		m->*(l->flag) = true;
	}
	// Fails when neither direction letter or both of them are given, e.g. an empty mode; an
	// unknown letter has already failed above.
	return m->read != m->write;
}

void ClearCloexec(int fd)
{
	int flags = fcntl(fd, F_GETFD);
	if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0)
		QLOG(LOG_ERR, "fcntl failed, %m");
}

// Puts fd on target for the program; dup2 leaves the copy without close-on-exec.
void PutOn(int fd, int target)
{
	if (fd == target)
		ClearCloexec(fd);
	else
		dup2(fd, target);
}

[[noreturn]] void RunChild(const char *path, char *const argv[], const Mode &m, int childEnd)
{
	if (m.read) {
		if (!m.stderrOnly)
			PutOn(childEnd, 1);
		if (m.both || m.stderrOnly)
			PutOn(childEnd, 2);
	} else {
		PutOn(childEnd, 0);
	}
	// With stderrOnly the program's output goes to /dev/null and its errors to the pipe; without
	// both or stderrOnly, a read pipe sends errors to /dev/null.
	int null = open("/dev/null", O_RDWR);
	if (null >= 0) {
		if (m.write) {
			dup2(null, 1);
			dup2(null, 2);
		} else {
			dup2(null, 0);
			if (m.stderrOnly)
				dup2(null, 1);
			if (!m.both && !m.stderrOnly)
				dup2(null, 2);
		}
		// Leaves null open when it already landed on 0, 1 or 2.
		if (null > 2)
			close(null);
	}
	// The parent's other pipes may lack close-on-exec; the program must not hold them.
	for (QLIBCPopenEntry *e = qlibc::gPopenList; e; e = e->next) {
		int fd = fileno(e->stream);
		if (fd > 2)
			close(fd);
	}
	if (m.ownerCred && !ResetCredentialsByExecutableImpl(path, true))
		_exit(127);
	execv(path, argv);
	_exit(127);
}

} // namespace

extern "C" FILE *QLIBCPopenv(const char *path, const char *mode, char *const argv[])
{
	Mode m;
	if (!path || !mode || !argv || !ParseMode(mode, &m)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_SYSCALL);
		return nullptr;
	}
	const int parentEnd = m.read ? fds[0] : fds[1];
	const int childEnd = m.read ? fds[1] : fds[0];
	auto *entry = static_cast<QLIBCPopenEntry *>(calloc(1, sizeof(QLIBCPopenEntry)));
	if (!entry) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		close(fds[0]);
		close(fds[1]);
		return nullptr;
	}

	// The child's copy of the list must be consistent, so fork under the lock.
	QLIBCProcPopenLock();
	qlibc::PopenSigchldHold();
	pid_t pid = fork();
	if (pid == 0)
		RunChild(path, argv, m, childEnd);
	// Only the parent gets here; a failed fork drops the SIGCHLD hold under the same lock that
	// took it.
	entry->pid = pid;
	if (pid < 0)
		qlibc::PopenSigchldRelease();
	QLIBCProcPopenUnlock();

	close(childEnd);
	if (pid < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_FORK);
		close(parentEnd);
		free(entry);
		return nullptr;
	}
	// pipe2 set close-on-exec; unless QLIBC_POPEN_CLOEXEC is given, it is cleared so later execs
	// inherit the stream.
	if (!m.keepCloexec)
		ClearCloexec(parentEnd);
	entry->stream = fdopen(parentEnd, m.read ? "r" : "w");
	if (!entry->stream) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		close(parentEnd);
		free(entry);
		// The child is not waited for.
		QLIBCProcPopenLock();
		qlibc::PopenSigchldRelease();
		QLIBCProcPopenUnlock();
		return nullptr;
	}
	QLIBCProcPopenLock();
	entry->next = qlibc::gPopenList;
	qlibc::gPopenList = entry;
	QLIBCProcPopenUnlock();
	return entry->stream;
}
