// The sweep's system model of full_run_sweep_model.h: the whole systems a
// run may leave, the patches' files and backups it must keep, and the runs
// made under ptrace to be killed at a changing system call.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "boot_image_helpers.h"
#include "fakemtd_client.h"
#include "full_run_fixture.h"
#include "full_run_sweep_model.h"
#include "log_capture.h"
#include "quorhw/mtd.h"
#include "updater.h"

namespace fullrun::sweep {

std::string Padded(const std::string &image, uint32_t size)
{
	return image.size() >= size ? image : image + std::string(size - image.size(), '\xff');
}

// The directory's entries up to its end.
std::vector<FisDirectoryEntry> Directory()
{
	std::vector<FisDirectoryEntry> entries;
	const std::string dir = fakemtd::Contents("/dev/mtd5");
	for (size_t off = 0; off + sizeof(FisDirectoryEntry) <= dir.size(); off += sizeof(FisDirectoryEntry)) {
		FisDirectoryEntry e;
		memcpy(&e, dir.data() + off, sizeof(e));
		if (static_cast<unsigned char>(e.name[0]) == 0xFF)
			break;
		entries.push_back(e);
	}
	return entries;
}

std::string EntryName(const FisDirectoryEntry &e)
{
	return std::string(e.name, strnlen(e.name, sizeof(e.name)));
}

constexpr const char *kVolumes[] = {"/volume1", "/volume2"};

// The system the case runs on: false, flash partitions and the eMMC boot
// partition; true, a boot device, whose boot partition holds the system's
// images and whose boot loader the run rewrites.
bool gBootDevice = false;

std::string gOldLoader;
std::vector<std::string> gLoaders;

System Current(const std::string &name)
{
	// The boot loader is not part of the system: it is checked for itself.
	if (gBootDevice)
		return System{name, "", "", 0, 0, 0, 0, 0, 0, BootPartition(kBootDevice)};
	System s{name, fakemtd::Contents("/dev/mtd1"), fakemtd::Contents("/dev/mtd2"), 0, 0, 0, 0, 0, 0,
		 BootPartition(kEmmcDevice)};
	for (const FisDirectoryEntry &e : Directory()) {
		if (EntryName(e) == "zImage") {
			s.zImageLength = e.data_length;
			s.zImageBase = e.flash_base;
			s.zImageSize = e.size;
		} else if (EntryName(e) == "rd.gz") {
			s.rdGzLength = e.data_length;
			s.rdGzBase = e.flash_base;
			s.rdGzSize = e.size;
		}
	}
	return s;
}

std::string Hex(uint32_t v)
{
	char text[16];
	snprintf(text, sizeof(text), "0x%x", v);
	return text;
}

std::string Bounds(const System &s)
{
	return "zImage " + Hex(s.zImageBase) + "+" + Hex(s.zImageSize) + ", rd.gz " + Hex(s.rdGzBase) + "+" +
	       Hex(s.rdGzSize);
}

std::string Shown(const std::string &content)
{
	std::string start = content.substr(0, 24);
	for (char &ch : start)
		if (ch < ' ' || ch > '~')
			ch = '.';
	return start + " of " + std::to_string(content.size()) + " bytes";
}

// A manifest's lines, in any order: a run writes those of the images it
// installs as it installs them.
std::vector<std::string> ManifestLines(const std::string &manifest)
{
	std::vector<std::string> lines = harness::SplitLines(manifest);
	std::sort(lines.begin(), lines.end());
	return lines;
}

// The lines of manifest for the images in boot.
std::string ManifestOf(const std::string &manifest, const std::map<std::string, std::string> &boot)
{
	std::string kept;
	for (const std::string &line : harness::SplitLines(manifest)) {
		const size_t name = line.find(' ', line.find(' ') + 1) + 1;
		const std::string image = line.substr(name, line.find(' ', name) - name);
		if (boot.count(image))
			kept += line + "\n";
	}
	return kept;
}

std::string Differences(const System &a, const System &b)
{
	std::string d;
	if (a.zImage != b.zImage)
		d += "zImage; ";
	if (a.rdGz != b.rdGz)
		d += "rd.gz; ";
	if (a.zImageLength != b.zImageLength || a.rdGzLength != b.rdGzLength)
		d += "directory lengths " + std::to_string(a.zImageLength) + "/" + std::to_string(a.rdGzLength) + " against " +
		     std::to_string(b.zImageLength) + "/" + std::to_string(b.rdGzLength) + "; ";
	if (Bounds(a) != Bounds(b))
		d += "directory bounds " + Bounds(a) + " against " + Bounds(b) + "; ";
	for (const auto &[name, content] : a.boot)
		if (!b.boot.count(name) || (name == "checksum.quor" ? ManifestLines(b.boot.at(name)) != ManifestLines(content)
								   : b.boot.at(name) != content))
			d += "boot " + name + (b.boot.count(name) ? " differs (" + Shown(b.boot.at(name)) + ", not " + Shown(content) + "); " : " missing; ");
	for (const auto &[name, content] : b.boot)
		if (!a.boot.count(name))
			d += "boot " + name + " extra; ";
	return d;
}

bool SameBoot(const System &a, const System &b)
{
	if (a.boot.size() != b.boot.size())
		return false;
	for (const auto &[name, content] : a.boot) {
		auto it = b.boot.find(name);
		if (it == b.boot.end() || (name == "checksum.quor" ? ManifestLines(it->second) != ManifestLines(content)
								  : it->second != content))
			return false;
	}
	return true;
}

bool SameSystem(const System &a, const System &b)
{
	return a.zImage == b.zImage && a.rdGz == b.rdGz && a.zImageLength == b.zImageLength &&
	       a.rdGzLength == b.rdGzLength && Bounds(a) == Bounds(b) && SameBoot(a, b);
}

bool WholeBootLoader()
{
	if (!gBootDevice)
		return true;
	const std::string now = fakemtd::Contents("/dev/mtd0");
	bool whole = now == gOldLoader;
	for (const std::string &loader : gLoaders)
		whole = whole || now == Padded(loader, kLoaderSize);
	return whole;
}

// unreadable: the run could not read the boot loader's partition, and so
// could not put back the old one: its copy must be kept for a later run.
void ExpectWholeBootLoader(const std::string &after, bool unreadable)
{
	bool kept = false;
	for (const char *volume : kVolumes)
		kept = kept || ReadText(std::string(volume) + "/quorb@ckup/RedBoot.msys") == gOldLoader;
	EXPECT_TRUE(WholeBootLoader() || (unreadable && kept))
		<< after << ": the boot loader is not whole: " << Shown(fakemtd::Contents("/dev/mtd0"))
		<< (unreadable ? ", and its copy is lost" : "");
}

// No two partitions share a byte of flash.
void ExpectNoSharedBytes(const std::string &after)
{
	const std::vector<FisDirectoryEntry> entries = Directory();
	for (size_t i = 0; i < entries.size(); ++i)
		for (size_t j = i + 1; j < entries.size(); ++j) {
			const FisDirectoryEntry &a = entries[i], &b = entries[j];
			if (a.flash_base < b.flash_base + b.size && b.flash_base < a.flash_base + a.size)
				ADD_FAILURE() << after << ": directory entries share bytes: " << EntryName(a) << " "
					      << Hex(a.flash_base) << "+" << Hex(a.size) << ", " << EntryName(b) << " "
					      << Hex(b.flash_base) << "+" << Hex(b.size);
		}
}

const Patch kFirst{"new", "8100", 11};
const Patch kNewer{"newer", "8200", 31};
// Its kernel outgrows zImage's partition by a block, which rd.gz gives up.
const Patch kGrown{"grown", "8100", 41, 0x100000 + 0x100};

std::string BootImage(const Patch &p, const std::string &image)
{
	return std::string(p.name) + " " + image + std::string(3000 + p.seed, 'n');
}

// The tree at root as PatchImages::packages tells one; anything neither a
// file nor a directory shows as such.
std::map<std::string, std::string> PackagesAt(const std::string &root)
{
	std::map<std::string, std::string> tree;
	std::error_code ec;
	for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
	     it.increment(ec)) {
		const std::string path = it->path().string().substr(root.size() + 1);
		const fs::file_status st = it->symlink_status(ec);
		if (fs::is_regular_file(st))
			tree[path] = ReadText(it->path().string());
		else if (fs::is_directory(st))
			tree[path + "/"] = "";
		else
			tree[path] = "(neither a file nor a directory)";
	}
	return tree;
}

