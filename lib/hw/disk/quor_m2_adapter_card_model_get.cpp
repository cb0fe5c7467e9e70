/*
 * Works out which M.2 adapter card, if any, a device sits on. The device name is cut to its base
 * name and its sysfs link is resolved. That path is then walked up by a depth each table row sets
 * per device kind, and the resulting directory is checked against the row's PCI ids. The first
 * matching row gives the model. A name of no known kind gives NOT_CARD, and a known kind with no
 * match gives ON_BOARD.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "qlibc/log.h"
#include "quor_m2_adapter_card_internal.h"
#include "quorhw/m2card.h"

namespace {

bool Has(const std::string &name, const char *kind)
{
	return name.find(kind) != std::string::npos;
}

// The row's depth for the kind of device the name stands for.
int DepthFor(const std::string &name, const M2CardPciIdRow &row)
{
	if (Has(name, "nvc") || Has(name, "sata"))
		return row.depthSata;
	if (Has(name, "nvme"))
		return row.depthNvme;
	return row.depthEth;
}

M2CardModelId CardModelGet(const char *szDevice)
{
	std::string name(quorhw::disk::SkipDevDir(szDevice));
	if (!Has(name, "nvc") && !Has(name, "sata") && !Has(name, "nvme") && !Has(name, "eth"))
		return M2CARD_NOT_CARD;
	// The partition suffix starts at the first "p".
	if (size_t p = name.find('p'); p != std::string::npos) {
		if (p == 0) {
			QLOG(LOG_ERR, "Failed to parse device name from %s", szDevice);
			return M2CARD_ON_BOARD;
		}
		// For example, nvme0n1p2 is cut to nvme0n1.
		name.resize(p);
	}
	// The name becomes one component of a sysfs path.
	if (!quorhw::disk::IsSafeName(name.c_str())) {
		QLOG(LOG_ERR, "Failed to parse device name from %s", szDevice);
		return M2CARD_NOT_CARD;
	}
	const std::string link = Has(name, "eth") ? "/sys/class/net/" + name + "/device" : "/sys/block/" + name;
	for (const auto &row : quorhw::m2card::kPciIdRows) {
		// The link is resolved afresh for each row because the walk below cuts the resolved string
		// in place.
		qlibc::UniqueMalloc<char> real(realpath(link.c_str(), nullptr));
		if (!real) {
			QLOG(LOG_ERR, "Fail to get real path of %s", link.c_str());
			continue;
		}
		int depth = DepthFor(name, row);
		if (depth < 0)
			continue;
		char *dir = real.get();
		bool cut = true;
		// Each step drops the last component, so depth 2 turns /sys/a/b/c into /sys/a. Running out
		// of slashes skips the row.
		for (int i = 0; i < depth && cut; ++i) {
			char *slash = strrchr(dir, '/');
			if (slash)
				*slash = '\0';
			else
				cut = false;
		}
		if (cut && QUORM2CardPciIdMatch(dir, &row))
			return row.modelId;
	}
	return M2CARD_ON_BOARD;
}

} // namespace

extern "C" M2CardModelId QUORM2AdapterCardModelGet(const char *szDevice)
{
	if (!szDevice) {
		QLOG(LOG_ERR, "Bad Parameters");
		return M2CARD_NOT_CARD;
	}
	try {
		return CardModelGet(szDevice);
	} catch (const std::bad_alloc &) {
		QLOG(LOG_ERR, "Out of memory reading the card of %s", szDevice);
		return M2CARD_NOT_CARD;
	}
}
