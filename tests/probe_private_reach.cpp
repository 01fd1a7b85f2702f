// Built only by the test LayersKeepPrivateHeadersPrivate, which expects it not to compile: a
// target that links the library as the converter does must not reach the codec's inner layer.
#include "gifcode_internal.h"