// Forty packages, ten of them in a directory of their own: a copy cut
// halfway leaves some of them whole, one made but not written, the rest absent.
std::map<std::string, std::string> PackagesOf(const char *build, unsigned seed)
{
	std::map<std::string, std::string> tree{{"base.qpkg", std::string("package of ") + build}, {"apps/", ""}};
	for (unsigned i = 1; i < 40; ++i) {
		char name[32];
		if (i < 30)
			snprintf(name, sizeof(name), "p%02u.qpkg", i);
		else
			snprintf(name, sizeof(name), "apps/a%02u.qpkg", i);
		tree[name] = std::string("package ") + name + " of " + build + "\n" + harness::PseudoText(200 + i, seed + i);
	}
	return tree;
}

PatchImages WritePatch(const Patch &p, const std::string &dir)
{
	if (!fs::exists(dir + "/updater")) {
		// A patch directory of its own, with the program and the boot loader's image.
		fs::create_directories(dir);
		fs::copy_file(UPDATER_BIN, dir + "/updater", fs::copy_options::overwrite_existing);
		chmod((dir + "/updater").c_str(), 0755);
		fs::copy_file(std::string(kPatchDir) + "/RedBoot.msys", dir + "/RedBoot.msys");
	}
	// A boot-device patch brings a boot loader of its own.
	if (gBootDevice) {
		gLoaders.push_back(harness::PseudoBytes(200 + p.seed, p.seed + 2));
		WriteText(dir + "/RedBoot.msys", gLoaders.back());
	}
	for (const char *name : {"zImage", "rd.bin", "hda1.tgz", "indexdb.txz", "quorhdpack_img.txz", "checksum.quor"})
		fs::remove(dir + "/" + name);
	fs::remove_all(dir + "/packages");
	Pairs version = kPatchVersion;
	version["buildnumber"] = p.build;
	WriteKeys(dir + "/VERSION", version);
	const size_t zImageBytes = p.zImageBytes ? p.zImageBytes : 300000 + p.seed;
	PatchImages images{p.name, dir, harness::PseudoBytes(zImageBytes, p.seed),
			   harness::PseudoBytes(200000 + p.seed, p.seed + 1), {}, {}, {}};
	WriteText(dir + "/zImage", images.zImage);
	WriteText(dir + "/rd.bin", images.rdBin);
	images.packages = PackagesOf(p.build, p.seed);
	for (const auto &[path, content] : images.packages)
		if (path.back() != '/')
			WriteText(dir + "/packages/" + path, content);
	fs::remove_all("/tmp/src");
	WriteText("/tmp/src/etc/text", harness::PseudoText(300 * 1024, p.seed));
	EXPECT_EQ(system(("tar -cf /tmp/expected.tar -C /tmp/src . && xz -c /tmp/expected.tar > '" + dir +
			  "/hda1.tgz'")
				 .c_str()),
		  0);
	for (const char *name : {"indexdb.txz", "quorhdpack_img.txz"})
		WriteText(dir + "/" + name, BootImage(p, name));
	std::string manifest;
	for (const char *name : {"quorhdpack_img.txz", "indexdb.txz", "hda1.tgz"})
		manifest += boottest::ManifestLine(dir, name) + "\n";
	WriteText(dir + "/checksum.quor", manifest);
	for (const char *name : {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz", "checksum.quor"})
		images.boot[name] = ReadText(dir + "/" + name);
	for (const char *name : {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz"})
		images.files[name] = ReadText(dir + "/" + name);
	images.files["unpacked"] = ReadText("/tmp/expected.tar");
	return images;
}

uint32_t BlocksOf(size_t bytes)
{
	return static_cast<uint32_t>((bytes + kEb - 1) / kEb) * kEb;
}

System Installs(const PatchImages &p, const System &before, bool small)
{
	System s = before;
	s.name = p.name;
	// A small update on a boot device copies the images the installer put
	// there already, and takes the archive off the partition; the manifest stays.
	if (gBootDevice && small) {
		s.boot.erase("hda1.tgz");
		return s;
	}
	if (gBootDevice) {
		// The archive is not kept on a boot device: the volume holds it.
		s.boot = p.boot;
		s.boot.erase("hda1.tgz");
		s.boot["checksum.quor"] = ManifestOf(p.boot.at("checksum.quor"), s.boot);
		return s;
	}
	s.zImageBase = kParts[1].base;
	s.zImageSize = std::max(kParts[1].size, BlocksOf(p.zImage.size()));
	s.rdGzBase = s.zImageBase + s.zImageSize;
	s.rdGzSize = kParts[2].base + kParts[2].size - s.rdGzBase;
	s.zImage = Padded(p.zImage, s.zImageSize);
	s.zImageLength = static_cast<uint32_t>(p.zImage.size());
	if (!p.rdBin.empty()) {
		s.rdGz = Padded(p.rdBin, s.rdGzSize);
		s.rdGzLength = static_cast<uint32_t>(p.rdBin.size());
	} else {
		s.name += " (" + before.name + " rd.gz)";
	}
	if (!small)
		s.boot = p.boot;
	return s;
}

// The files a patch brings, and where a run puts each on its volume; its
// packages tree goes to QuorUpgradePackages.
struct Moved {
	const char *inPatch;
	const char *onVolume;
};
const Moved kMoved[] = {{"hda1.tgz", "QuorUpgrade.tar.gz"},
			{"indexdb.txz", "QuorUpgradeIndexdb.txz"},
			{"quorhdpack_img.txz", "QuorUpgradeQuorhdpackImg.txz"}};
constexpr const char *kPackagesOnVolume = "QuorUpgradePackages";

// Each file of the patch is where the patch keeps it or on a volume, whole:
// under its final name or in a run's staging directory there; the archive also
// counts as unpacked. The packages tree is whole in one of those places:
// every package with its bytes, nothing else.
void ExpectPatchFilesKept(const PatchImages &p)
{
	std::vector<std::string> places;
	for (const char *volume : kVolumes) {
		places.push_back(volume);
		std::error_code ec;
		for (const auto &e : fs::directory_iterator(volume, ec))
			if (e.path().filename().string().rfind("QuorUpgradeStaging.", 0) == 0)
				places.push_back(e.path().string());
	}
	for (const Moved &m : kMoved) {
		bool kept = ReadText(p.dir + "/" + m.inPatch) == p.files.at(m.inPatch);
		for (const std::string &place : places) {
			kept = kept || ReadText(place + "/" + m.onVolume) == p.files.at(m.inPatch);
			if (strcmp(m.inPatch, "hda1.tgz") == 0)
				kept = kept || ReadText(place + "/QuorUpgrade.tar") == p.files.at("unpacked");
		}
		EXPECT_TRUE(kept) << p.dir << "/" << m.inPatch << " (" << p.name << ") is lost";
	}
	const auto inPatch = PackagesAt(p.dir + "/packages");
	bool whole = inPatch == p.packages;
	for (const std::string &place : places)
		whole = whole || PackagesAt(place + "/" + kPackagesOnVolume) == p.packages;
	EXPECT_TRUE(whole) << p.dir << "/packages (" << p.name << ") is whole nowhere; in the patch directory: "
			   << SetDifferences(p.packages, inPatch);
}

// Whether the file p installs from, as m names it, stands on volume under its
// final name (the archive also as unpacked).
bool MovedOnVolume(const PatchImages &p, const Moved &m, const std::string &volume)
{
	if (ReadText(volume + "/" + m.onVolume) == p.files.at(m.inPatch))
		return true;
	return strcmp(m.inPatch, "hda1.tgz") == 0 && ReadText(volume + "/QuorUpgrade.tar") == p.files.at("unpacked");
}

// Whether every file p installs from stands on volume under its final name.
bool UpgradeOnVolume(const PatchImages &p, const std::string &volume)
{
	for (const Moved &m : kMoved)
		if (!MovedOnVolume(p, m, volume))
			return false;
	return PackagesAt(volume + "/" + kPackagesOnVolume) == p.packages;
}

// A finished run of p leaves every file it installs from on its volume.
void ExpectUpgradeOnVolume(const PatchImages &p, const std::string &volume)
{
	for (const Moved &m : kMoved)
		EXPECT_TRUE(MovedOnVolume(p, m, volume))
			<< "a finished run of " << p.name << " left no " << m.onVolume << " on " << volume;
	const auto packages = PackagesAt(volume + "/" + kPackagesOnVolume);
	EXPECT_TRUE(packages == p.packages) << "a finished run of " << p.name << " left not its packages on " << volume
					    << ": " << SetDifferences(p.packages, packages);
}

// What the archive step leaves on a volume for the next start, path: content.
constexpr const char *kUpgradeNames[] = {"QuorUpgrade.tar",	   "QuorUpgrade.tar.gz",     "checksum.quor",
					 "QuorUpgradePackages", "QuorUpgradeIndexdb.txz", "QuorUpgradeQuorhdpackImg.txz"};

std::map<std::string, std::string> UpgradeFiles(const std::string &only = "")
{
	std::map<std::string, std::string> files;
	for (const char *volume : kVolumes)
		for (const char *name : kUpgradeNames) {
			if (!only.empty() && only != volume)
				continue;
			const std::string path = std::string(volume) + "/" + name;
			std::error_code ec;
			const fs::file_status st = fs::symlink_status(path, ec);
			if (fs::is_directory(st)) {
				files[path + "/"] = "";
				files.merge(Tree(path));
			} else if (fs::is_regular_file(st)) {
				files[path] = ReadText(path);
			}
		}
	return files;
}

// Each of `kept` still where it was, whole.
void ExpectStillThere(const std::map<std::string, std::string> &kept, const std::string &why)
{
	const auto now = UpgradeFiles();
	std::string lost;
	for (const auto &[path, content] : kept) {
		auto it = now.find(path);
		if (it == now.end())
			lost += path + " gone; ";
		else if (it->second != content)
			lost += path + " changed; ";
	}
	EXPECT_TRUE(lost.empty()) << why << ": " << lost;
}

// Which of ps stands whole under the final names on volume, with nothing of
// another set beside it: its index; -1 when no name of a set is there, -2 for
// anything else (what names, in *names).
int WholeSetOn(const std::string &volume, const std::vector<PatchImages> &ps, std::string *names)
{
	std::set<std::string> there;
	for (const char *name : kSetNames) {
		std::error_code ec;
		if (fs::exists(fs::symlink_status(volume + "/" + name, ec)))
			there.insert(name);
	}
	for (const std::string &name : there)
		*names += name + " ";
	if (there.empty())
		return -1;
	// One archive, unpacked or not, beside its manifest, which holds for the set.
	const bool oneArchive = there.count("QuorUpgrade.tar") + there.count("QuorUpgrade.tar.gz") == 1;
	if (!oneArchive || !there.count("checksum.quor") || there.count("sas_fw_upgrade_tool") ||
	    QLIBCCksumCheckDir(volume.c_str()) != 0)
		return -2;
	for (size_t i = 0; i < ps.size(); ++i)
		if (UpgradeOnVolume(ps[i], volume))
			return static_cast<int>(i);
	return -2;
}

// The staging directories with entries on the volumes that no record there
// names (the moves' record, the set's, or one kept under a stopped chain's
// token): what they hold no run would ever put back or remove.
std::string UnnamedStagings()
{
	std::string unnamed;
	for (const char *volume : kVolumes) {
		std::set<std::string> named;
		std::vector<std::string> stagings;
		std::error_code ec;
		for (const auto &e : fs::directory_iterator(volume, ec)) {
			const std::string name = e.path().filename().string();
			std::error_code st;
			if (name.rfind("QuorUpgradeStaging.", 0) == 0 && fs::is_directory(e.symlink_status(st)) &&
			    !fs::is_empty(e.path(), st))
				stagings.push_back(name);
			const bool record = name == "QuorUpgradeSet" || name == "QuorUpgradeMoved" ||
					    (name.rfind("QuorUpgradeMoved.", 0) == 0 &&
					     name.substr(name.size() - 4) != ".new");
			if (!record || !fs::is_regular_file(e.symlink_status(st)))
				continue;
			for (const std::string &line : harness::SplitLines(ReadText(e.path().string())))
				for (const char *key : {"staging=", "remove="})
					if (line.rfind(key, 0) == 0)
						named.insert(line.substr(strlen(key)));
		}
		for (const std::string &name : stagings)
			if (!named.count(name))
				unnamed += std::string(volume) + "/" + name + "; ";
	}
	return unnamed;
}

// The value of the first "key=" line of the file at path; empty without one.
std::string RecordValue(const std::string &path, const std::string &key)
{
	if (!fs::exists(path))
		return "";
	for (const std::string &line : harness::SplitLines(ReadText(path)))
		if (line.rfind(key + "=", 0) == 0)
			return line.substr(key.size() + 1);
	return "";
}

std::string StandingChain()
{
	for (const std::string root : {"", kDiskRoot}) {
		const std::string record = root + "/etc/quorupdate/change";
		const std::string token = RecordValue(record, "token");
		if (token.empty())
			continue;
		for (const std::string &dir : {RecordValue(record, "dir"), std::string(kRenamedPatchDir),
					      std::string(kMovedPatchDir)}) {
			const std::string owner = dir + "/quorb@ckup.owner";
			if (!dir.empty() && fs::exists(owner) && ReadText(owner) == token)
				return token;
		}
	}
	return "";
}

// Whether the set marked by mark belongs to the change of the chain standing.
// A set of an ended chain is stale: no run puts anything back from it,
// whatever it holds (it is retired as its chain ends, or set aside later).
bool OfChain(const std::string &mark, const std::string &standing)
{
	const std::string owner = RecordValue(mark, "owner");
	return owner.empty() || owner == standing;
}

// A backup set marked complete of the change that stands holds the system
// that change started from: no later run can put back anything else from it.
void ExpectBackupsOf(const System &installed, const std::vector<std::string> &installedFlash)
{
	const std::string standing = StandingChain();
	// Every patch directory's, a copy's included.
	for (const char *dir : {kPatchDir, kOtherPatchDir, kCopyPatchDir, kRenamedPatchDir, kMovedPatchDir}) {
		const std::string flash = std::string(dir) + "/b@ckup";
		if (!fs::exists(flash + "/complete") || !OfChain(flash + "/complete", standing))
			continue;
		for (size_t i = 0; i < std::size(kParts); ++i) {
			const std::string saved = flash + "/mtd_" + kParts[i].name;
			if (fs::exists(saved)) {
				EXPECT_TRUE(ReadText(saved) == installedFlash[i]) << saved << " is not of the installed system";
			}
		}
	}
	for (const char *volume : kVolumes) {
		const std::string dir = std::string(volume) + "/quorb@ckup";
		const std::string mark = dir + "/" + boottest::kSetMarker;
		if (!fs::exists(mark) || !OfChain(mark, standing))
			continue;
		for (const char *name : {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz", "checksum.quor"}) {
			const std::string saved = dir + "/" + name;
			if (!fs::exists(saved))
				continue;
			auto it = installed.boot.find(name);
			EXPECT_TRUE(it != installed.boot.end() && ReadText(saved) == it->second)
				<< saved << " is not of the installed system";
		}
	}
}

// The kill points: a run's changing system calls, as a tracer sees them.

// PTRACE_GET_SYSCALL_INFO's answer at a call's entry (the kernel's layout,
// which this C library's headers lack).
struct SyscallEntry {
	uint8_t op; // 1: entry
	uint8_t pad[3];
	uint32_t arch;
	uint64_t instructionPointer, stackPointer;
	uint64_t nr;
	uint64_t args[6];
};
constexpr uint8_t kAtEntry = 1;

// What pid's fd names ("/run/x", "pipe:[7]"), or its working directory for AT_FDCWD.
std::string FdTarget(pid_t pid, long fd)
{
	const std::string link = "/proc/" + std::to_string(pid) + (fd == AT_FDCWD ? "/cwd" : "/fd/" + std::to_string(fd));
	char buf[4096];
	ssize_t n = readlink(link.c_str(), buf, sizeof(buf));
	return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// The string at addr in pid's memory.
std::string PeekString(pid_t pid, uint64_t addr)
{
	std::string s;
	const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return s;
	char buf[256];
	for (ssize_t n; s.size() < 4096 && (n = pread(fd, buf, sizeof(buf), static_cast<off_t>(addr + s.size()))) > 0;) {
		const char *end = static_cast<const char *>(memchr(buf, '\0', static_cast<size_t>(n)));
		s.append(buf, end ? static_cast<size_t>(end - buf) : static_cast<size_t>(n));
		if (end)
			break;
	}
	close(fd);
	return s;
}

// A path the tracee names, with "/proc/self/fd/<n>" (the patch directory the
// run keeps open) put as what the tracee's n names.
std::string TraceePath(pid_t pid, std::string path)
{
	constexpr std::string_view kSelfFd = "/proc/self/fd/";
	if (path.rfind(kSelfFd, 0) != 0)
		return path;
	const size_t end = path.find('/', kSelfFd.size());
	const std::string n = path.substr(kSelfFd.size(), end == std::string::npos ? end : end - kSelfFd.size());
	if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos)
		return path;
	const std::string target = FdTarget(pid, std::stol(n));
	return target.empty() ? path : target + (end == std::string::npos ? "" : path.substr(end));
}

// The calls that change something the next run or the next boot may see, as
// the program makes them itself (the preloaded flash stand-in's device work
// included): data and names written, synced, devices driven, helpers started,
// file systems mounted. Not counted: writes to sockets (the system log) and
// to the stand-in's own journal, and opens that neither create nor truncate.
bool Changes(pid_t pid, const SyscallEntry &info)
{
	switch (info.nr) {
	case SYS_write: case SYS_pwrite64: case SYS_writev: case SYS_pwritev: case SYS_pwritev2: {
		const std::string target = FdTarget(pid, static_cast<long>(info.args[0]));
		return target.rfind("socket:", 0) != 0 && target != fakemtd::kJournal && target != "/dev/null";
	}
	case SYS_sendfile: case SYS_copy_file_range: case SYS_splice: case SYS_fallocate:
	case SYS_truncate: case SYS_ftruncate:
	case SYS_rename: case SYS_renameat: case SYS_renameat2: case SYS_link: case SYS_linkat:
	case SYS_symlink: case SYS_symlinkat: case SYS_unlink: case SYS_unlinkat:
	case SYS_mkdir: case SYS_mkdirat: case SYS_rmdir: case SYS_mknod: case SYS_mknodat:
	case SYS_chmod: case SYS_fchmod: case SYS_fchmodat: case SYS_chown: case SYS_fchown: case SYS_lchown:
	case SYS_fchownat: case SYS_utime: case SYS_utimes: case SYS_utimensat: case SYS_futimesat:
	case SYS_setxattr: case SYS_lsetxattr: case SYS_fsetxattr: case SYS_removexattr: case SYS_lremovexattr:
	case SYS_fremovexattr:
	case SYS_fsync: case SYS_fdatasync: case SYS_sync: case SYS_syncfs: case SYS_sync_file_range: case SYS_msync:
	case SYS_ioctl:
	case SYS_fork: case SYS_vfork: case SYS_clone: case SYS_clone3: case SYS_execve: case SYS_execveat:
	case SYS_mount: case SYS_umount2: case SYS_reboot:
	case SYS_creat: case SYS_openat2:
		return true;
	case SYS_open:
	case SYS_openat: {
		const bool at = info.nr == SYS_openat;
		const uint64_t flags = info.args[at ? 2 : 1];
		if (flags & O_TRUNC)
			return true;
		if (!(flags & O_CREAT))
			return false;
		// Creates only what is not there yet.
		std::string path = TraceePath(pid, PeekString(pid, info.args[at ? 1 : 0]));
		if (path.empty())
			return true;
		if (path[0] != '/')
			path = FdTarget(pid, at ? static_cast<long>(static_cast<int>(info.args[0])) : AT_FDCWD) + "/" + path;
		struct stat st;
		return fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
	}
	default:
		return false;
	}
}

const std::map<uint64_t, const char *> kCallNames = {
	{SYS_write, "write"}, {SYS_pwrite64, "pwrite64"}, {SYS_writev, "writev"}, {SYS_pwritev, "pwritev"},
	{SYS_pwritev2, "pwritev2"}, {SYS_sendfile, "sendfile"}, {SYS_copy_file_range, "copy_file_range"},
	{SYS_splice, "splice"}, {SYS_fallocate, "fallocate"}, {SYS_truncate, "truncate"},
	{SYS_ftruncate, "ftruncate"}, {SYS_rename, "rename"}, {SYS_renameat, "renameat"},
	{SYS_renameat2, "renameat2"}, {SYS_link, "link"}, {SYS_linkat, "linkat"}, {SYS_symlink, "symlink"},
	{SYS_symlinkat, "symlinkat"}, {SYS_unlink, "unlink"}, {SYS_unlinkat, "unlinkat"}, {SYS_mkdir, "mkdir"},
	{SYS_mkdirat, "mkdirat"}, {SYS_rmdir, "rmdir"}, {SYS_mknod, "mknod"}, {SYS_mknodat, "mknodat"},
	{SYS_chmod, "chmod"}, {SYS_fchmod, "fchmod"}, {SYS_fchmodat, "fchmodat"}, {SYS_chown, "chown"},
	{SYS_fchown, "fchown"}, {SYS_lchown, "lchown"}, {SYS_fchownat, "fchownat"}, {SYS_utime, "utime"},
	{SYS_utimes, "utimes"}, {SYS_utimensat, "utimensat"}, {SYS_futimesat, "futimesat"},
	{SYS_setxattr, "setxattr"}, {SYS_lsetxattr, "lsetxattr"}, {SYS_fsetxattr, "fsetxattr"},
	{SYS_removexattr, "removexattr"}, {SYS_lremovexattr, "lremovexattr"}, {SYS_fremovexattr, "fremovexattr"},
	{SYS_fsync, "fsync"}, {SYS_fdatasync, "fdatasync"}, {SYS_sync, "sync"}, {SYS_syncfs, "syncfs"},
	{SYS_sync_file_range, "sync_file_range"}, {SYS_msync, "msync"}, {SYS_ioctl, "ioctl"}, {SYS_fork, "fork"},
	{SYS_vfork, "vfork"}, {SYS_clone, "clone"}, {SYS_clone3, "clone3"}, {SYS_execve, "execve"},
	{SYS_execveat, "execveat"}, {SYS_mount, "mount"}, {SYS_umount2, "umount2"}, {SYS_reboot, "reboot"},
	{SYS_creat, "creat"}, {SYS_openat2, "openat2"}, {SYS_open, "open"}, {SYS_openat, "openat"},
};

// A call as the tracee is about to make it: its name and what it acts on.
std::string Describe(pid_t pid, const SyscallEntry &info)
{
	std::string d = kCallNames.at(info.nr);
	auto fd = [&](int i) { return FdTarget(pid, static_cast<long>(static_cast<int>(info.args[i]))); };
	auto path = [&](int i) { return TraceePath(pid, PeekString(pid, info.args[i])); };
	switch (info.nr) {
	case SYS_write: case SYS_pwrite64: case SYS_writev: case SYS_pwritev: case SYS_pwritev2:
	case SYS_fsync: case SYS_fdatasync: case SYS_syncfs: case SYS_ftruncate: case SYS_fchmod: case SYS_fchown:
	case SYS_ioctl: case SYS_fallocate: case SYS_sync_file_range:
		return d + " " + fd(0);
	case SYS_rename: case SYS_link: case SYS_symlink:
		return d + " " + path(0) + " " + path(1);
	case SYS_renameat: case SYS_renameat2: case SYS_linkat:
		return d + " " + path(1) + " " + path(3);
	case SYS_open: case SYS_creat: case SYS_unlink: case SYS_mkdir: case SYS_rmdir: case SYS_truncate:
	case SYS_chmod: case SYS_chown: case SYS_lchown:
		return d + " " + path(0);
	case SYS_openat: case SYS_unlinkat: case SYS_mkdirat: case SYS_fchmodat: case SYS_fchownat:
		return d + " " + path(1);
	default:
		return d;
	}
}

int RunKilledAtChange(long k, const std::vector<std::string> &args, long &calls, std::string *at,
		      std::map<uint64_t, long> *byCall, const char *until, int nth, const std::string &program)
{
	calls = 0;
	const pid_t pid = StartTraced(args, program);
	if (pid < 0)
		return -1;
	int status = 0;
	if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status) &&
	    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) == 0) {
		bool started = false; // the program itself, past the launcher's exec
		int deliver = 0;
		while (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) == 0) {
			if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
				break;
			const int sig = WSTOPSIG(status);
			deliver = 0;
			if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXEC) {
				started = true;
				continue;
			}
			if (sig != (SIGTRAP | 0x80)) {
				deliver = sig;
				continue;
			}
			SyscallEntry info{};
			if (!started ||
			    ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof(info)), &info) <= 0 ||
			    info.op != kAtEntry || info.arch != AUDIT_ARCH_X86_64 || !Changes(pid, info))
				continue;
			if (byCall)
				++(*byCall)[info.nr];
			++calls;
			if (until ? Describe(pid, info).rfind(until, 0) == 0 && --nth == 0 : calls == k) {
				if (at)
					*at = Describe(pid, info);
				kill(pid, SIGKILL);
				break;
			}
		}
	}
	EndTraced(pid, &status);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunKilledAtChildChange(long k, const std::vector<std::string> &args, long &calls, std::string *at,
			   std::map<uint64_t, long> *byCall, const std::function<bool(const std::string &)> &until,
			   int nth)
{
	calls = 0;
	const pid_t pid = StartTraced(args);
	if (pid < 0)
		return -1;
	int status = 0;
	if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
	    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
		   PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK |
			   PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE) != 0) {
		EndTraced(pid, &status);
		return -1;
	}
	std::set<pid_t> known{pid}, helpers;
	bool killed = false;
	int mainStatus = 0;
	ptrace(PTRACE_SYSCALL, pid, nullptr, 0);
	for (;;) {
		int st = 0;
		const pid_t t = waitpid(-1, &st, __WALL);
		if (t < 0)
			break; // every tracee gone
		if (WIFEXITED(st) || WIFSIGNALED(st)) {
			if (t == pid)
				mainStatus = st;
			known.erase(t);
			continue;
		}
		if (!WIFSTOPPED(st))
			continue;
		const int sig = WSTOPSIG(st);
		const int event = st >> 16;
		int deliver = 0;
		if (!known.count(t)) {
			// A new tracee: its first stop is the kernel's, not a signal to pass on.
			known.insert(t);
			deliver = sig == SIGSTOP ? 0 : sig;
		} else if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC) {
			if (t != pid)
				helpers.insert(t);
		} else if (sig == SIGTRAP && event != 0) {
			// fork, vfork, clone: the new tracee reports on its own.
		} else if (sig == (SIGTRAP | 0x80)) {
			SyscallEntry info{};
			if (!killed && helpers.count(t) &&
			    ptrace(PTRACE_GET_SYSCALL_INFO, t, reinterpret_cast<void *>(sizeof(info)), &info) > 0 &&
			    info.op == kAtEntry && info.arch == AUDIT_ARCH_X86_64 && Changes(t, info)) {
				if (byCall)
					++(*byCall)[info.nr];
				++calls;
				if (until ? until(Describe(t, info)) && --nth == 0 : calls == k) {
					if (at) {
						std::string comm = ReadText("/proc/" + std::to_string(t) + "/comm");
						*at = comm.substr(0, comm.find('\n')) + ": " + Describe(t, info);
					}
					killed = true;
					kill(-pid, SIGKILL);
					for (pid_t each : known)
						kill(each, SIGKILL);
				}
			}
		} else {
			deliver = sig;
		}
		ptrace(PTRACE_SYSCALL, t, nullptr, deliver);
	}
	return WIFEXITED(mainStatus) ? WEXITSTATUS(mainStatus) : 128 + WTERMSIG(mainStatus);
}

