/*
 * Tests the credential-reset functions by running each call in a forked child, so ids changed for
 * good there never reach the test process. The fixture replaces the account and group databases
 * with fixed files, so lookups by name, by uid and by a file's owner have known answers, and it
 * captures syslog so refusals can be matched by text and priority. Each child reports through a
 * pipe: an empty text means the ids matched, any other text describes the mismatch. Expect checks
 * real, effective and saved ids and the supplementary group list in one step.
 */
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "qlibc/cred.h"

namespace {

// Priority a captured refusal must carry: the auth facility combined with error severity, compared
// with the entry's priority field.
constexpr int kAuthError = LOG_AUTH | LOG_ERR;

// All three user ids, all three group ids and the supplementary groups, in the order getgroups
// returns them.
struct Ids {
	uid_t ruid, euid, suid;
	gid_t rgid, egid, sgid;
	std::vector<gid_t> groups;
};

Ids CurrentIds()
{
	Ids ids{};
	getresuid(&ids.ruid, &ids.euid, &ids.suid);
	getresgid(&ids.rgid, &ids.egid, &ids.sgid);
	// A count of 0 only asks for the number of groups; a negative result leaves the list empty
	// instead of resizing it to a huge unsigned size.
	int n = getgroups(0, nullptr);
	ids.groups.resize(static_cast<size_t>(n > 0 ? n : 0));
	if (n > 0)
		getgroups(n, ids.groups.data());
	return ids;
}

// For example "uid 0/1234/0 gid 0/1234/0 groups 100 1234", in real/effective/saved order; used
// only in mismatch messages.
std::string Describe(const Ids &ids)
{
	std::string s = "uid " + std::to_string(ids.ruid) + "/" + std::to_string(ids.euid) + "/" +
			std::to_string(ids.suid) + " gid " + std::to_string(ids.rgid) + "/" +
			std::to_string(ids.egid) + "/" + std::to_string(ids.sgid) + " groups";
	for (gid_t g : ids.groups)
		s += " " + std::to_string(g);
	return s;
}

// Runs fn in a forked child, where the ids may change for good; fn returns an
// empty text on success, else what went wrong.
std::string InChild(const std::function<std::string()> &fn)
{
	int out[2];
	if (pipe(out) != 0)
		return "pipe failed";
	pid_t pid = fork();
	if (pid < 0)
		return "fork failed";
	if (pid == 0) {
		close(out[0]);
		std::string text = fn();
		(void)!write(out[1], text.data(), text.size());
		// _exit skips the atexit handlers and static destructors the child inherited from the test
		// process.
		_exit(0);
	}
	// The parent's copy of the write end must be closed, or read would never see end of file after
	// the child exits and the loop would block.
	close(out[1]);
	std::string text;
	char buf[512];
	ssize_t n;
	while ((n = read(out[0], buf, sizeof(buf))) > 0)
		text.append(buf, static_cast<size_t>(n));
	close(out[0]);
	int status = -1;
	waitpid(pid, &status, 0);
	// A crash or nonzero exit is appended, so an empty report can only come from a clean exit.
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		text += " (child ended abnormally)";
	return text;
}

// "" when the ids are as expected.
std::string Expect(const Ids &ids, uid_t ruid, uid_t euid, gid_t rgid, gid_t egid,
		   std::vector<gid_t> groups)
{
	// The saved ids must equal the real ones, so a reset that leaves a saved uid of 0 behind fails
	// here.
	Ids want{ruid, euid, ruid, rgid, egid, rgid, std::move(groups)};
	if (ids.ruid == want.ruid && ids.euid == want.euid && ids.suid == want.suid &&
	    ids.rgid == want.rgid && ids.egid == want.egid && ids.sgid == want.sgid &&
	    ids.groups == want.groups)
		return "";
	return "have " + Describe(ids) + ", want " + Describe(want);
}

class Credentials : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(geteuid(), 0u);
		// Limiting lookups to files makes them read only the files written below; uid 1234 is
		// listed in group 100 only, uid 1235 in groups 1 and 100, which the expected group lists
		// reflect.
		harness::WriteText("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
		harness::WriteText("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
						  "alice:x:1234:1234:Alice:/tmp:/bin/sh\n"
						  "bob:x:1235:100:Bob:/tmp:/bin/sh\n");
		harness::WriteText("/etc/group", "root:x:0:\n"
						 "admin:x:1:bob\n"
						 "users:x:100:alice,bob\n"
						 "alice:x:1234:\n");
		// Refusals are logged after the ids have left root.
		chmod(log.Path().c_str(), 0666);
	}

