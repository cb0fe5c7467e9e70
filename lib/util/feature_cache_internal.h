// Process-wide caches of the yes/no feature questions. Plain integers without
// locking: concurrent first calls may both ask and store the same answer.
#ifndef QLIBC_FEATURE_CACHE_INTERNAL_H
#define QLIBC_FEATURE_CACHE_INTERNAL_H

#include <cstring>

#include "qlibc/keyvalue.h"

namespace qlibc {

// Answered on the first call whatever the read gives; a failed read is not retried.
class FeatureOnce {
public:
	template <typename Ask> int Get(Ask ask)
	{
		if (!computed_) {
			value_ = ask() ? 1 : 0;
			computed_ = 1;
		}
		return value_;
	}

private:
	int computed_ = 0;
	int value_ = 0;
};

// Anything but 0 or 1 means not answered yet.
class FeatureTriState {
public:
	template <typename Ask> int Get(Ask ask)
	{
		if (state_ != 0 && state_ != 1)
			state_ = ask() ? 1 : 0;
		return state_;
	}

private:
	int state_ = -1;
};

// True when key is present in the default settings file, read into N bytes, and
// its value is exactly (case-sensitive) one of ids.
template <size_t N, size_t M> bool DefaultValueIsOneOf(const char *key, const char *const (&ids)[M])
{
	char value[N] = {};
	if (QLIBCFileGetKeyValue(QLIBC_SZF_QUORINFO_CONF_DEFAULT, key, value, sizeof(value), 0) <= 0)
		return false;
	for (const char *id : ids) {
		if (strcmp(value, id) == 0)
			return true;
	}
	return false;
}

} // namespace qlibc

#endif
