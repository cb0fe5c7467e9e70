// Shared by the SMART command interfaces and readers.
#ifndef QUORHW_SMART_INTERNAL_H
#define QUORHW_SMART_INTERNAL_H

#include <scsi/sg.h>

namespace quorhw::smart {

// Bytes the device returned of a transfer of len: len minus the residual,
// clamped so a bogus residual can never widen the copy.
inline int ReturnedLength(const sg_io_hdr_t &hdr, int len)
{
	int resid = hdr.resid;
	if (resid <= 0)
		return len;
	return resid >= len ? 0 : len - resid;
}

} // namespace quorhw::smart

#endif
