// Stand-ins for the system's SCSI tools /usr/quor/bin/sg_raw and
// /usr/quor/bin/sg_sat_identify: each appends its arguments to a call log and
// prints the answer the test left for the disk as the tools' hexadecimal dump.
// AddTools runs on the host (harness::SetUpSandbox); the rest inside the sandbox.
#ifndef TESTS_HW_DISK_SCSI_TOOLS_H
#define TESTS_HW_DISK_SCSI_TOOLS_H

#include <string>
#include <vector>

#include "files.h"
#include "sandbox.h"

namespace scsi_tools {

constexpr const char *kDir = "/run/fake_scsi_tools";
constexpr const char *kSgRaw = "/usr/quor/bin/sg_raw";
constexpr const char *kSgSatIdentify = "/usr/quor/bin/sg_sat_identify";

// $1: the tool's name, $2: the disk path, $3: bytes per dump line, $4: od's
// unit (1 or 2 bytes), $5: the header line. The answer is the binary file
// <kDir>/<tool>.<disk name>; without it the tool fails as on a missing device.
// <kDir>/<tool>.exit, when present, holds the exit status after the dump;
// <kDir>/<tool>.header, when present, is printed in place of the header line.
inline std::string Script(const std::string &tool, const std::string &diskArg, int perLine, int unit,
			  const std::string &header)
{
	const std::string dir = kDir;
	return "#!/bin/sh\n"
	       "mkdir -p " + dir + "\n"
	       "log=" + dir + "/" + tool + ".calls\n"
	       "printf '[%s]' \"$0\" \"$@\" >>\"$log\"\n"
	       "echo >>\"$log\"\n"
	       "disk=" + diskArg + "\n"
	       "dump=" + dir + "/" + tool + ".${disk##*/}\n"
	       "if [ ! -f \"$dump\" ]; then echo \"" + tool + ": cannot open $disk\" >&2; exit 1; fi\n"
	       "if [ -f " + dir + "/" + tool + ".header ]; then cat " + dir + "/" + tool + ".header; "
	       "else echo '" + header + "'; fi\n"
	       "n=0\n"
	       "od -An -v -tx" + std::to_string(unit) + " -w" + std::to_string(perLine * unit) +
	       " \"$dump\" | while read -r values; do\n"
	       "\tprintf ' %02x     %s\\n' $n \"$values\"\n"
	       "\tn=$((n + " + std::to_string(perLine) + "))\n"
	       "done\n"
	       "if [ -f " + dir + "/" + tool + ".exit ]; then exit \"$(cat " + dir + "/" + tool + ".exit)\"; fi\n"
	       "exit 0\n";
}

// Host side: binds both tools.
inline void AddTools(harness::Sandbox &box)
{
	// sg_raw -r 512 <disk> <cdb...>: the offset, then 16 byte values a line.
	box.AddTool(kSgRaw, Script("sg_raw", "$3", 16, 1, "Received 512 bytes of data:"));
	// sg_sat_identify <disk>: the word offset, then 8 word values a line.
	box.AddTool(kSgSatIdentify, Script("sg_sat_identify", "$1", 8, 2, "Response for IDENTIFY DEVICE ATA command:"));
}

// The SCT status log block the disk answers to sg_raw (512 bytes; shorter
// gives a shorter dump).
inline void SetSctStatus(const std::string &disk, const std::string &block)
{
	harness::WriteText(std::string(kDir) + "/sg_raw." + disk, block);
}

// A 512-byte SCT status block with byte 200 (the current temperature) set.
inline std::string SctStatus(unsigned char temperature)
{
	std::string block(512, '\0');
	block[0] = 0x02; // format version
	block[200] = static_cast<char>(temperature);
	return block;
}

// The IDENTIFY DEVICE block sg_sat_identify prints for the disk.
inline void SetIdentify(const std::string &disk, const std::string &block)
{
	harness::WriteText(std::string(kDir) + "/sg_sat_identify." + disk, block);
}

// A 512-byte IDENTIFY block with word 206 set (little-endian words).
inline std::string IdentifyWithWord206(unsigned short word206)
{
	std::string block(512, '\0');
	block[0] = 0x40; // fixed device
	block[2 * 206] = static_cast<char>(word206 & 0xff);
	block[2 * 206 + 1] = static_cast<char>(word206 >> 8);
	return block;
}

// tool ("sg_raw" or "sg_sat_identify") exits with status after its dump.
inline void SetExitStatus(const std::string &tool, int status)
{
	harness::WriteText(std::string(kDir) + "/" + tool + ".exit", std::to_string(status) + "\n");
}

// tool prints text (lines) where its header line would be.
inline void SetHeader(const std::string &tool, const std::string &text)
{
	harness::WriteText(std::string(kDir) + "/" + tool + ".header", text);
}

// One line per run: every argument, the program path first, in brackets.
inline std::vector<std::string> Calls(const std::string &tool)
{
	return harness::SplitLines(harness::ReadText(std::string(kDir) + "/" + tool + ".calls"));
}

} // namespace scsi_tools

#endif
