#pragma once

// Replaces the global operator new of the test executable it is linked
// into, so that a test can make one chosen allocation fail with
// std::bad_alloc, as it would when memory runs out at that very point.

namespace velto::test {

// From now on, the `n`th allocation (1 = the next one) throws; every other
// allocation succeeds. 0 lets every allocation succeed.
void FailAllocation(long n);

// Every allocation succeeds again; the count goes on.
void StopFailing();

// The allocations made since the last call of FailAllocation.
long AllocationsSinceArmed();

}  // namespace velto::test
