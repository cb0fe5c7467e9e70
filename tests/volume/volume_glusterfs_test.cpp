/*
 * Checks the gluster queries against two settings files: /etc/quorinfo.conf, which holds the
 * join_zms_tvn flag, and the package's own conf, which holds role and gluster_id. Each role case
 * deletes both files, writes only the ones it names, then checks role, joined role, cluster id,
 * storage-node status and role-mask tests together. The brick tests turn a path into its volume
 * root and expect a volume to count as used only on a joined storage node that has an @brick entry
 * there. The dual-head flag in /etc.defaults decides whether X volumes count too.
 */
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "files.h"
#include "log_capture.h"
#include "quorsdk/volume.h"

namespace {
// The package settings file; when it is absent the cases expect every query to report no role.
constexpr const char *kGlusterConf = "/var/packages/Brickward/etc/quorgluster.conf";
}

TEST(VolumeGlusterfsRole, RoleJoinedRoleIdAndStorageNode)
{
	// Roles 1 to 15 are accepted, while 0, 16 and a non-number read as 0. A joined role also needs
	// join_zms_tvn set to yes in any case and a gluster_id. idRet is 4 for the id "abc", one more
	// than its three characters. Storage is expected for roles 1, 3 and 15 but not 2.
	struct {
		const char *name;
		const char *info;    // /etc/quorinfo.conf, NULL: absent
		const char *gluster; // NULL: package not installed
		int role;
		int joined;
		int idRet;
		const char *id;
		int storage;
	} cases[] = {
		{"no package", "join_zms_tvn=yes\n", nullptr, 0, 0, 0, "", 0},
		{"storage node", "join_zms_tvn=yes\n", "role=1\ngluster_id=abc\n", 1, 1, 4, "abc", 1},
		{"join written in capitals", "join_zms_tvn=YES\n", "role=3\ngluster_id=abc\n", 3, 3, 4, "abc", 1},
		{"other role", "join_zms_tvn=yes\n", "role=2\ngluster_id=abc\n", 2, 2, 4, "abc", 0},
		{"highest role", "join_zms_tvn=yes\n", "role=15\ngluster_id=abc\n", 15, 15, 4, "abc", 1},
		{"role too high", "join_zms_tvn=yes\n", "role=16\ngluster_id=abc\n", 0, 0, 0, "", 0},
		{"role zero", "join_zms_tvn=yes\n", "role=0\ngluster_id=abc\n", 0, 0, 0, "", 0},
		{"role not a number", "join_zms_tvn=yes\n", "role=abc\ngluster_id=abc\n", 0, 0, 0, "", 0},
		{"no role", "join_zms_tvn=yes\n", "gluster_id=abc\n", 0, 0, 0, "", 0},
		{"not joined", "join_zms_tvn=no\n", "role=1\ngluster_id=abc\n", 1, 0, 0, "", 0},
		{"no settings", nullptr, "role=1\ngluster_id=abc\n", 1, 0, 0, "", 0},
		{"no cluster id", "join_zms_tvn=yes\n", "role=1\n", 1, 0, 0, "", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Both files are removed first so that a file written by an earlier case cannot leak into
		// this one.
		std::filesystem::remove("/etc/quorinfo.conf");
		std::filesystem::remove(kGlusterConf);
		if (c.info)
			harness::WriteText("/etc/quorinfo.conf", c.info);
		if (c.gluster)
			harness::WriteText(kGlusterConf, c.gluster);
		EXPECT_EQ(QUORGlusterfsRoleGet(), c.role);
		EXPECT_EQ(QUORGlusterfsJoinedRoleGet(), c.joined);
		// The buffer is read only when a positive length is expected, because a zero return leaves
		// it unspecified for these checks.
		char id[64] = "untouched";
		EXPECT_EQ(QUORGlusterfsIdGet(id, sizeof(id)), c.idRet);
		if (c.idRet > 0) {
			EXPECT_STREQ(id, c.id);
		}
		EXPECT_EQ(QUORGlusterfsIsStorageNode(), c.storage);
		// A full mask matches exactly when the joined role is nonzero. A zero mask matches
		// nothing, so the second expectation works out to 0 in every case.
		EXPECT_EQ(QUORGlusterfsRoleTest(0xF), c.joined > 0 ? 1 : 0);
		EXPECT_EQ(QUORGlusterfsRoleTest(0), c.joined > 0 ? 0 : c.joined);
	}
}

TEST(VolumeGlusterfsRole, BadArguments)
{
	harness::LogCapture log("/dev/log");
	char buf[64];
	// Not joined: the buffer is never looked at.
	EXPECT_EQ(QUORGlusterfsIdGet(nullptr, 0), 0);
	harness::WriteText("/etc/quorinfo.conf", "join_zms_tvn=yes\n");
	harness::WriteText(kGlusterConf, "role=1\ngluster_id=abc\n");
	// Once the node is joined, a null buffer and a 63-byte buffer both give -1. The 64-byte buffer
	// used above is accepted, so 64 is the smallest size these cases allow.
	EXPECT_EQ(QUORGlusterfsIdGet(nullptr, 64), -1);
	EXPECT_EQ(QUORGlusterfsIdGet(buf, 63), -1);
	EXPECT_TRUE(log.Has("Bad Parameter"));
	// A null key is an error, while a key absent from the package file just returns 0.
	EXPECT_EQ(QUORGlusterfsConfValueGet(nullptr, buf, sizeof(buf)), -1);
	EXPECT_EQ(QUORGlusterfsConfValueGet("missing", buf, sizeof(buf)), 0);
	EXPECT_EQ(QUORVolumeIsUsedByGlusterfs(nullptr), -1);
	EXPECT_TRUE(log.Has("Bad Parameter."));
}

TEST(VolumeIsUsedByGlusterfs, Roots)
{
	harness::WriteText("/etc/quorinfo.conf", "join_zms_tvn=yes\n");
	harness::WriteText(kGlusterConf, "role=1\ngluster_id=abc\n");
	for (const char *d : {"/volume1/@brick", "/volume2/share", "/volume3.snap_1/@brick", "/volumeX1/@brick",
			      "/volumeUSB1/usbshare/@brick", "/volume4/old@brick.1"})
		std::filesystem::create_directories(d);
	// A path is judged by its root, so /volume1/share/deep counts although it was never created.
	// -1 means the root could not be listed or the path has no volume root at all.
	struct {
		const char *path;
		int ret;
	} cases[] = {
		{"/volume1", 1},
		{"/volume1/share/deep", 1},
		{"/volume2/share", 0},
		{"/volume3.snap_1/x", 1},
		{"/volume4", 1},
		// X volumes count only on a dual-head platform, others never.
		{"/volumeX1/x", 0},
		{"/volumeUSB1/usbshare/x", 0},
		{"/volume9/x", -1}, // the root cannot be listed
		{"/mnt/x", -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		EXPECT_EQ(QUORVolumeIsUsedByGlusterfs(c.path), c.ret);
	}
	// Not a storage node: nothing is a brick, whatever the path.
	harness::WriteText(kGlusterConf, "role=2\ngluster_id=abc\n");
	for (const char *p : {"/volume1", "/mnt/x"})
		EXPECT_EQ(QUORVolumeIsUsedByGlusterfs(p), 0) << p;
}

TEST(VolumeIsUsedByGlusterfs, XVolumeOnADualHeadPlatform)
{
	// The flag value is written quoted. With it set, an X volume with a brick entry counts and one
	// without does not.
	harness::WriteText("/etc.defaults/quorinfo.conf", "support_dual_head=\"yes\"\n");
	harness::WriteText("/etc/quorinfo.conf", "join_zms_tvn=yes\n");
	harness::WriteText(kGlusterConf, "role=1\ngluster_id=abc\n");
	std::filesystem::create_directories("/volumeX1/@brick");
	std::filesystem::create_directories("/volumeX2/share");
	EXPECT_EQ(QUORVolumeIsUsedByGlusterfs("/volumeX1/x"), 1);
	EXPECT_EQ(QUORVolumeIsUsedByGlusterfs("/volumeX2/share"), 0);
}
