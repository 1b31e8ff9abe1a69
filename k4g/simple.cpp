// Simple writing interface: placeholder until it is written; every call fails.
#include <cstddef>

#include "k4g/k4g.h"
#include "k4g/k4g_internal.hpp"

extern "C" {
int k4gCreate(const char *, int, int, int, int, const int[], const char[][10], const int[], const int[], int, int, const float[], int, const float[]) { return 0; }
int k4gCreateSimple(const char *, int, int, int, int, int, const char[][10], const int[], const int[], float, float, float, float, float, float) { return 0; }
int k4gSetLowLev(const int[]) { return 0; }
int k4gSetUnits(int, const char *) { return 0; }
int k4gWrite(int, int, const float[]) { return 0; }
int k4gClose(void) { return 0; }
}
