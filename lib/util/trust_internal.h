// The drop of a planted name shared by QLIBCTrustFileDropAt and
// QLIBCTrustFileFreeAt.
#ifndef QLIBC_TRUST_INTERNAL_H
#define QLIBC_TRUST_INTERNAL_H

namespace qlibc {

// QLIBCTrustFileDropAt; with setTreeAside a directory with entries is moved
// aside whole (QLIBCTrustNameSetAsideAt) instead of staying.
int TrustFileDrop(int dir, const char *name, bool setTreeAside);

} // namespace qlibc

#endif
