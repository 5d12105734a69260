// A global initialised by code at program start, as no firmware global may be.
#include <cstdlib>

int fixture_seed = std::atoi("42");
