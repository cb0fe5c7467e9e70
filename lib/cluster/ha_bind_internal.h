// The binding status file's keys, read and written the same way for binding
// and unbinding.
#ifndef QUORHA_HA_BIND_INTERNAL_H
#define QUORHA_HA_BIND_INTERNAL_H

// Reads key from a trusted "/tmp/.ha.status" into *progress (0 first): true,
// or false with the error state set.
bool HABindStatusRead(const char *key, int *progress) noexcept;

// Writes key with progress into "/tmp/.ha.status", creating it 0644 when
// missing: true, or false with the error state set (also for an untrusted file).
bool HABindStatusWrite(const char *key, int progress) noexcept;

#endif
