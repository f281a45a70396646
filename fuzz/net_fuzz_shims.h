// Error type the fuzz shims throw for the engine's drop and fatal errors.
#pragma once
struct fuzz_error {};
