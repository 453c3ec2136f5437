#pragma once

#include <cmath>

// A plane vector with value semantics: positions, velocities and forces of the
// world model. Every operation is plain double arithmetic, one operation per
// component, with no checks.
struct Vector {
    double x = 0.0;
    double y = 0.0;

    Vector() = default;
    Vector(double x, double y) : x(x), y(y) {}

    // Evaluated directly: no rescaling against overflow of the squares.
    double Length() const { return std::sqrt(x * x + y * y); }

    // Returns a copy of the new value, not a reference to this vector.
    Vector operator+=(Vector other)
    {
        x += other.x;
        y += other.y;
        return *this;
    }
};

inline Vector operator-(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y); }

inline Vector operator-(Vector v) { return Vector(-v.x, -v.y); }

inline Vector operator*(const Vector& v, double s) { return Vector(s * v.x, s * v.y); }