std::vector<std::string> ArgsOf(Command command)
{
	switch (command) {
	case Command::Small:
		return {"-r", kVolume};
	case Command::Group:
		return {"-g"};
	case Command::Install:
		break;
	}
	return {"-x"};
}

void PrintTo(const SweepCase &c, std::ostream *os)
{
	*os << c.name;
}

constexpr const char *kZImageFails = "write /dev/mtd1 1 EIO; write /dev/mtd1 2 EIO; write /dev/mtd1 3 EIO";
constexpr const char *kBackupReadFails = "read /dev/mtd3 * EIO";
// On a boot device: the boot images fail all five verifications; the boot
// loader's backup cannot be read.
constexpr const char *kVerifyFails = "verify 5";
constexpr const char *kLoaderReadFails = "read /dev/mtd0 * EIO";
// The archive step's check of the volume's archive fails (the cksum stand-in's rule).
constexpr const char *kArchiveFails = "archive";
constexpr const char *kArchiveFailsFile = "/run/cksum.fail.archive";

// Where a copy of the packages tree to /volume2 is cut: at the helpers' write
// into the twentieth package file there, of forty; that file made but empty.
bool IntoPackageOnVolume2(const std::string &call)
{
	const std::string_view c = call;
	return c.substr(0, 15) == "write /volume2/" && c.size() > 20 && c.substr(c.size() - 5) == ".qpkg";
}
constexpr int kCopyCutAt = 20;
constexpr const char *kCutInCopy = "killed in the packages copy";

