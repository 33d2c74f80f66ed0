// vh_traps.h - the trap entries that fill the vectors before the host's own
// entries go in: one per slot, each reporting "unexpected call of vector V
// entry S" (vh_vectors.cpp records it).
#pragma once

#include <cstdint>

namespace vh {

// The vectors the module uses (those of contract/vc_entries.h), ascending:
// row r is vector UsedVector(r); UsedIndex gives the row, -1 for another.
int32_t UsedVectorCount();
int32_t UsedVector(int32_t row);
int32_t UsedIndex(int32_t vector);

// The trap of `entry` in row `row`; row UsedVectorCount() serves every
// vector the module does not use.
void* TrapAt(int32_t row, int32_t entry);

// Called by every trap; answers the module with kStatusUnexpected.
int32_t Unexpected(int32_t vector, int32_t entry);

}  // namespace vh
