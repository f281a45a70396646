// What the process holds on its heap, for tests that check that repeated work gives back what
// it takes.
#pragma once

namespace dvxtest {

// Bytes allocated and not yet freed: the sanitizer's count under the sanitizer, malloc's
// otherwise.
long long HeapInUse();

}  // namespace dvxtest
