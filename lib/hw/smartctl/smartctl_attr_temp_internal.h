// The raw value of the first entry with one attribute id, as the temperature
// readers take it.
#ifndef QUORHW_SMART_ATTR_TEMP_INTERNAL_H
#define QUORHW_SMART_ATTR_TEMP_INTERNAL_H

#include <cstdlib>

#include "quorhw/smart_read.h"

namespace quorhw::smart {

inline int AttrRawValueById(const SmartValues *pValues, int id)
{
	if (!pValues)
		return -1;
	for (const SmartAttrEntry &entry : pValues->attrs) {
		if (entry.id != id)
			continue;
		char text[16] = {};
		SmartAttribRawValueParse(text, &entry);
		return static_cast<int>(strtol(text, nullptr, 10));
	}
	return -1;
}

} // namespace quorhw::smart

#endif
