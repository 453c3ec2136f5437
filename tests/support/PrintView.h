#pragma once

#include "View.h"

#include <ostream>

// How GoogleTest prints a view in a failure message.
inline void PrintTo(const ViewEdges& v, std::ostream* os)
{
    *os << "{left " << v.left << ", right " << v.right << ", top " << v.top << ", bottom " << v.bottom << "}";
}
