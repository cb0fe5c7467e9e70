// Disks as the kernel and the storage service show them, for tests that run
// inside the sandbox: model settings, PCI functions, SATA disks with their ATA
// port and SCSI host, NVMe namespaces, network ports and the per-disk
// attribute files.
#ifndef TESTS_HW_DISK_FIXTURE_H
#define TESTS_HW_DISK_FIXTURE_H

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "files.h"
#include "quorhw/m2card.h"

namespace disk_test {

namespace fs = std::filesystem;

// The default parent of SATA disks: an on-board controller.
inline constexpr const char *kOnBoardSata = "/sys/devices/pci0000:00/0000:00:1f.2";

// A relative symbolic link at link pointing to target (both absolute), as
// sysfs makes them; an old entry at link goes first.
inline void Link(const std::string &target, const std::string &link)
{
	fs::path l(link);
	fs::create_directories(l.parent_path());
	std::error_code ec;
	fs::remove(l, ec);
	fs::create_symlink(fs::path(target).lexically_relative(l.parent_path()), l);
}

// /etc.defaults/quorinfo.conf holding exactly these keys (key="value" lines).
inline void SetQuorinfo(const std::map<std::string, std::string> &keys)
{
	std::string text;
	for (const auto &[k, v] : keys)
		text += k + "=\"" + v + "\"\n";
	harness::WriteText("/etc.defaults/quorinfo.conf", text);
}

// A PCI function directory parentDir/bdf with its identifier files ("0x1b21"
// style texts, each followed by a newline; an empty text leaves the file out)
// and a 4 KiB config space, all zero but the little-endian word at 0x420 when
// one is given. Returns the directory.
inline std::string AddPciFunction(const std::string &parentDir, const std::string &bdf, const std::string &vendor,
				  const std::string &device, const std::string &subVendor = "",
				  const std::string &subDevice = "", std::optional<uint32_t> configWordAt0x420 = std::nullopt)
{
	const std::string dir = parentDir + "/" + bdf;
	fs::create_directories(dir);
	const std::pair<const char *, const std::string *> ids[] = {
		{"vendor", &vendor}, {"device", &device}, {"subsystem_vendor", &subVendor}, {"subsystem_device", &subDevice}};
	for (const auto &[file, text] : ids)
		if (!text->empty())
			harness::WriteText(dir + "/" + file, *text + "\n");
	std::string config(4096, '\0');
	if (configWordAt0x420)
		for (int i = 0; i < 4; ++i)
			config[0x420 + i] = static_cast<char>((*configWordAt0x420 >> (8 * i)) & 0xff);
	harness::WriteText(dir + "/config", config);
	return dir;
}

// A SATA/SCSI disk. Empty optional texts leave their file out.
struct SataDiskOptions {
	std::string parent = kOnBoardSata; // the controller's PCI function directory
	int host = -1;                     // SCSI host number; -1: the lowest one not in /sys/class/scsi_host
	int ata = -1;                      // ATA link number; -1: host + 1
	std::optional<std::string> portNo; // ata_port/ataN/port_no; default: ata number
	std::string procName = "ahci";     // the host's driver
	std::optional<std::string> size = "7814037168\n"; // sectors of 512 bytes
	std::optional<std::string> logicalBlockSize = "512\n";
	std::optional<std::string> rotational = "1\n";
	std::optional<std::string> model = "WDC WD40EFRX-68N32N0\n";
	std::optional<std::string> vendor = "ATA     \n";
	std::optional<std::string> state = "running\n";
};

// The lowest SCSI host number without an entry in /sys/class/scsi_host.
inline int FreeHost()
{
	int h = 0;
	std::error_code ec;
	while (fs::exists(fs::symlink_status("/sys/class/scsi_host/host" + std::to_string(h), ec)))
		++h;
	return h;
}

// Makes parent/ataN/hostH/targetH:0:0/H:0:0:0/block/<name> with its files,
// parent/ataN/ata_port/ataN/port_no, the host's scsi_host/hostH/proc_name, the
// links /sys/class/scsi_host/hostH, /sys/block/<name> and block/<name>/device.
// Returns the block directory.
inline std::string AddSataDisk(const std::string &name, const SataDiskOptions &o = {})
{
	const int host = o.host >= 0 ? o.host : FreeHost();
	const int ata = o.ata >= 0 ? o.ata : host + 1;
	const std::string h = std::to_string(host);
	const std::string ataName = "ata" + std::to_string(ata);
	const std::string ataDir = o.parent + "/" + ataName;
	const std::string hostDir = ataDir + "/host" + h;
	const std::string lunDir = hostDir + "/target" + h + ":0:0/" + h + ":0:0:0";
	const std::string blockDir = lunDir + "/block/" + name;
	fs::create_directories(blockDir);
	harness::WriteText(ataDir + "/ata_port/" + ataName + "/port_no", o.portNo.value_or(std::to_string(ata)) + "\n");
	harness::WriteText(hostDir + "/scsi_host/host" + h + "/proc_name", o.procName + "\n");
	Link(hostDir + "/scsi_host/host" + h, "/sys/class/scsi_host/host" + h);
	Link(blockDir, "/sys/block/" + name);
	Link(lunDir, blockDir + "/device");
	const std::pair<const char *, const std::optional<std::string> *> blockFiles[] = {
		{"size", &o.size}, {"queue/logical_block_size", &o.logicalBlockSize}, {"queue/rotational", &o.rotational}};
	for (const auto &[file, text] : blockFiles)
		if (*text)
			harness::WriteText(blockDir + "/" + file, **text);
	const std::pair<const char *, const std::optional<std::string> *> lunFiles[] = {
		{"model", &o.model}, {"vendor", &o.vendor}, {"state", &o.state}};
	for (const auto &[file, text] : lunFiles)
		if (*text)
			harness::WriteText(lunDir + "/" + file, **text);
	return blockDir;
}

// A disk with the default files on the controller at parent. (Set options
// field by field: designated initializers draw -Wmissing-field-initializers.)
inline std::string AddSataDisk(const std::string &name, const std::string &parent)
{
	SataDiskOptions o;
	o.parent = parent;
	return AddSataDisk(name, o);
}

// An NVMe namespace pciDir/nvme/<controller>/<name> (pciDir: the controller's
// function) with size and logical block size, linked from /sys/block/<name>.
// Cutting five components off its path leaves pciDir's grandparent: the card's
// function when the controller sits behind the card's switch. Returns the
// block directory.
inline std::string AddNvme(const std::string &pciDir, const std::string &controller, const std::string &name,
			   const std::string &size = "1953525168\n", const std::string &logicalBlockSize = "512\n")
{
	const std::string ctrlDir = pciDir + "/nvme/" + controller;
	const std::string blockDir = ctrlDir + "/" + name;
	harness::WriteText(blockDir + "/size", size);
	harness::WriteText(blockDir + "/queue/logical_block_size", logicalBlockSize);
	harness::WriteText(blockDir + "/queue/rotational", "0\n");
	Link(pciDir, ctrlDir + "/device");
	Link(blockDir, "/sys/block/" + name);
	return blockDir;
}

// A network port pciDir/net/<eth> linked from /sys/class/net/<eth>, whose device
// link leads back to pciDir. Returns the port's directory.
inline std::string AddNetPort(const std::string &pciDir, const std::string &eth)
{
	const std::string dir = pciDir + "/net/" + eth;
	fs::create_directories(dir);
	Link(pciDir, dir + "/device");
	Link(dir, "/sys/class/net/" + eth);
	return dir;
}

// An M.2 adapter card: the function of its switch's upstream port under
// rootPort, with the identifiers of the card model (M2CARD_MC01..M2CARD_MC04;
// MC01 and MC02 told apart by their config word), and one downstream port.
// Controllers go under the downstream port (AddPciFunction), so that a SATA
// disk's path cut by 8, an NVMe namespace's by 5 and a network port's device
// path by 2 reach the card's function.
struct M2Card {
	std::string function;   // the card's PCI function directory
	std::string downstream; // the downstream port's directory
};

inline M2Card AddM2Card(M2CardModelId model, const std::string &rootPort = "/sys/devices/pci0000:00/0000:00:01.0",
			const std::string &upstream = "0000:01:00.0", const std::string &downstream = "0000:02:00.0")
{
	M2Card card;
	switch (model) {
	case M2CARD_MC01: // config bits 7-10 hold 0; the rest is noise
		card.function = AddPciFunction(rootPort, upstream, "0x111d", "0x806e", "", "", 0xfffff87fu);
		break;
	case M2CARD_MC02: // config bits 7-10 hold 1
		card.function = AddPciFunction(rootPort, upstream, "0x111d", "0x806e", "", "", 0xa5a5a8a5u);
		break;
	case M2CARD_MC03:
		card.function = AddPciFunction(rootPort, upstream, "0x1b21", "0x2824", "0x7053", "0x2002");
		break;
	default:
		card.function = AddPciFunction(rootPort, upstream, "0x1b21", "0x2824", "0x7053", "0x3001");
		break;
	}
	card.downstream = AddPciFunction(card.function, downstream, "0x1b21", "0x2824");
	return card;
}

// /run/quorstorage/disks/<name>/<attr> holding text as given.
inline void SetDiskAttr(const std::string &name, const std::string &attr, const std::string &text)
{
	harness::WriteText("/run/quorstorage/disks/" + name + "/" + attr, text);
}

} // namespace disk_test

#endif
