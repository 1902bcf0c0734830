// Merging what one session changed in the journal with what other writers
// saved meanwhile.  A plain function over lists of changes: no file is read
// or written here.
#pragma once

#include <vector>

#include "edit/journal.h"

namespace vantrel {

// This session's own changes written over the journal as it is on disk now.
// `base` is the journal as the session last read or wrote it, `mine` the log
// in memory, `theirs` the file now.  A record this session added, changed or
// removed is taken from `mine`, every other record as `theirs` has it, so
// that another writer's records stay; records new to this session come last.
// The records are moved out of `mine` and `theirs`.
std::vector<Change> merge_changes(const std::vector<Change>& base, std::vector<Change>&& mine,
                                  std::vector<Change>&& theirs);

}  // namespace vantrel
