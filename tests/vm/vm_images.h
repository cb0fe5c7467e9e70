// The flash images of the VM lane's cases, made alike on the host (the disks,
// the patches, the checks) and in the guest (its own checks).
#ifndef TESTS_VM_VM_IMAGES_H
#define TESTS_VM_VM_IMAGES_H

#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "flash_layout.h"
#include "vm_cases.h"

namespace vmlane {

inline std::string Padded(const std::string &bytes, uint32_t size)
{
	return bytes.substr(0, size) + std::string(size > bytes.size() ? size - bytes.size() : 0, '\xff');
}

// The flash as installed: each partition's data, then erased flash.
inline std::vector<std::string> OldFlash()
{
	std::vector<std::string> flash;
	std::string dir;
	for (const auto &p : flashtest::kParts)
		dir += flashtest::FisEntry(p);
	unsigned seed = 100;
	for (const auto &p : flashtest::kParts)
		flash.push_back(Padded(strcmp(p.name, "FIS directory") ? harness::PseudoBytes(p.datalen, seed++) : dir,
				       p.size));
	return flash;
}

// What an install of the case's images must leave: zImage and rd.gz rewritten,
// their directory entries with the new lengths, the rest as it was.
inline std::vector<std::string> NewFlash(const Case &c)
{
	std::vector<std::string> flash = OldFlash();
	flash[1] = Padded(harness::PseudoBytes(c.zImageSize, 11), flashtest::kParts[1].size);
	flash[2] = Padded(harness::PseudoBytes(c.rdSize, 12), flashtest::kParts[2].size);
	std::string dir;
	for (const auto &p : flashtest::kParts) {
		uint32_t len = p.datalen;
		if (&p == &flashtest::kParts[1])
			len = c.zImageSize;
		else if (&p == &flashtest::kParts[2])
			len = c.rdSize;
		dir += flashtest::FisEntry(p.name, p.base, p.size, len);
	}
	flash[5] = Padded(dir, flashtest::kParts[5].size);
	return flash;
}

inline std::string LoaderImage(const Case &c)
{
	return harness::PseudoBytes(c.loaderSize, 13);
}

// What the case must leave: a rewritten boot loader (in a partition erased
// whole) or the flash of a flash-system install.
inline std::vector<std::string> InstalledFlash(const Case &c)
{
	if (!c.loaderSize)
		return NewFlash(c);
	std::vector<std::string> flash = OldFlash();
	flash[0] = Padded(LoaderImage(c), flashtest::kParts[0].size);
	return flash;
}

} // namespace vmlane

#endif