const char *Failing()
{
	return gBootDevice ? kVerifyFails : kZImageFails;
}

int FailStatus()
{
	return gBootDevice ? 21 : 20;
}

void SetRunFaults(const char *faults)
{
	fs::remove(boottest::kCksumFailBoot);
	fs::remove(kArchiveFailsFile);
	if (faults == kArchiveFails) {
		WriteText(kArchiveFailsFile, "");
		faults = "";
	}
	if (strncmp(faults, "verify ", 7) == 0) {
		WriteText(boottest::kCksumFailBoot, std::string(faults + 7) + "\n");
		faults = "";
	}
	fakemtd::SetFaults(faults);
}

// Lines of /tmp/mount.args that mount the eMMC boot partition.
int EmmcMounts()
{
	int n = 0;
	for (const auto &line : harness::SplitLines(ReadText("/tmp/mount.args")))
		n += line.find(kEmmcDevice) != std::string::npos;
	return n;
}

bool StopFirstRun(Stop stop)
{
	switch (stop) {
	case Stop::BeforeBackupMark:
		return RunKilledAtCall("read\t/dev/mtd4\t");
	case Stop::AfterBackupMark:
		return RunKilledAtCall("erase\t/dev/mtd1\t");
	case Stop::InFlashWrite:
		return RunKilledAtCall("write\t/dev/mtd2\t");
	case Stop::AfterFlash:
		return RunKilledAfter("C:0");
	case Stop::InCopyPhase:
		return RunKilledAfter("C:70");
	case Stop::AfterMoves:
		return RunKilledAfter("C:100");
	case Stop::AfterSuccess:
		return RunKilledAfter("R:0");
	case Stop::Finished:
	case Stop::AtChange: // the case kills it itself
	case Stop::AtChildChange:
	case Stop::AtCall:
		return false;
	case Stop::BetweenRetirements: {
		const int success = Rank("R:0");
		const std::string marker = std::string(kVolume) + "/quorb@ckup/" + boottest::kSetMarker;
		const bool killed = RunKilledWhen([success, marker] {
			return Rank(ProgressNow()) >= success &&
			       syscall(SYS_faccessat, AT_FDCWD, marker.c_str(), F_OK, 0) != 0;
		});
		// Stopped before the flash set went.
		return killed && fs::exists(std::string(kPatchDir) + "/b@ckup/complete");
	}
	case Stop::BeforeSetMark: {
		long calls = 0;
		const std::string mark = std::string("rename ") + kVolume + "/quorb@ckup/" + boottest::kSetMarker + ".new";
		return RunKilledAtChange(0, {"-x"}, calls, nullptr, nullptr, mark.c_str()) == 128 + SIGKILL &&
		       fs::exists(std::string(kPatchDir) + "/quorb@ckup.volume");
	}
	case Stop::InImagePutBack: {
		fakemtd::SetFaults(kZImageFails);
		fs::remove("/tmp/mount.args");
		// The install mounts the partition once; the put-back's mount is the next one.
		bool killed = RunKilledWhen([] { return EmmcMounts() >= 2; });
		fakemtd::SetFaults("");
		return killed;
	}
	case Stop::AfterGrownEntry:
		return RunKilledWhen([] {
			return JournalText().find("fismodify\t/dev/mtd5\t" + std::to_string(kParts[1].base) + "\t" +
						  std::to_string(BlocksOf(kGrown.zImageBytes)) + "\t") != std::string::npos;
		});
	}
	return false;
}

