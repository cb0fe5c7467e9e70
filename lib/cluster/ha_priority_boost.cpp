/*
 * Raises nice, I/O and OOM priorities for the object's lifetime, but only when
 * HACheckIfChangePriority allows it and the current values could be read; the destructor restores
 * them.
 */
#include <cerrno>

#include "ha_internal.h"
#include "quorha/ha_priority.h"

HAPriorityBoost::HAPriorityBoost() noexcept : oom_score_adj_(HA_PRIORITY_UNSET), oom_adj_(HA_PRIORITY_UNSET)
{
	if (HACheckIfChangePriority() == 1 && HAGetPriority(&nice_, &ioprio_, &oom_score_adj_, &oom_adj_) == 1) {
		HASetPriority(HA_PRIORITY_BOOST_NICE, HA_PRIORITY_BOOST_IOPRIO, HA_PRIORITY_BOOST_OOM_SCORE_ADJ,
			      HA_PRIORITY_BOOST_OOM_ADJ);
		boosted_ = true;
	}
}

HAPriorityBoost::~HAPriorityBoost()
{
	if (!boosted_)
		return;
	// The wrapped function's errno is the caller's to read.
	int saved = errno;
	HASetPriority(nice_, ioprio_, oom_score_adj_, oom_adj_);
	errno = saved;
}
