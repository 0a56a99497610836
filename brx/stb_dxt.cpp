// The block compressor's implementation, compiled once for the whole library.
// The header uses memcpy without including its declaration.
#include <cstring>

#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>
