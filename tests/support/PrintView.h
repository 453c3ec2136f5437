#pragma once

#include "View.h"

#include <iomanip>
#include <ostream>

// How GoogleTest prints a view in a failure message.
inline void PrintTo(const ViewEdges& v, std::ostream* os)
{
    // Every digit: views a few units in the last place apart must print apart.
    *os << std::setprecision(17) << "{left " << v.left << ", right " << v.right << ", top " << v.top << ", bottom " << v.bottom << "}";
}
