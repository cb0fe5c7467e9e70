// The id changes of the privilege raise and restore, with their messages.
#ifndef QUORHW_CRITICAL_SECTION_INTERNAL_H
#define QUORHW_CRITICAL_SECTION_INTERNAL_H

#include <cerrno>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace quorhw::disk {

// setres{u,g}id(-1, id, -1); a success that makes the id 0 is noted. The
// messages carry the caller's place (file and line).
inline bool SetEffectiveId(bool group, unsigned id, const char *file, int line)
{
	const char *what = group ? "resgid" : "resuid";
	int r = group ? setresgid(static_cast<gid_t>(-1), static_cast<gid_t>(id), static_cast<gid_t>(-1))
		      : setresuid(static_cast<uid_t>(-1), static_cast<uid_t>(id), static_cast<uid_t>(-1));
	if (r != 0) {
		syslog(LOG_AUTHPRIV | LOG_ERR, "%s:%d ERROR: set%s(%d, %d, %d) [%s]", file, line, what, -1,
		       static_cast<int>(id), -1, strerror(errno));
		return false;
	}
	if (id == 0)
		syslog(LOG_AUTHPRIV | LOG_INFO, "%s:%d WARNING: set%s(%d, %d, %d)", file, line, what, -1, 0, -1);
	return true;
}

inline const char *PlaceFile(const char *file)
{
	return file ? file : "";
}

} // namespace quorhw::disk

#endif