	// A member, so SetUp can open up its mode before the children leave root and log their
	// refusals.
	harness::LogCapture log{"/dev/log"};
};

TEST_F(Credentials, ByNameChangesEveryIdAndLeavesNoRoot)
{
	std::string err = InChild([] {
		if (ResetCredentialsByName("alice", false) != 1)
			return std::string("reset failed");
		if (std::string e = Expect(CurrentIds(), 1234, 1234, 1234, 1234, {100, 1234}); !e.empty())
			return e;
		// No way back, by any of the public functions.
		struct passwd root {};
		root.pw_name = const_cast<char *>("root");
		// Each of the three tries must return 0 and leave the ids as the full reset set them.
		if (ResetCredentials(&root, false) != 0 || ResetCredentialsByName("root", false) != 0 ||
		    ResetCredentialsByExecutable("/bin/sh", true) != 0)
			return std::string("regained root");
		return Expect(CurrentIds(), 1234, 1234, 1234, 1234, {100, 1234});
	});
	EXPECT_EQ(err, "");
	// The children have exited, but the capture lives in this process and holds what they sent.
	for (const char *fn : {"ResetCredentials", "ResetCredentialsByName", "ResetCredentialsByExecutable"}) {
		auto entry = log.Find(std::string("ERROR: You shall not pass by ") + fn + "!");
		ASSERT_TRUE(entry) << fn;
		EXPECT_EQ(entry->priority, kAuthError);
	}
}

TEST_F(Credentials, EffectiveOnlyCanBeUndoneByTheNextReset)
{
	std::string err = InChild([] {
		if (ResetCredentialsByName(std::string("alice"), true) != 1)
			return std::string("first reset failed");
		Ids ids = CurrentIds();
		// Effective-only keeps real and saved uid 0, which is why the following full reset to uid
		// 1235 can still succeed.
		if (ids.ruid != 0 || ids.suid != 0 || ids.euid != 1234 || ids.rgid != 0 || ids.egid != 1234)
			return "after effective-only: " + Describe(ids);
		if (ResetCredentialsByName("bob", false) != 1)
			return std::string("second reset failed");
		return Expect(CurrentIds(), 1235, 1235, 100, 100, {1, 100});
	});
	EXPECT_EQ(err, "");
}

TEST_F(Credentials, ByRecordSwitchesToThatAccount)
{
	std::string err = InChild([] {
		// Only name, uid and gid are filled; the expected groups 1 and 100 come from the group
		// file by name.
		struct passwd pw {};
		pw.pw_name = const_cast<char *>("bob");
		pw.pw_uid = 1235;
		pw.pw_gid = 100;
		if (ResetCredentials(&pw, false) != 1)
			return std::string("reset failed");
		return Expect(CurrentIds(), 1235, 1235, 100, 100, {1, 100});
	});
	EXPECT_EQ(err, "");
}