void InstallBootImagesOf(const PatchImages &p)
{
	SetBootPartition(p.boot, gBootDevice ? kBootDevice : kEmmcDevice);
}

// A small update keeps the boot partition's manifest, which the network
// installer wrote for the images it put there: a later patch that the same
// command installs brings those images.
PatchImages WithBootImagesOf(PatchImages p, const PatchImages &from)
{
	for (const auto &[name, content] : from.boot)
		WriteText(p.dir + "/" + name, content);
	p.boot = from.boot;
	for (const char *name : {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz", "unpacked"})
		p.files[name] = from.files.at(name);
	WriteText("/tmp/expected.tar", p.files["unpacked"]);
	return p;
}

void Restart()
{
	umount2(boottest::kBootMnt, MNT_DETACH);
	umount2("/tmp/emmcmnt", MNT_DETACH);
	umount2(UPDT_ROOT_MOUNT_POINT, MNT_DETACH);
	for (const char *name : {UPDT_SZF_PROGRESS, UPDT_SZF_MESSAGE})
		fs::remove(name);
}

// A network installer started on the appliance: the installed system is the
// one on the disk, which its mount stand-in shows at the mount point.
void SetUpDiskRoot()
{
	for (const char *name : {"VERSION", "quorinfo.conf"})
		WriteText(std::string(kDiskRoot) + "/etc.defaults/" + name, ReadText(std::string("/etc.defaults/") + name));
}

// A boot-device appliance: its boot partition, and the boot loader's two
// partitions on the flash.
void SetUpBootDeviceAppliance()
{
	SetUpAppliance();
	SetBootPartition(kOldBootImages);
	fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, kLoaderSize, kLoaderSize},
			  {"/dev/mtd1", "RedBoot Config", kLoaderSize, 256, 256}});
	fakemtd::Write("/dev/mtd0", harness::PseudoBytes(kLoaderSize, 1));
	fakemtd::ClearJournal();
}

void SetUpSystem(bool bootDevice, bool network)
{
	gBootDevice = bootDevice;
	gLoaders.clear();
	if (bootDevice)
		SetUpBootDeviceAppliance();
	else
		SetUpEmmcAppliance();
	gOldLoader = fakemtd::Contents("/dev/mtd0");
	if (network)
		SetUpDiskRoot();
}

