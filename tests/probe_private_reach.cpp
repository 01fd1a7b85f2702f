// Built only by the tests LayersKeepPrivateHeadersPrivate.*, which expect it not to compile: a
// target that links the library as the converter does must not reach a layer's private header
// (PROBE_HEADER, one for each layer).
#include PROBE_HEADER