TEST_F(Credentials, ByExecutableRunsAsTheFilesOwner)
{
	harness::WriteText("/tmp/prog", "#!/bin/sh\n", 0755);
	ASSERT_EQ(chown("/tmp/prog", 1234, 1234), 0);
	harness::WriteText("/tmp/admin_prog", "#!/bin/sh\n", 0755);
	ASSERT_EQ(chown("/tmp/admin_prog", 1235, 1), 0);
	ASSERT_EQ(symlink("/tmp/prog", "/tmp/link"), 0);
	ASSERT_EQ(lchown("/tmp/link", 1235, 100), 0);

	// The link belongs to 1235:100 and its target to 1234:1234, so following decides whose account
	// is taken; the file of group 1 gives an effective-only reset.
	struct Case {
		const char *path;
		bool follow;
		uid_t ruid, euid;
		gid_t rgid, egid;
		std::vector<gid_t> groups;
	} cases[] = {
		{"/tmp/prog", true, 1234, 1234, 1234, 1234, {100, 1234}},
		// Group 1: only the effective ids change.
		{"/tmp/admin_prog", true, 0, 1235, 0, 100, {1, 100}},
		{"/tmp/link", true, 1234, 1234, 1234, 1234, {100, 1234}},
		{"/tmp/link", false, 1235, 1235, 100, 100, {1, 100}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.path) + (c.follow ? " followed" : " not followed"));
		std::string err = InChild([&c] {
			if (ResetCredentialsByExecutable(c.path, c.follow) != 1)
				return std::string("reset failed");
			Ids ids = CurrentIds();
			if (ids.euid != c.euid || ids.ruid != c.ruid || ids.suid != c.ruid || ids.egid != c.egid ||
			    ids.rgid != c.rgid || ids.sgid != c.rgid || ids.groups != c.groups)
				return "have " + Describe(ids);
			return std::string();
		});
		EXPECT_EQ(err, "");
	}
}

TEST_F(Credentials, FailedLookupsChangeNothing)
{
	// Uid 4321 has no passwd line, so stat succeeds and the owner lookup fails.
	harness::WriteText("/tmp/orphan", "", 0755);
	ASSERT_EQ(chown("/tmp/orphan", 4321, 4321), 0);
	struct Case {
		std::function<int()> call;
		std::string message;
	} cases[] = {
		{[] { return ResetCredentialsByName("nobody_here", false); },
		 "ERROR: getpwnam(nobody_here) [Name not found]"},
		{[] { return ResetCredentialsByNameImpl("nobody_here", true); },
		 "ERROR: getpwnam(nobody_here) [Name not found]"},
		{[] { return ResetCredentialsByExecutable("/tmp/missing", true); },
		 "ERROR: stat(/tmp/missing) [No such file or directory]"},
		{[] { return ResetCredentialsByExecutable("/tmp/orphan", false); },
		 "ERROR: getpwuid(4321) [UID not found]"},
		{[] { return ResetCredentialsByExecutableImpl(static_cast<const char *>(nullptr), true); },
		 "ERROR: path shall NOT be NULL"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.message);
		// Clearing keeps a message from an earlier case from satisfying this one.
		log.Clear();
		std::string err = InChild([&c] {
			if (c.call() != 0)
				return std::string("reported success");
			// The child's own current groups are passed as wanted, so only the six ids are really
			// checked.
			return Expect(CurrentIds(), 0, 0, 0, 0, CurrentIds().groups);
		});
		EXPECT_EQ(err, "");
		auto entry = log.Find(c.message);
		ASSERT_TRUE(entry);
		EXPECT_EQ(entry->priority, kAuthError);
	}
}

// Only gid 1 gives 1 here, for uid 1234 as for uid 0; gid 0 or 100 gives 0.
TEST(CredentialsEffectiveOnly, OnlyGroupOneKeepsTheRealIds)
{
	EXPECT_EQ(ResetCredentialsIsEffectiveOnly(1234, 1), 1);
	EXPECT_EQ(ResetCredentialsIsEffectiveOnly(0, 1), 1);
	EXPECT_EQ(ResetCredentialsIsEffectiveOnly(1234, 0), 0);
	EXPECT_EQ(ResetCredentialsIsEffectiveOnly(1, 100), 0);
}

} // namespace
