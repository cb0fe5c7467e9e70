/*
 * Hashes the device serial into out with BLAKE2b at length len, using the getter that the
 * support_vq setting in quorinfo.conf selects.
 */
#include <cstring>

#include "qlibc/keyvalue.h"
#include "quorsdk/serial.h"
#include "vault_internal.h"

using namespace quorvault;

// "support_vq" models take the cluster-aware serial, the others the kernel's own.
extern "C" int QuorPKIVaultSerialDigest(unsigned char *out, size_t len)
{
	char value[255] = {};
	int (*getter)(char *, int) = QUORSerialNumberGetLocal;
	if (QLIBCFileGetKeyValue("/etc.defaults/quorinfo.conf", "support_vq", value, sizeof(value), 0) >= 1 &&
	    strcmp(value, "yes") == 0)
		getter = QUORSerialNumberGet;
	Secret<36> serial;
	char *text = reinterpret_cast<char *>(serial.b);
	// Only the text up to its NUL is hashed, and the buffer is wiped when serial goes out of
	// scope.
	if (getter(text, sizeof(serial.b)) == -1)
		return 0;
	return crypto_generichash(out, len, serial.b, strlen(text), nullptr, 0) == 0 ? 1 : 0;
}
