// The boot-image install's pick of manifest lines, shared with its tests.
#ifndef UPDATER_BOOT_INTERNAL_H
#define UPDATER_BOOT_INTERNAL_H

#include <string>

// Appends to lines every line of the manifest file that holds name in any
// letter case, as a fixed string; a last line without its newline gets one.
// The number of lines taken, or -1 when the manifest cannot be read.
int UPDTBootManifestLines(const char *manifest, const char *name, std::string *lines);

#endif
