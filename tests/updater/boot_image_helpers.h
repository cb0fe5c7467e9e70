// Shared by the boot-image tests: a patch directory with its manifest, the
// installed system's identity, stand-in tools and a look at the boot partition.
#ifndef TESTS_UPDATER_BOOT_IMAGE_HELPERS_H
#define TESTS_UPDATER_BOOT_IMAGE_HELPERS_H

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "qlibc/cksum.h"
#include "updater.h"

namespace boottest {

constexpr const char *kPatchDir = "/run/patch";
constexpr const char *kVolume = "/run/volume1";
constexpr const char *kBackupDir = "/run/volume1/quorb@ckup";
// The names of a complete backup set, one a line, beside its copies.
constexpr const char *kSetMarker = "images.done";
constexpr const char *kBootMnt = "/tmp/bootmnt";
constexpr const char *kScratch = "/tmp/checksum.quor.tmp";
constexpr const char *kRealCksum = "/usr/libexec/quortest/cksum";
constexpr const char *kRealMount = "/usr/libexec/quortest/mount";
// Each stand-in appends one line per run here.
constexpr const char *kCksumRuns = "/run/cksum.runs";
constexpr const char *kCksumFail = "/run/cksum.fail";
constexpr const char *kDumpCalls = "/run/dump.calls";
constexpr const char *kMountCalls = "/run/mount.calls";

// Fails the first N runs (N in /run/cksum.fail), then is the real stand-in.
// A failing run first runs the script /run/cksum.spoil when there is one.
// Also fails the next N runs on a file of the boot partition, N in
// /run/cksum.fail.boot, counted down.
constexpr const char *kCksumSpoil = "/run/cksum.spoil";
constexpr const char *kCksumFailBoot = "/run/cksum.fail.boot";
constexpr const char *kCksumWrapper = R"(#!/bin/sh
echo "$*" >> /run/cksum.runs
case " $* " in
*" /tmp/bootmnt/"*)
	left=$(cat /run/cksum.fail.boot 2>/dev/null || echo 0)
	if [ "$left" -gt 0 ]; then
		echo $((left - 1)) > /run/cksum.fail.boot
		exit 1
	fi ;;
esac
fail=0
[ -f /run/cksum.fail ] && fail=$(cat /run/cksum.fail)
runs=$(wc -l < /run/cksum.runs)
if [ "$runs" -le "$fail" ]; then
	[ -f /run/cksum.spoil ] && sh /run/cksum.spoil
	exit 1
fi
exec /usr/libexec/quortest/cksum "$@"
)";

constexpr const char *kDumpTool = R"(#!/bin/sh
echo "dump $*" >> /run/dump.calls
)";

// With /run/mount.exit it mounts nothing and exits with the status it holds.
constexpr const char *kMountExit = "/run/mount.exit";
constexpr const char *kMountWrapper = R"sh(#!/bin/sh
echo "$*" >> /run/mount.calls
[ -f /run/mount.exit ] && exit "$(cat /run/mount.exit)"
exec /usr/libexec/quortest/mount "$@"
)sh";

