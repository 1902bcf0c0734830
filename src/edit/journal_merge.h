// Merging what one session changed in the journal with what other writers
// saved meanwhile, and the journal as it is written ahead of a client write.
// Plain functions over lists of changes: no file is read or written here.
#pragma once

#include <vector>

#include "edit/journal.h"

namespace vantrel {

// This session's own changes written over the journal as it is on disk now.
// `base` is the journal as the session last read or wrote it, `mine` the log
// in memory, `theirs` the file now.  A record this session added, changed or
// removed is taken from `mine`, every other record as `theirs` has it, so
// that another writer's records stay; records new to this session come last.
std::vector<Change> merge_changes(const std::vector<Change>& base, const std::vector<Change>& mine,
                                  const std::vector<Change>& theirs);

// The journal as written ahead of a client write: each step in flight after
// the changes, and the change it starts from holding the step's former value
// until the write is done.
std::vector<Change> with_steps(std::vector<Change> changes, const std::vector<Change>& steps);

// Whether two lists hold the same records with the same values, in order.
bool same_changes(const std::vector<Change>& a, const std::vector<Change>& b);

}  // namespace vantrel
