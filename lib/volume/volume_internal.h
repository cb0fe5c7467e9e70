// Shared by the volume-list operations of this library.
#ifndef QUORSDK_VOLUME_INTERNAL_H
#define QUORSDK_VOLUME_INTERNAL_H

namespace quorsdk {

// Settings of the cluster-file-system package.
inline constexpr const char *kGlusterConf = "/var/packages/Brickward/etc/quorgluster.conf";

// Role bit of a storage node.
inline constexpr int kGlusterRoleStorageNode = 1;

} // namespace quorsdk

#endif
