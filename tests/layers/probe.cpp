// Compiled in the include context of one kit, to see whether that kit can reach a header.
#include QUILL_PROBE_HEADER
