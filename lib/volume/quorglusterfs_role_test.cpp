#include "quorsdk/volume.h"

// Returns 1 when the joined role shares a bit with mask and 0 when not; a non-positive role is
// returned as is.
extern "C" int QUORGlusterfsRoleTest(int mask)
{
	int role = QUORGlusterfsJoinedRoleGet();
	if (role <= 0)
		return role;
	return (role & mask) ? 1 : 0;
}
