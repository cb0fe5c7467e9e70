// A stand-in for the storage service's tool /usr/quor/sbin/quorstorage, bound
// with Add(box) in harness::SetUpSandbox. Each call appends its arguments as
// one line to kCallLog, followed by " held" when the disk's masked-serial lock
// was held by someone else at the time. "--reset-disk-attr <name> serial-mask"
// writes the text of kMaskValue ("1" when that file is absent; "none": nothing)
// and a newline to /run/quorstorage/disks/<name>/mask_serial.
#ifndef TESTS_HW_QUORSTORAGE_TOOL_H
#define TESTS_HW_QUORSTORAGE_TOOL_H

#include <string>
#include <vector>

#include "files.h"
#include "sandbox.h"

namespace quorstorage_tool {

inline constexpr const char *kPath = "/usr/quor/sbin/quorstorage";
inline constexpr const char *kCallLog = "/run/fakequorstorage/calls";
inline constexpr const char *kMaskValue = "/run/fakequorstorage/mask_serial";

inline constexpr const char *kScript = R"(#!/bin/sh
dir=/run/fakequorstorage
mkdir -p "$dir"
line="$*"
lock="/run/quorstorage/disks/$2/.lock.mask_serial"
if [ -e "$lock" ] && ! flock -n -x "$lock" true; then
	line="$line held"
fi
printf '%s\n' "$line" >> "$dir/calls"
[ "$1" = "--reset-disk-attr" ] && [ "$3" = "serial-mask" ] || exit 1
value=1
[ -f "$dir/mask_serial" ] && read -r value < "$dir/mask_serial"
[ "$value" = "none" ] && exit 0
mkdir -p "/run/quorstorage/disks/$2"
printf '%s\n' "$value" > "/run/quorstorage/disks/$2/mask_serial"
)";

inline void Add(harness::Sandbox &box)
{
	box.AddTool(kPath, kScript);
}

// Inside the sandbox: what the next refresh writes ("none": nothing).
inline void SetMaskValue(const std::string &value)
{
	harness::WriteText(kMaskValue, value + "\n");
}

// Inside the sandbox: the calls so far, one line each.
inline std::vector<std::string> Calls()
{
	return harness::SplitLines(harness::ReadText(kCallLog));
}

} // namespace quorstorage_tool

#endif
