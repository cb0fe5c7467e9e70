// Shared by the configuration operations: the key table, the key of a caller's
// type and index, the cached types and the cache file's reader and writer.
#ifndef QUORHA_HA_CONF_INTERNAL_H
#define QUORHA_HA_CONF_INTERNAL_H

#include "quorha/ha_conf.h"

// Line form of every value this library writes itself.
#define HA_CONF_LINE_FORMAT "%s=\"%s\"\n"

// Key names of the types 0..40 (indexed types without their index).
extern const char *const kHAConfKeyNames[HA_CONF_MAC1 + 1];

// Maps a caller's type and index to the real type and its key name, logging
// what fails; true on success.
bool HAConfKeyResolve(HAConfType type, int index, HAConfType *real, char key[HA_CONF_KEY_MAX]) noexcept;

// True for the types whose values also go to the cache (all real ones but corosync_key).
bool HAConfTypeIsCached(HAConfType type) noexcept;

// Reads key from a trusted cache: 1 found, 0 absent (an untrusted cache is
// removed on the way, so that the next store rebuilds it).
int HAConfCacheKeyRead(const char *key, char value[HA_CONF_VALUE_MAX]) noexcept;

// Stores key and value into the cache in HA_CONF_LINE_FORMAT, creating it 0644
// when missing and replacing an untrusted one; true on success. The quotes keep
// what the readers would trim (outer blanks, enclosing quotes), so a value
// reads back from the cache as it read from the configuration.
bool HAConfCacheStore(const char *key, const char *value) noexcept;

#endif
