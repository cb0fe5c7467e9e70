// Helpers of the root-partition tests: directory order, the mount table and a
// look inside the ext4 image that stands at /dev/sda1.
#ifndef TESTS_UPDATER_ROOT_HELPERS_H
#define TESTS_UPDATER_ROOT_HELPERS_H

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

#include "files.h"
#include "sandbox.h"

namespace roottest {

constexpr const char *kDevice = "/dev/sda1";

// Each test case whose name holds "Image" gets a fresh 16 MiB ext4 file system at
// /dev/sda1, where a system without RAID keeps its root partition.
inline void AttachRootImage(harness::Sandbox &box, const std::string &test)
{
	if (test.find("Image") == std::string::npos || !harness::LoopDevicesAvailable())
		return;
	box.MakeDir("/var/tmp");
	std::string image = box.HostPath("/var/tmp/root.img");
	if (harness::MakeExtImage(image, "ext4", 16))
		box.AttachImage(image, kDevice);
}

inline bool HaveRootImage()
{
	struct stat st;
	return stat(kDevice, &st) == 0 && S_ISBLK(st.st_mode);
}

#define ROOTTEST_NEED_IMAGE()                                                                      \
	do {                                                                                        \
		if (!roottest::HaveRootImage())                                                     \
			GTEST_SKIP() << "no loop device for the root partition image (/dev/loop-control)"; \
	} while (0)

// Entry names of dir as readdir gives them, without "." and "..".
inline std::vector<std::string> ReaddirOrder(const std::string &dir)
{
	std::vector<std::string> names;
	DIR *d = opendir(dir.c_str());
	if (!d)
		return names;
	while (struct dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (name != "." && name != "..")
			names.push_back(name);
	}
	closedir(d);
	return names;
}

// The entries of order that are in wanted, keeping order.
inline std::vector<std::string> Keep(const std::vector<std::string> &order, const std::vector<std::string> &wanted)
{
	std::vector<std::string> kept;
	for (const auto &n : order)
		for (const auto &w : wanted)
			if (n == w)
				kept.push_back(n);
	return kept;
}

// Sources of the mounts at mountPoint, oldest first.
inline std::vector<std::string> MountsAt(const std::string &mountPoint)
{
	std::vector<std::string> devices;
	std::ifstream in("/proc/mounts");
	for (std::string line; std::getline(in, line);) {
		std::istringstream fields(line);
		std::string dev, dir;
		fields >> dev >> dir;
		if (dir == mountPoint)
			devices.push_back(dev);
	}
	return devices;
}

// Regular files below dir (relative path -> content); directories as path + "/".
inline std::map<std::string, std::string> Tree(const std::string &dir)
{
	namespace fs = std::filesystem;
	std::map<std::string, std::string> tree;
	std::error_code ec;
	for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
	     it.increment(ec)) {
		std::string rel = fs::relative(it->path(), dir).string();
		if (it->is_symlink())
			tree[rel] = "->" + fs::read_symlink(it->path()).string();
		else if (it->is_directory())
			tree[rel + "/"] = "";
		else
			tree[rel] = harness::ReadText(it->path().string());
	}
	return tree;
}

// Mounts the root partition image at /tmp/img for a look, unmounted again on scope exit.
class ImageMount {
public:
	ImageMount()
	{
		std::filesystem::create_directories(kDir);
		ok_ = mount(kDevice, kDir, "ext4", 0, nullptr) == 0;
	}
	~ImageMount()
	{
		if (ok_)
			umount(kDir);
	}
	ImageMount(const ImageMount &) = delete;
	ImageMount &operator=(const ImageMount &) = delete;
	bool Ok() const { return ok_; }
	std::string Path(const std::string &rel = "") const { return rel.empty() ? kDir : std::string(kDir) + "/" + rel; }

	static constexpr const char *kDir = "/tmp/img";

private:
	bool ok_ = false;
};

} // namespace roottest

#endif
