/*
 * Tests the two path parsers. QUORVolumePathParse reports the kind of volume a path starts with
 * and its number; it returns 1 on a match, 0 for an unsupported path (with a log message) and -1
 * for null arguments. QUORVolumePathRootGet returns the root directory and type, returning 0 on
 * success and -1 both for no match and for null arguments. Only null arguments set the qlibc
 * error.
 */
#include <gtest/gtest.h>
#include <string>

#include "log_capture.h"
#include "qlibc/error.h"
#include "quorsdk/volume.h"

TEST(VolumePathParse, KindsAndNumbers)
{
	struct {
		const char *path;
		int ret;
		int num;
		int type;
	} cases[] = {
		{"/volume1/share", 1, 1, VOLUME_PATH_INTERNAL},
		{"/volume12", 1, 12, VOLUME_PATH_INTERNAL},
		{"/volume", 1, 0, VOLUME_PATH_INTERNAL},
		{"/volume/x", 1, 0, VOLUME_PATH_INTERNAL},
		{"/volume1a/x", 0, 0, 0},
		{"/volume1.snap_3", 0, 0, 0},
		{"/volumeX3/x", 1, 3, VOLUME_PATH_X},
		{"/volumeX", 1, 0, VOLUME_PATH_X},
		{"/volumeXa", 0, 0, 0},
		{"/volumeUSB2/usbshare1", 1, 2, VOLUME_PATH_USB},
		// No digit check past the longer prefixes.
		{"/volumeUSBx/usbshare", 1, 0, VOLUME_PATH_USB},
		{"/volumeSATA7/satashare", 1, 7, VOLUME_PATH_SATA},
		{"/volumeSATA/satashare", 1, 0, VOLUME_PATH_SATA},
		{"/volumeGluster1/x", 1, 1, VOLUME_PATH_GLUSTER},
		{"/mnt/x", 0, 0, 0},
		{"volume1", 0, 0, 0},
		{"", 0, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		harness::LogCapture log("/dev/log");
		// Both fields are preset to -5 so a successful parse can be seen writing them.
		VolumePathInfo info = {-5, -5};
		ASSERT_EQ(QUORVolumePathParse(c.path, &info), c.ret);
		if (c.ret == 1) {
			EXPECT_EQ(info.vol_num, c.num);
			EXPECT_EQ(info.path_type, c.type);
		} else {
			// Every unsupported path, the empty one included, is expected to be logged with the
			// path appended.
			EXPECT_TRUE(log.Has(std::string("NOT supported volume path: ") + c.path));
		}
	}
}

TEST(VolumePathParse, BadArguments)
{
	VolumePathInfo info;
	struct {
		const char *path;
		VolumePathInfo *out;
	} cases[] = {{nullptr, &info}, {"/volume1", nullptr}};
	for (const auto &c : cases) {
		QLIBCErrorSet(0, nullptr, 0);
		EXPECT_EQ(QUORVolumePathParse(c.path, c.out), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	}
}

TEST(VolumePathRootGet, Roots)
{
	// The share name is 208 characters long. The root keeps "/volumeUSB1/" (12 characters) plus
	// 115 of them, 127 characters in all.
	const std::string longShare = "usbshare" + std::string(200, 'z');
	const std::string longPath = "/volumeUSB1/" + longShare + "/dir";
	struct {
		std::string path;
		int ret;
		std::string root;
		int type;
	} cases[] = {
		{"/volume1/share/dir", 0, "/volume1", VOLUME_PATH_INTERNAL},
		{"/volume1", 0, "/volume1", VOLUME_PATH_INTERNAL},
		{"/volume2.snap_5/a", 0, "/volume2.snap_5", VOLUME_PATH_INTERNAL},
		{"/volume2.snap_5", 0, "/volume2.snap_5", VOLUME_PATH_INTERNAL},
		{"/volumeGluster3/a", 0, "/volumeGluster3", VOLUME_PATH_GLUSTER},
		{"/volumeX4/a/b", 0, "/volumeX4", VOLUME_PATH_X},
		{"/volumeUSB1/usbshare1-2/dir", 0, "/volumeUSB1/usbshare1-2", VOLUME_PATH_USB},
		{"/volumeUSB1/usbshare/dir", 0, "/volumeUSB1/usbshare", VOLUME_PATH_USB},
		{"/volumeUSB1/usbshare", 0, "/volumeUSB1/usbshare", VOLUME_PATH_USB},
		// A USB component only has to begin with the word and is kept as found.
		{"/volumeUSB2/usbsharefoo/x", 0, "/volumeUSB2/usbsharefoo", VOLUME_PATH_USB},
		{longPath, 0, "/volumeUSB1/" + longShare.substr(0, 127 - 12), VOLUME_PATH_USB},
		{"/volumeSATA1/satashare/dir", 0, "/volumeSATA1/satashare", VOLUME_PATH_SATA},
		{"/volumeSATA1/satashare2-3/dir", 0, "/volumeSATA1/satashare2-3", VOLUME_PATH_SATA},
		{"/volumeSATA/satashare1-2/x", 0, "/volumeSATA/satashare1-2", VOLUME_PATH_SATA},
		{"/volumeSATA/satashare", 0, "/volumeSATA/satashare", VOLUME_PATH_SATA},
		{"/volumeSATA/satasharex", 0, "/volumeSATA/satashare", VOLUME_PATH_SATA},
		{"/volumeSATA1/other/x", -1, "", 0},
		{"/volumeSATA1/satasharex/x", -1, "", 0},
		{"/volumeUSB1/other/x", -1, "", 0},
		{"/volumeUSB/usbshare", -1, "", 0},
		{"/volume", -1, "", 0},
		{"/volumeX/a", -1, "", 0},
		{"/mnt/x", -1, "", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		QLIBCErrorSet(0, nullptr, 0);
		// The root buffer is zeroed and path_type set to -5 so stale values cannot pass the
		// checks.
		VolumeRoot root = {};
		root.path_type = -5;
		ASSERT_EQ(QUORVolumePathRootGet(c.path.c_str(), &root), c.ret);
		if (c.ret == 0) {
			EXPECT_EQ(std::string(root.root), c.root);
			EXPECT_EQ(root.path_type, c.type);
		}
		// No match is not an error.
		EXPECT_EQ(QLIBCErrorGet(), 0);
	}
	VolumeRoot root;
	EXPECT_EQ(QUORVolumePathRootGet(nullptr, &root), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QUORVolumePathRootGet("/volume1", nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}