constexpr const char *kImages[] = {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz"};

inline std::string Path(const std::string &dir, const std::string &name)
{
	return dir + "/" + name;
}

inline bool Exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// The lines of path; none when it is missing.
inline std::vector<std::string> Lines(const std::string &path)
{
	return harness::SplitLines(harness::ReadText(path));
}

inline int CountLines(const std::string &path)
{
	return static_cast<int>(Lines(path).size());
}

// The manifest entry of name in dir, as the patch's builder writes it:
// the cksum line, size + sample offset, sample.
// tool is the cksum stand-in's path where this process sees it.
inline std::string ManifestLine(const std::string &dir, const std::string &name, const std::string &tool = kRealCksum)
{
	std::string cmd = "cd '" + dir + "' && " + tool + " -o 3 '" + name + "'";
	FILE *p = popen(cmd.c_str(), "r");
	char line[512] = "";
	if (!p || !fgets(line, sizeof(line), p)) {
		if (p)
			pclose(p);
		return "";
	}
	pclose(p);
	line[strcspn(line, "\n")] = '\0';
	int offset = -1, sample = 0, size = 0;
	std::string path = Path(dir, name);
	if (QLIBCCksumFileSample(path.c_str(), &offset, &sample, &size) != 0)
		return "";
	return std::string(line) + " " + std::to_string(size + offset) + " " + std::to_string(sample);
}

// The installed system and the patch both readable, as the install asks.
inline void WriteIdentities(bool patchVersion = true)
{
	harness::WriteText("/etc.defaults/quorinfo.conf", "unique=\"quor_x86_ts-x31\"\n");
	harness::WriteText("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
						     "productversion=\"6.2\"\nbuildnumber=\"8000\"\n");
	std::string version = Path(kPatchDir, "VERSION");
	if (patchVersion)
		harness::WriteText(version, "majorversion=\"6\"\nminorversion=\"3\"\nbuildphase=\"0\"\n"
					    "productversion=\"6.3\"\nbuildnumber=\"8100\"\nunique=\"quor_x86_ts-x31\"\n"
					    "extractsize=\"1024\"\npackageextractsize=\"1024\"\n"
					    "indexdbextractsize=\"1024\"\nquorhdpackimgextractsize=\"1024\"\n");
	else
		remove(version.c_str());
}

struct Patch {
	std::map<std::string, std::string> images; // name -> content
	// Names whose lines the patch manifest holds, in manifest order (the
	// builder lists them unsorted); extra lines go first.
	std::vector<std::string> listed;
	std::vector<std::string> extraLines;
};

// A patch directory at kPatchDir, entered, with the driver's globals set.
// Returns the manifest lines by name.
inline std::map<std::string, std::string> MakePatch(const Patch &patch)
{
	// Not from inside the directory that goes.
	if (chdir("/") != 0)
		return {};
	std::filesystem::remove_all(kPatchDir);
	// A fresh unit too: no change of an earlier case's directory stands.
	std::filesystem::remove_all("/etc/quorupdate");
	std::filesystem::create_directories(kPatchDir);
	for (const auto &[name, content] : patch.images)
		harness::WriteText(Path(kPatchDir, name), content);
	WriteIdentities();
	std::map<std::string, std::string> lines;
	std::string manifest;
	for (const auto &l : patch.extraLines)
		manifest += l + "\n";
	for (const auto &name : patch.listed) {
		if (!patch.images.count(name))
			continue;
		lines[name] = ManifestLine(kPatchDir, name);
		manifest += lines[name] + "\n";
	}
	harness::WriteText(Path(kPatchDir, "checksum.quor"), manifest);
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchDir);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVolume);
	std::filesystem::create_directories(kVolume);
	if (chdir(kPatchDir) != 0)
		return {};
	return lines;
}

// The boot-image set as the flash phase sets it up.
inline void LoadBootImageSet(PATCHINFO *table, int *count)
{
	for (int i = 0; i < 3; ++i)
		table[i] = gBootImageSet[i];
	*count = 3;
}

// The last progress record, e.g. "P:80".
inline std::string Progress()
{
	std::string text = harness::ReadText(UPDT_SZF_PROGRESS);
	size_t end = text.find(':', text.find(':') + 1);
	return end == std::string::npos ? text : text.substr(0, end);
}

// Name -> content of the regular files in dir.
inline std::map<std::string, std::string> Files(const std::string &dir)
{
	std::map<std::string, std::string> files;
	std::error_code ec;
	for (const auto &e : std::filesystem::directory_iterator(dir, ec))
		if (e.is_regular_file() && e.path().filename() != "lost+found")
			files[e.path().filename().string()] = harness::ReadText(e.path().string());
	return files;
}

// Files(dir) of a backup directory, with the set's marker shown as the names
// it covers, one a line.
inline std::map<std::string, std::string> BackupFiles(const std::string &dir)
{
	auto files = Files(dir);
	auto marker = files.find(kSetMarker);
	if (marker == files.end())
		return files;
	std::string names;
	for (const auto &line : harness::SplitLines(marker->second))
		if (line.rfind("image=", 0) == 0)
			names += line.substr(6) + "\n";
	marker->second = names;
	return files;
}

} // namespace boottest

#endif