void RunCase(const SweepCase &c, CaseEnd &end, std::string &outcome)
{
	end = CaseEnd::Ran;
	SetUpSystem(c.bootDevice, c.network);
	const PatchImages first = WritePatch(c.stop == Stop::AfterGrownEntry ? kGrown : kFirst);
	if (c.command == Command::Small)
		InstallBootImagesOf(first);
	const System old = Current("old");
	const std::vector<std::string> oldFlash = Snapshot().flash;
	const System whole = Installs(first, old, c.command == Command::Small); // the first patch's system, whole
	System reference = old;			   // what a failing run must leave
	System installed = old;
	std::vector<std::string> installedFlash = oldFlash;
	std::vector<PatchImages> patches = {first}; // every patch directory's files
	std::map<std::string, std::string> held;    // what the last finished run left on its volume
	// Once the stopped run had reported success with its whole system
	// written, a later run may start from it: a failing one may leave it, a
	// successful one build on it.
	std::optional<System> finished;
	PatchImages here = first; // the patch in the first run's directory
	// A run had finished: the same command may refuse, with a whole system.
	bool settled = false;
	std::string said; // what the runs logged
	auto add = [&](const std::string &what) { outcome += (outcome.empty() ? "" : " / ") + what; };
	// The whole systems a run may leave when it ends without writing one of
	// its own: the old one, the first patch's, and what every run that
	// succeeded left.
	std::vector<System> wholes{old, whole};
	auto isWhole = [&](const System &s) {
		return std::any_of(wholes.begin(), wholes.end(), [&](const System &w) { return SameSystem(s, w); });
	};
	// Every patch a run was made of: the upgrade set on a volume is one of
	// theirs, whole, or none; none only on a volume where no run's set stood.
	std::vector<PatchImages> ran = {first};
	std::map<std::string, bool> setStood;
	// Each volume's set as the last run that ended left it, whole or none: a
	// run that fails and rolls back puts no set of its own in its place.
	std::map<std::string, std::map<std::string, std::string>> lastSet;
	// A stopped run that had reported success before its change ended: the
	// set each volume held before it, which a failing run that rolls the
	// flash back to the old system puts back, as long as no run succeeded.
	std::map<std::string, std::pair<std::map<std::string, std::string>, bool>> beforeUnended;
	// The stopped run's directory is gone: the change it names may stay
	// refused, even to the same patch brought back, if the system stays whole.
	bool mayStayRefused = false;

	auto expectKept = [&] {
		for (const PatchImages &p : patches)
			ExpectPatchFilesKept(p);
		ExpectBackupsOf(installed, installedFlash);
	};

	// One run to its end: its status, and what it left checked. recovery: the
	// first run's command once more, which must leave a whole system. cut: the
	// run of the first directory's program, killed with its helpers inside a
	// copy of packages to /volume2 when it makes one.
	auto run = [&](const PatchImages &patch, const std::vector<std::string> &args, const char *faults,
		       bool recovery = false, bool cut = false) {
		const bool group = std::find(args.begin(), args.end(), "-g") != args.end();
		const bool small = std::find(args.begin(), args.end(), "-r") != args.end();
		auto v = std::find(args.begin(), args.end(), "-v");
		const std::string volume = v != args.end() && v + 1 != args.end() ? *(v + 1) : kVolume;
		// A run with a noflashupdate file writes no partition: it may end
		// well only on a whole system, which it leaves as it is.
		const bool noFlash = fs::exists(patch.dir + "/noflashupdate");
		const System before = Current("as the run found it");
		const System wanted = noFlash ? before : Installs(patch, reference, small);
		ran.push_back(patch);
		const auto found = UpgradeFiles();
		const std::string loader = gBootDevice ? fakemtd::Contents("/dev/mtd0") : "";
		fakemtd::ClearJournal();
		SetRunFaults(faults);
		harness::LogCapture log("/dev/log");
		long calls = 0;
		const int status = !cut ? RunUpdater("/", patch.dir + "/updater", args)
					: RunKilledAtChildChange(0, args, calls, nullptr, nullptr, IntoPackageOnVolume2,
								 kCopyCutAt);
		SetRunFaults("");
		Restart();
		const System now = Current("");
		const std::string what = std::string(recovery ? "the recovery " : "") + "run " + Join(args) +
					 (*faults ? "(with faults) " : "") + "of " + patch.name + " exited " +
					 std::to_string(status);
		if (cut && status == 128 + SIGKILL) {
			// Cut inside the copy: a package there made but not written.
			bool halfway = false;
			std::error_code ec;
			for (auto it = fs::recursive_directory_iterator("/volume2", ec);
			     !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
				std::error_code size;
				halfway = halfway || (it->path().extension() == ".qpkg" && it->is_regular_file(size) &&
						      fs::file_size(it->path(), size) == 0 && !size);
			}
			EXPECT_TRUE(halfway) << what << ": not cut inside the packages copy";
			// A killed run: what a finished run left stays, and every patch file.
			ExpectStillThere(held, what + ": the upgrade files of the finished run are not kept");
			expectKept();
			add(kCutInCopy);
			for (const harness::LogEntry &e : log.Entries())
				said += what + ": " + e.message + "\n";
			return status;
		}
		// A run that refuses (or a group run, which rolls nothing back) may
		// leave everything as it found it, to a run that repairs it.
		const bool unchanged = (!recovery || mayStayRefused) && status != 0 &&
				       (status == 15 || status == 7 || group) && SameSystem(now, before);
		if (recovery) {
			EXPECT_TRUE(status == 0 || settled || (status == 15 && mayStayRefused))
				<< what << ": the same command does not resume";
			// Refused, it leaves one whole system all the same.
			EXPECT_TRUE(!unchanged || isWhole(now)) << what << ": refused on no whole system";
		}
		if (noFlash && status == 0) {
			EXPECT_TRUE(isWhole(before)) << what << ": ended well over no whole system: "
						     << Differences(reference, before);
		}
		const System &expected = status == 0 ? wanted : reference;
		const bool whole = SameSystem(now, expected);
		// Or what it left over the whole system the stopped run had written.
		const std::optional<System> over = !finished ? std::nullopt
					      : status == 0 ? std::optional<System>(Installs(patch, *finished, small))
							    : finished;
		const bool onFinished = !whole && over && SameSystem(now, *over);
		EXPECT_TRUE(whole || onFinished || unchanged)
			<< what << ": not the whole " << expected.name << " system: " << Differences(expected, now);
		if (!unchanged)
			ExpectNoSharedBytes(what);
		// A refusal leaves a half-written boot loader to the run it names.
		if (!unchanged || !gBootDevice || fakemtd::Contents("/dev/mtd0") != loader)
			ExpectWholeBootLoader(what, faults == kLoaderReadFails);
		add(std::to_string(status) + ", " +
		    (whole	    ? expected.name
		     : onFinished ? over->name + " (the stopped run's)"
		     : unchanged  ? "unchanged"
		     : SameSystem(now, old) ? "old"
		     : SameSystem(now, wanted) ? wanted.name
		     : SameSystem(now, reference) ? reference.name
						  : "neither"));
		if (group)
			ExpectStillThere(found, what + ": a group run moved the upgrade files it found");
		if (status == 0 && !group && !small)
			ExpectUpgradeOnVolume(patch, volume);
		else
			ExpectStillThere(held, what + ": the upgrade files of the finished run are not kept");
		// What the next start installs: one patch's whole set, or none where
		// none stood. A refusal that changed nothing leaves what it found (a
		// swap cut short stays for the run of its chain).
		if (unchanged)
			ExpectStillThere(found, what + ": a refused run changed the upgrade files");
		for (const char *vol : kVolumes) {
			if (unchanged)
				break;
			std::string names;
			const int set = WholeSetOn(vol, ran, &names);
			const bool rolledBack = status != 0 && status != 7 && status != 15 && !group;
			const bool oldBack = rolledBack && beforeUnended.count(vol) && SameSystem(now, old);
			const auto &[wantSet, stood] = oldBack ? beforeUnended[vol] : std::pair(lastSet[vol], setStood[vol]);
			EXPECT_TRUE(set >= 0 || (set == -1 && !stood))
				<< what << ": " << vol
				<< (set == -1 ? " lost the upgrade set that stood there"
					      : " holds no one patch's whole upgrade set: " + names);
			if (rolledBack) {
				EXPECT_TRUE(SetOn(vol) == wantSet)
					<< what << ": a failed run left another set on " << vol << " than "
					<< (oldBack ? "the one of the flash it put back" : "the last run that ended") << ": "
					<< SetDifferences(wantSet, SetOn(vol));
			}
			if (set != -2) {
				setStood[vol] = set >= 0;
				lastSet[vol] = SetOn(vol);
			}
		}
		if (status == 0) {
			beforeUnended.clear();
			reference = onFinished ? *over : wanted;
			wholes.push_back(reference);
			finished.reset();
			settled = true;
			// A group run's chain ends with what it found on the volumes.
			if (group)
				held.insert(found.begin(), found.end());
			else
				held = UpgradeFiles(volume);
		}
		expectKept();
		for (const harness::LogEntry &e : log.Entries())
			said += what + ": " + e.message + "\n";
		return status;
	};
	// A run killed at a point: a finished run's files stay.
	auto killed = [&](const std::function<bool()> &stop, const char *where) {
		ASSERT_TRUE(stop()) << "the run never reached " << where;
		Restart();
		ExpectStillThere(held, std::string("killed ") + where + ": the upgrade files of the finished run are not kept");
		expectKept();
		add("killed");
	};
	// Where the case ends early, what the runs said for a failure.
	struct Said {
		const std::string &text;
		~Said()
		{
			if (testing::Test::HasFailure() && !text.empty())
				printf("What the runs logged:\n%s", text.c_str());
		}
	} tell{said};

	const std::vector<std::string> command = ArgsOf(c.command);
	bool succeeded = false; // the first run had reported success
	if (c.stop == Stop::Finished) {
		EXPECT_EQ(run(first, command, ""), 0);
		succeeded = true;
	} else {
		if (c.stop == Stop::AtChange || c.stop == Stop::AtChildChange) {
			long calls = 0;
			std::string at;
			const int status = c.stop == Stop::AtChange ? RunKilledAtChange(c.killAt, command, calls, &at)
								    : RunKilledAtChildChange(c.killAt, command, calls, &at);
			if (calls < c.killAt) {
				// Past the run's last call: it ended on its own.
				Restart();
				end = CaseEnd::Past;
				outcome = std::to_string(calls) + " " + std::to_string(status);
				return;
			}
			ASSERT_EQ(status, 128 + SIGKILL);
			printf("EXPLORE-AT %s\n", at.c_str());
		} else if (c.stop == Stop::AtCall) {
			long calls = 0;
			ASSERT_EQ(RunKilledAtChange(0, command, calls, nullptr, nullptr, c.call, c.nth), 128 + SIGKILL)
				<< "the first run never made " << c.call;
		} else {
			ASSERT_TRUE(StopFirstRun(c.stop)) << "the first run never reached its stop";
		}
		succeeded = ProgressNow() == "R:0";
		settled = succeeded;
		Restart();
		// Once it had reported success, its set on the volume is a finished
		// run's; until its change ends, the old flash's goes back with it.
		const bool unended = succeeded && c.command != Command::Group && !StandingChain().empty();
		for (const char *vol : kVolumes)
			if (succeeded) {
				if (unended)
					beforeUnended[vol] = {lastSet[vol], setStood[vol]};
				lastSet[vol] = SetOn(vol);
				setStood[vol] = !lastSet[vol].empty();
			}
		if (succeeded && SameSystem(Current(""), whole))
			finished = whole;
		add(std::string("stopped, ") + (SameSystem(Current(""), old) ? "old" : finished ? whole.name : "neither"));
	}
	// A group run keeps no copy of what it overwrites: what it left is all
	// that a later run can save, and, stopped in its writes, put back.
	// Its rd.gz half written, only a run that writes rd.gz can end whole.
	// What a finished run left is what a later run saves, too, and so is
	// what a run left that had ended its change (stopped while retiring it,
	// once it had reported success: its record alone proves nothing).
	bool rdGzCut = false;
	if ((c.command == Command::Group || c.stop == Stop::Finished || (succeeded && StandingChain().empty())) &&
	    !SameSystem(Current(""), old)) {
		const bool byGroup = c.command == Command::Group && c.stop != Stop::Finished;
		installed = Current(byGroup ? "as the group run left it" : "as the finished run left it");
		installedFlash = Snapshot().flash;
		if (!succeeded) {
			reference = installed;
			rdGzCut = installed.rdGz != old.rdGz && installed.rdGz != whole.rdGz;
		}
	}
	// Stopped once it had retired a backup set, the first run had finished:
	// no later run undoes it.
	if (c.stop == Stop::BetweenRetirements) {
		reference = whole;
		settled = true;
	}

	// A reboot needs a whole system on the flash: the first patch's, or the
	// old one as it was; and a whole boot loader. Another patch directory's run
	// does not: while the stopped run's change stands it is refused.
	const bool onWhole = SameSystem(Current(""), whole);
	if (c.next == Next::NewerFails && ((!onWhole && !SameSystem(Current(""), old)) || !WholeBootLoader())) {
		end = CaseEnd::NotApplicable;
		return;
	}
	// A boot device takes no rd.bin.
	if ((c.next == Next::WithoutRdBin || c.next == Next::RemovedThenOtherWithoutRdBin) && c.bootDevice) {
		end = CaseEnd::NotApplicable;
		return;
	}

	// A first run stopped once its swap had begun: the next run finishes the
	// swap, and the set in place on /volume1 is that volume's upgrade set; a
	// run on /volume2 refuses (7) as after a success, and the recovery run
	// then finishes the first run.
	auto setInPlace = [&] { return succeeded || UpgradeOnVolume(first, kVolume); };
	switch (c.next) {
	case Next::Same:
		EXPECT_EQ(run(first, {"-x"}, ""), 0);
		break;
	case Next::SameFails:
		EXPECT_EQ(run(first, {"-x"}, Failing()), FailStatus());
		EXPECT_EQ(run(first, {"-x"}, ""), 0);
		break;
	case Next::NewerFails: {
		// The appliance boots what the flash holds whole: the first patch's
		// system, whose root it then becomes, or the old one as it was.
		if (onWhole) {
			Pairs version = kSystemVersion;
			version["minorversion"] = "3";
			version["productversion"] = "6.3";
			version["buildnumber"] = kFirst.build;
			WriteKeys("/etc.defaults/VERSION", version);
			// A network installer reads the installed system from the disk.
			if (c.network)
				WriteKeys(std::string(kDiskRoot) + "/etc.defaults/VERSION", version);
			// The start installs the upgrade files.
			for (const char *volume : kVolumes) {
				for (const char *name : kUpgradeNames)
					fs::remove_all(std::string(volume) + "/" + name);
				setStood[volume] = false;
				lastSet[volume].clear();
				beforeUnended.erase(volume);
			}
			held.clear();
			installed = reference = whole;
			installedFlash = Snapshot().flash;
			finished.reset();
		}
		patches = {WritePatch(kNewer)};
		if (c.command == Command::Small)
			patches.back() = WithBootImagesOf(patches.back(), first);
		here = patches.back();
		EXPECT_EQ(run(patches.back(), {"-x"}, Failing()), FailStatus());
		break;
	}
	case Next::Group: {
		// After an interrupted resize a group run may also refuse, changing nothing.
		const int status = run(first, {"-g"}, "");
		EXPECT_TRUE(status == 0 || c.stop == Stop::AfterGrownEntry) << "-g exited " << status;
		EXPECT_EQ(run(first, {"-x"}, Failing()), FailStatus());
		break;
	}
	case Next::OtherVolume: {
		// The chain's moved files go with it to /volume2; those of a finished
		// run are /volume1's upgrade set, and the run refuses.
		const int status = run(first, {"-x", "-v", "/volume2"}, "");
		EXPECT_TRUE(status == 0 || (status == 7 && setInPlace())) << "-v /volume2 exited " << status;
		// Back on /volume1: after a run that finished on /volume2 it refuses as well.
		const int back = run(first, {"-x"}, Failing());
		EXPECT_TRUE(back == FailStatus() || (back == 7 && status == 0)) << "back on /volume1 with faults exited " << back;
		break;
	}
	case Next::WithoutRdBin: {
		PatchImages without = first;
		without.rdBin.clear();
		fs::remove(std::string(kPatchDir) + "/rd.bin");
		here = without;
		// A kernel that moves rd.gz cannot go without it, nor a half-written
		// rd.gz. A group run stopped between listing rd.gz as half written and
		// erasing it, or between writing it and listing it whole, may leave
		// the run refusing as well: the same command gets past once rd.bin is
		// back.
		const int status = run(without, {"-x"}, "");
		const bool mayRefuse = c.command == Command::Group && !succeeded && status == 15;
		if (!mayRefuse) {
			EXPECT_EQ(status != 0, first.zImage.size() > kParts[1].size || rdGzCut)
				<< status << (rdGzCut ? ": rd.gz is half written" : "");
		}
		if ((rdGzCut || mayRefuse) && status != 0) {
			// What the refusal asks: a patch that holds rd.bin, with which the
			// same command makes the system whole.
			WriteText(std::string(kPatchDir) + "/rd.bin", first.rdBin);
			here = first;
		} else {
			settled = settled || status != 0;
		}
		break;
	}
	case Next::KilledEarly:
		killed([] { return RunKilledAfter("A:10"); }, "A:10");
		EXPECT_EQ(run(first, {"-x"}, ""), 0);
		break;
	case Next::FailsEarly:
		run(first, {"-x"}, gBootDevice ? kLoaderReadFails : kBackupReadFails);
		break;
	case Next::OtherVolumeFails: {
		// The chain's set is used wherever it is; a finished run's files are
		// /volume1's upgrade set, and the run refuses.
		const int status = run(first, {"-x", "-v", "/volume2"}, Failing());
		EXPECT_TRUE(status == FailStatus() || (status == 7 && setInPlace()))
			<< "-v /volume2 with faults exited " << status;
		EXPECT_EQ(run(first, {"-x"}, Failing()), FailStatus());
		break;
	}
	case Next::OtherPatchDirFails: {
		// The stopped run's system is the installed one only once it had
		// reported success.
		if (onWhole && succeeded)
			reference = whole;
		finished.reset();
		patches.push_back(WritePatch(kNewer, kOtherPatchDir));
		// It puts back what it found, or refuses while the stopped run's
		// change stands.
		const int status = run(patches.back(), {"-x"}, Failing());
		EXPECT_TRUE(status == FailStatus() || status == 15) << "the other patch directory's run exited " << status;
		EXPECT_EQ(run(first, {"-x"}, ""), 0);
		break;
	}
	case Next::CopyThenSameFails: {
		// The copy holds the stopped run's chain file and backups, but it is not
		// the directory whose change stands: it is refused, or starts afresh.
		PatchImages copy = first;
		copy.dir = kCopyPatchDir;
		fs::copy(kPatchDir, kCopyPatchDir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
		const int status = run(copy, {"-x"}, "");
		EXPECT_TRUE(status == 0 || status == 15) << "the copy's run exited " << status;
		const int again = run(first, {"-x"}, Failing());
		EXPECT_TRUE(again == FailStatus() || (again == 15 && status == 0)) << "the first directory's run exited " << again;
		if (again != 15) {
			EXPECT_EQ(run(first, {"-x"}, ""), 0);
		}
		break;
	}
	case Next::OtherPatchDirArchiveFails: {
		if (onWhole && succeeded)
			reference = whole;
		finished.reset();
		patches.push_back(WritePatch(kNewer, kOtherPatchDir));
		// Every step of it written, its archive's check fails: it puts back
		// what it found, or refuses while the stopped run's change stands.
		const int status = run(patches.back(), {"-x"}, kArchiveFails);
		EXPECT_TRUE(status == 26 || status == 15) << "the other patch directory's run exited " << status;
		break;
	}
	case Next::SameArchiveFails: {
		const int status = run(first, {"-x"}, kArchiveFails);
		EXPECT_TRUE(status == 26 || status == 15) << "the run failing at its archive step exited " << status;
		break;
	}
	case Next::OtherVolumeCutCopy: {
		// The copy cut halfway is no set: the same command again makes a whole
		// one, or refuses as it does with no copy after a finished run.
		run(first, {"-x", "-v", "/volume2"}, "", false, true);
		const int status = run(first, {"-x", "-v", "/volume2"}, "");
		EXPECT_TRUE(status == 0 || (status == 7 && setInPlace())) << "-v /volume2 again exited " << status;
		break;
	}
	case Next::RenamedThenSameFails:
	case Next::MovedThenSameFails: {
		// The change goes with its directory, found by its token: the same
		// patch fails from where it went and puts back what the change made,
		// then finishes.
		PatchImages moved = first;
		if (c.next == Next::RenamedThenSameFails) {
			moved.dir = kRenamedPatchDir;
			fs::rename(kPatchDir, moved.dir);
		} else {
			moved.dir = kMovedPatchDir;
			fs::copy(kPatchDir, moved.dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
			fs::remove_all(kPatchDir);
		}
		patches = {moved};
		here = moved;
		EXPECT_EQ(run(moved, {"-x"}, Failing()), FailStatus());
		EXPECT_EQ(run(moved, {"-x"}, ""), 0);
		break;
	}
	case Next::RemovedThenOther:
	case Next::RemovedThenOtherWithoutRdBin: {
		// The stopped run's directory removed, its backups with it: another
		// directory's newer patch is refused while that change stands, or
		// makes a whole system of its own.
		if (onWhole && succeeded)
			reference = whole;
		finished.reset();
		PatchImages other = WritePatch(kNewer, kOtherPatchDir);
		if (c.next == Next::RemovedThenOtherWithoutRdBin) {
			other.rdBin.clear();
			fs::remove(std::string(kOtherPatchDir) + "/rd.bin");
		}
		const std::string loader = ReadText(std::string(kPatchDir) + "/RedBoot.msys");
		fs::remove_all(kPatchDir);
		patches = {other};
		mayStayRefused = true;
		const int status = run(other, {"-x"}, "");
		EXPECT_TRUE(status == 0 || status == 15) << "the other patch directory's run exited " << status;
		// Its files, once its set stood, are that set's, which the next
		// finished run replaces.
		if (status == 0)
			patches.clear();
		// The user brings the first patch back where it was.
		fs::create_directories(kPatchDir);
		fs::copy_file(UPDATER_BIN, std::string(kPatchDir) + "/updater");
		chmod((std::string(kPatchDir) + "/updater").c_str(), 0755);
		WriteText(std::string(kPatchDir) + "/RedBoot.msys", loader);
		here = WritePatch(c.stop == Stop::AfterGrownEntry ? kGrown : kFirst);
		patches.push_back(here);
		break;
	}
	case Next::NoFlashUpdate: {
		// It writes no partition: refused while one is half written, else
		// it ends on the system it found.
		const std::string mark = std::string(kPatchDir) + "/noflashupdate";
		WriteText(mark, "");
		const int status = run(first, {"-x"}, "");
		fs::remove(mark);
		EXPECT_TRUE(status == 0 || status == 15) << "the run without the flash exited " << status;
		break;
	}
	case Next::GroupFromOther: {
		// Refused while the stopped run's change stands, or a whole system.
		patches.push_back(WritePatch(kNewer, kOtherPatchDir));
		const int status = run(patches.back(), {"-g"}, "");
		EXPECT_TRUE(status == 0 || status == 15 || c.stop == Stop::AfterGrownEntry)
			<< "-g from the other patch directory exited " << status;
		break;
	}
	case Next::NewerHereKilled:
	case Next::NewerOtherKilled: {
		// The newer run killed at its own call, its swap's included: until a
		// run of it has succeeded, a failing one leaves the set of the flash
		// it leaves, the finished run's.
		const bool same = c.next == Next::NewerHereKilled;
		const PatchImages newer = WritePatch(kNewer, same ? kPatchDir : kOtherPatchDir);
		// The first patch's moved files are its finished set's, which the
		// newer run's replaces: the recovery is the killed run's command.
		patches = {newer};
		here = newer;
		ran.push_back(newer);
		long calls = 0;
		std::string at;
		const int status = RunKilledAtChange(c.laterKill, {"-x"}, calls, &at, nullptr, nullptr, 1,
						     newer.dir + "/updater");
		if (calls < c.laterKill) {
			Restart();
			end = CaseEnd::Past;
			outcome = std::to_string(calls) + " " + std::to_string(status);
			return;
		}
		ASSERT_EQ(status, 128 + SIGKILL);
		printf("EXPLORE-AT %s\n", at.c_str());
		const bool newerSucceeded = ProgressNow() == "R:0";
		Restart();
		expectKept();
		// Reported, but its change not ended: a failing run still puts back
		// the flash and the set the first run left.
		if (newerSucceeded && StandingChain().empty()) {
			const System newerWhole = Installs(newer, reference, false);
			if (SameSystem(Current(""), newerWhole))
				finished = newerWhole;
			settled = true;
			held = UpgradeFiles(kVolume);
			for (const char *vol : kVolumes) {
				lastSet[vol] = SetOn(vol);
				setStood[vol] = !lastSet[vol].empty();
			}
		}
		add(std::string("killed") + (newerSucceeded ? " after R:0" : ""));
		const int failing = run(newer, {"-x"}, Failing());
		EXPECT_TRUE(failing == FailStatus() || failing == 15) << "the newer patch failing exited " << failing;
		EXPECT_EQ(run(newer, {"-x"}, ""), 0);
		break;
	}
	case Next::NewerHere: {
		// The newer patch takes the place of the first in its directory.
		patches = {WritePatch(kNewer)};
		here = patches.back();
		const int status = run(here, {"-x"}, Failing());
		EXPECT_TRUE(status == FailStatus() || status == 15) << "the newer patch failing exited " << status;
		EXPECT_EQ(run(here, {"-x"}, ""), 0);
		break;
	}
	}
	// The first run's command once more, with no hand work.
	run(here, command, "", true);
	// Every staging directory that holds anything is named by a record: a
	// later run puts it back or removes it.
	const std::string unnamed = UnnamedStagings();
	EXPECT_TRUE(unnamed.empty()) << "staging directories no record names outlive the runs: " << unnamed;
}

} // namespace fullrun::sweep
