// The decoder's way to the 8 x 8 squares until it places its rows through ScatterRows: they
// live with the rest of the row moving in rows.h.
#pragma once

#include "rows.h"
