/*
 * Reduces a path inside a volume to the volume's root directory and type by trying fixed sscanf
 * patterns in order; the first match wins. Snapshot roots are tried before plain internal ones,
 * USB and SATA roots keep their share component, and any path beginning with
 * "/volumeSATA/satashare" is the last fallback. It returns 0 with out filled, or -1 when no
 * pattern fits.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qlibc/error.h"
#include "quorsdk/volume.h"

namespace {

// The component after "/volumeUSBn/" or "/volumeSATAn/", up to the next "/".
constexpr int kComponentSize = 4096;

// The format attribute lets the compiler check each call's arguments against its format.
void SetRoot(VolumeRoot *out, int type, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

void SetRoot(VolumeRoot *out, int type, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(out->root, sizeof(out->root), fmt, ap);
	va_end(ap);
	out->path_type = type;
}

} // namespace

extern "C" int QUORVolumePathRootGet(const char *path, VolumeRoot *out)
{
	if (!path || !out) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	int n = 0, a = 0, b = 0;
	char component[kComponentSize] = "";

	// Tried first because "/volume1.snap_2/x" would also match the plain pattern and lose the
	// snapshot part.
	if (sscanf(path, "/volume%d.snap_%d/%*s", &n, &a) == 2) {
		SetRoot(out, VOLUME_PATH_INTERNAL, "%s%d.snap_%d", "/volume", n, a);
		return 0;
	}
	// sscanf counts only assigned fields, so the trailing "/%*s" need not match: "/volume1" alone
	// also gives "/volume1".
	if (sscanf(path, "/volume%d/%*s", &n) == 1) {
		SetRoot(out, VOLUME_PATH_INTERNAL, "%s%d", "/volume", n);
		return 0;
	}
	if (sscanf(path, "/volumeGluster%d/%*s", &n) == 1) {
		SetRoot(out, VOLUME_PATH_GLUSTER, "%s%d", "/volumeGluster", n);
		return 0;
	}
	if (sscanf(path, "/volumeX%d/%*s", &n) == 1) {
		SetRoot(out, VOLUME_PATH_X, "%s%d", "/volumeX", n);
		return 0;
	}
	if (sscanf(path, "/volumeUSB%d/usbshare%d-%d/%*s", &n, &a, &b) == 3) {
		SetRoot(out, VOLUME_PATH_USB, "%s%d/%s%d-%d", "/volumeUSB", n, "usbshare", a, b);
		return 0;
	}
	// Catches a share such as "usbshare1" in "/volumeUSB1/usbshare1/x", where the n-m form stopped
	// after two fields.
	if (sscanf(path, "/volumeUSB%d/%4095[^/]/%*s", &n, component) == 2 &&
	    strncmp(component, "usbshare", 8) == 0) {
		SetRoot(out, VOLUME_PATH_USB, "%s%d/%s", "/volumeUSB", n, component);
		return 0;
	}
	if (sscanf(path, "/volumeSATA%d/satashare%d-%d/%*s", &n, &a, &b) == 3) {
		SetRoot(out, VOLUME_PATH_SATA, "%s%d/%s%d-%d", "/volumeSATA", n, "satashare", a, b);
		return 0;
	}
	component[0] = '\0';
	// Unlike the USB prefix test, only the exact component "satashare" qualifies here.
	if (sscanf(path, "/volumeSATA%d/%4095[^/]/%*s", &n, component) == 2 &&
	    strcmp(component, "satashare") == 0) {
		SetRoot(out, VOLUME_PATH_SATA, "%s%d/%s", "/volumeSATA", n, "satashare");
		return 0;
	}
	if (sscanf(path, "/volumeSATA/satashare%d-%d/%*s", &a, &b) == 2) {
		SetRoot(out, VOLUME_PATH_SATA, "%s/%s%d-%d", "/volumeSATA", "satashare", a, b);
		return 0;
	}
	// Example: "/volumeSATA/satashareX/y" has no n-m numbers but still maps to
	// "/volumeSATA/satashare".
	if (strncmp(path, "/volumeSATA/satashare", strlen("/volumeSATA/satashare")) == 0) {
		SetRoot(out, VOLUME_PATH_SATA, "%s/%s", "/volumeSATA", "satashare");
		return 0;
	}
	return -1;
}
