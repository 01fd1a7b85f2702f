// Built only by the LayersKeepHigherHeadersOut tests, which expect it not to compile: a file
// of a converter layer must not reach the header ZORAVEN_PROBE_HEADER of a layer above it.
#include ZORAVEN_PROBE_HEADER
