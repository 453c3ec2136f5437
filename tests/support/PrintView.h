#pragma once

#include "View.h"

#include <ios>
#include <ostream>

// How GoogleTest prints a view in a failure message.
inline void PrintTo(const ViewEdges& v, std::ostream* os)
{
    // Every digit: views a few units in the last place apart must print apart.
    const std::streamsize precision = os->precision(17);
    *os << "{left " << v.left << ", right " << v.right << ", top " << v.top << ", bottom " << v.bottom << "}";
    os->precision(precision);
}
