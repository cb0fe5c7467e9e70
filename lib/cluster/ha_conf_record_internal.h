// Where each key of the configuration sits in the record HAConf.
#ifndef QUORHA_HA_CONF_RECORD_INTERNAL_H
#define QUORHA_HA_CONF_RECORD_INTERNAL_H

#include <cstddef>

#include "quorha/ha_conf.h"

// A key's field: its offset in HAConf and its size; an indexed key has twelve
// fields of that size one after the other.
struct HAConfField {
	size_t offset;
	size_t size;
};

// The fields of the types 0..40.
extern const HAConfField kHAConfFields[HA_CONF_MAC1 + 1];

// Field of type (0..40) with index (0..11 for indexed types, ignored otherwise).
inline char *HAConfFieldOf(HAConf *conf, HAConfType type, int index)
{
	const HAConfField &f = kHAConfFields[type];
	return reinterpret_cast<char *>(conf) + f.offset + (type >= HA_CONF_HA_IF ? f.size * index : 0);
}

inline const char *HAConfFieldOf(const HAConf *conf, HAConfType type, int index)
{
	return HAConfFieldOf(const_cast<HAConf *>(conf), type, index);
}

#endif
