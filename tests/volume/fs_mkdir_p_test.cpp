/*
 * Checks QUORFSMkdirP, which creates each missing directory along a path and reports, through an
 * optional stop pointer, where in the caller's string it halted. The table rows rebuild /tmp/t
 * from files, symlinks and a read-only tmpfs, then check the return value, errno, the recorded
 * qlibc error, the text after the stop position and which directories exist. Other tests cover
 * relative paths, refused arguments logged to /dev/log, exact mode against the umask, existing
 * directories keeping owner and mode, and the ownership of made directories under a set-group-id
 * parent.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "quorsdk/fs.h"

namespace {

namespace fs = std::filesystem;

void ClearError()
{
	// Resets the recorded error to QLIBC_ERR_NONE, so a code left over from an earlier call cannot
	// satisfy the check that follows.
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
}

bool IsDir(const std::string &path)
{
	struct stat st;
	// lstat, not stat: a symlink to a directory does not count here, so "link to a directory" has
	// to name the real /tmp/t/d/x.
	return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Stat {
	mode_t mode; // permission bits
	uid_t uid;
	gid_t gid;
};

Stat StatOf(const std::string &path)
{
	struct stat st = {};
	// EXPECT rather than ASSERT because gtest's fatal assertions need a void function; when stat
	// fails, the zeroed struct is returned and the field checks fail as well.
	EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
	// Masking with 07777 keeps the permission, set-id and sticky bits and drops the file-type
	// bits, so a directory made with 0750 compares equal to 0750.
	return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

TEST(MkdirP, WalksThePath)
{
	// Each row starts in a fresh /tmp/t holding the row's files, links and read-only mount.
	struct {
		const char *name;
		std::vector<std::string> files;
		const char *path;
		// Nonzero lets a regular file in the way become a directory: in "inner file replaced",
		// /tmp/t/f ends up as a directory holding x/y.
		int replace;
		int ret;
		int err;                 // errno on failure
		int code;                // recorded error, QLIBC_ERR_NONE: none
		// For "inner file" the call halts at the end of the component that is not a directory, so
		// stop points at "/x/y"; on success it points at the end of the path or at a trailing
		// slash.
		const char *stop;        // what follows the stop position in path
		std::vector<std::string> dirs; // directories afterwards
	} cases[] = {
		{"fresh", {}, "/tmp/t/a/b/c", 0, 0, 0, QLIBC_ERR_NONE, "", {"/tmp/t/a", "/tmp/t/a/b", "/tmp/t/a/b/c"}},
		{"trailing slash", {}, "/tmp/t/a/", 0, 0, 0, QLIBC_ERR_NONE, "/", {"/tmp/t/a"}},
		{"doubled slashes", {}, "/tmp/t//a//b", 0, 0, 0, QLIBC_ERR_NONE, "", {"/tmp/t/a/b"}},
		{"root", {}, "/", 0, 0, 0, QLIBC_ERR_NONE, "", {"/"}},
		{"inner file", {"/tmp/t/f"}, "/tmp/t/f/x/y", 0, -1, ENOTDIR, QLIBC_ERR_NOT_DIR, "/x/y", {}},
		{"inner file replaced", {"/tmp/t/f"}, "/tmp/t/f/x/y", 1, 0, 0, QLIBC_ERR_NONE, "", {"/tmp/t/f", "/tmp/t/f/x/y"}},
		{"last file", {"/tmp/t/f"}, "/tmp/t/f", 0, -1, EEXIST, QLIBC_ERR_EXIST, "", {}},
		{"last file with slash", {"/tmp/t/f"}, "/tmp/t/f/", 0, -1, EEXIST, QLIBC_ERR_EXIST, "/", {}},
		{"last file replaced", {"/tmp/t/f"}, "/tmp/t/f", 1, 0, 0, QLIBC_ERR_NONE, "", {"/tmp/t/f"}},
		{"link to a directory", {"/tmp/t/d/", "/tmp/t/l->d"}, "/tmp/t/l/x", 0, 0, 0, QLIBC_ERR_NONE, "", {"/tmp/t/d/x"}},
		{"dangling link", {"/tmp/t/l->gone"}, "/tmp/t/l/x", 0, -1, EEXIST, QLIBC_ERR_MKDIR, "/x", {}},
		{"read-only parent", {"/tmp/t/ro/"}, "/tmp/t/ro/x/y", 0, -1, EROFS, QLIBC_ERR_MKDIR, "/y", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Lifts the previous row's read-only mount first, because remove_all cannot empty a
		// read-only tmpfs; when nothing is mounted, the failure is ignored.
		umount2("/tmp/t/ro", MNT_DETACH);
		fs::remove_all("/tmp/t");
		fs::create_directories("/tmp/t");
		for (const auto &f : c.files) {
			// Row entries are "name->target" for a symlink, a trailing slash for a directory, and
			// anything else for a regular file holding "file".
			size_t arrow = f.find("->");
			if (arrow != std::string::npos)
				fs::create_symlink(f.substr(arrow + 2), f.substr(0, arrow));
			else if (f.back() == '/')
				fs::create_directories(f);
			else
				harness::WriteText(f, "file");
		}
		// Only the read-only row plants /tmp/t/ro; an empty read-only tmpfs over it makes mkdir of
		// x fail with EROFS, leaving stop at "/y".
		if (fs::exists("/tmp/t/ro")) {
			ASSERT_EQ(mount("ro", "/tmp/t/ro", "tmpfs", MS_RDONLY, nullptr), 0) << strerror(errno);
		}
		ClearError();
		const char *stop = nullptr;
		// Zeroed so that a failure which leaves errno alone is caught by the check below.
		errno = 0;
		EXPECT_EQ(QUORFSMkdirP(c.path, &stop, c.replace, -1, -1, -1), c.ret);
		if (c.ret != 0) {
			EXPECT_EQ(errno, c.err) << strerror(errno);
		}
		EXPECT_EQ(QLIBCErrorGet(), c.code);
		// stop is set on success and on failure alike, and it points into c.path itself, not into
		// a copy.
		ASSERT_NE(stop, nullptr);
		EXPECT_GE(stop, c.path);
		EXPECT_STREQ(stop, c.stop);
		for (const auto &d : c.dirs)
			EXPECT_TRUE(IsDir(d)) << d;
		// A failure without replace must leave the file in the way unchanged.
		if (c.ret != 0 && !c.files.empty() && c.files[0] == "/tmp/t/f") {
			EXPECT_EQ(harness::ReadText("/tmp/t/f"), "file");
		}
	}
	// Detaches the last row's mount so that later tests do not find a read-only /tmp/t/ro.
	umount2("/tmp/t/ro", MNT_DETACH);
}

TEST(MkdirP, RelativePathWithTrailingSlash)
{
	// The relative path resolves against the working directory; chdir back to / at the end keeps
	// later tests unaffected.
	fs::create_directories("/tmp/rel");
	ASSERT_EQ(chdir("/tmp/rel"), 0);
	const char *path = "a/b/";
	const char *stop = nullptr;
	EXPECT_EQ(QUORFSMkdirP(path, &stop, 0, -1, -1, -1), 0);
	// path + 3 is the address of the trailing slash in "a/b/", so the stop pointer is compared by
	// address.
	EXPECT_EQ(stop, path + 3); // on the trailing "/"
	EXPECT_TRUE(IsDir("/tmp/rel/a/b"));
	// Without a stop pointer too.
	EXPECT_EQ(QUORFSMkdirP("c/d", nullptr, 0, -1, -1, -1), 0);
	EXPECT_TRUE(IsDir("/tmp/rel/c/d"));
	ASSERT_EQ(chdir("/"), 0);
}

TEST(MkdirP, BadPath)
{
	harness::LogCapture log("/dev/log");
	struct {
		const char *path;
		const char *message;
	} cases[] = {
		{nullptr, "Invaild Argument (((void *)0) != szPath)=[0]"},
		{"", "Invaild Argument (0 != *szPath)=[0]"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.message);
		log.Clear();
		ClearError();
		// A sentinel; refused arguments must leave the stop pointer unchanged.
		const char *stop = "untouched";
		EXPECT_EQ(QUORFSMkdirP(c.path, &stop, 0, -1, -1, -1), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		EXPECT_STREQ(stop, "untouched");
		EXPECT_TRUE(log.HasPrefix(c.message));
	}
}

TEST(MkdirP, ModeAndUmask)
{
	struct {
		const char *name;
		mode_t umask;
		int mode;
		const char *path;
		int ret;
		mode_t made; // mode of /tmp/m/a and /tmp/m/a/b when made
	} cases[] = {
		{"exact mode ignores the umask", 022, 0750, "/tmp/m/a/b", 0, 0750},
		{"exact mode wider than the umask", 077, 0775, "/tmp/m/a/b", 0, 0775},
		{"default under umask 022", 022, -1, "/tmp/m/a/b", 0, 0755},
		{"default under umask 027", 027, -1, "/tmp/m/a/b", 0, 0750},
		{"umask put back after a failure", 022, 0700, "/tmp/m/f/b", -1, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fs::remove_all("/tmp/m");
		fs::create_directories("/tmp/m");
		harness::WriteText("/tmp/m/f", "file");
		umask(c.umask);
		EXPECT_EQ(QUORFSMkdirP(c.path, nullptr, 0, -1, -1, c.mode), c.ret);
		// umask returns the previous mask, so getting c.umask back shows that the call restored
		// the mask, even in the failing row where /tmp/m/f is a file.
		EXPECT_EQ(umask(c.umask), c.umask);
		if (c.ret == 0) {
			// With mode -1 the result follows the umask (0777 & ~022 = 0755, 0777 & ~027 = 0750);
			// an explicit mode is applied exactly, even 0775 under 077.
			EXPECT_EQ(StatOf("/tmp/m/a").mode, c.made);
			EXPECT_EQ(StatOf("/tmp/m/a/b").mode, c.made);
		}
	}
	// Puts back a common umask for the tests that follow.
	umask(022);
}

TEST(MkdirP, ExistingDirectoryKeepsOwnerAndMode)
{
	fs::create_directories("/tmp/keep/sub");
	ASSERT_EQ(chown("/tmp/keep", 1234, 1234), 0);
	ASSERT_EQ(chmod("/tmp/keep", 0700), 0);
	ASSERT_EQ(chown("/tmp/keep/sub", 1234, 1234), 0);
	ASSERT_EQ(chmod("/tmp/keep/sub", 0701), 0);
	// uid 0, gid 0 and mode 0755 are asked for, yet directories that already exist must keep
	// 1234:1234 and 0700 or 0701.
	EXPECT_EQ(QUORFSMkdirP("/tmp/keep/sub", nullptr, 0, 0, 0, 0755), 0);
	for (const char *d : {"/tmp/keep", "/tmp/keep/sub"}) {
		SCOPED_TRACE(d);
		Stat st = StatOf(d);
		EXPECT_EQ(st.uid, 1234u);
		EXPECT_EQ(st.gid, 1234u);
	}
	EXPECT_EQ(StatOf("/tmp/keep").mode, 0700u);
	EXPECT_EQ(StatOf("/tmp/keep/sub").mode, 0701u);
}

TEST(MkdirP, OwnershipOfMadeDirectories)
{
	// The parent hands its group down (set-group-id), so leaving the group alone
	// and setting it to the effective group give different results.
	struct {
		int uid;
		int gid;
		uid_t wantUid;
		gid_t wantGid;
	} cases[] = {
		{-1, -1, 0, 4321},
		{1234, -1, 1234, 0},
		{-1, 99, 0, 99},
		{1234, 99, 1234, 99},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.uid) + ":" + std::to_string(c.gid));
		fs::remove_all("/tmp/own");
		fs::create_directories("/tmp/own");
		// Owner root, group 4321, and 02775 (set-group-id), so directories made with the group
		// left alone inherit group 4321.
		ASSERT_EQ(chown("/tmp/own", 0, 4321), 0);
		ASSERT_EQ(chmod("/tmp/own", 02775), 0);
		EXPECT_EQ(QUORFSMkdirP("/tmp/own/a/b", nullptr, 0, c.uid, c.gid, -1), 0);
		for (const char *d : {"/tmp/own/a", "/tmp/own/a/b"}) {
			SCOPED_TRACE(d);
			Stat st = StatOf(d);
			// Traced rows: -1:-1 gives 0:4321 through inheritance; 1234:-1 gives 1234:0, because
			// the group then becomes the effective group rather than the inherited one.
			EXPECT_EQ(st.uid, c.wantUid);
			EXPECT_EQ(st.gid, c.wantGid);
		}
		Stat parent = StatOf("/tmp/own");
		// Only new directories are changed; the existing parent keeps root:4321.
		EXPECT_EQ(parent.uid, 0u);
		EXPECT_EQ(parent.gid, 4321u);
	}
}

} // namespace
