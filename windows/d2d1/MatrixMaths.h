#pragma once
// The matrix exports of d2d1.dll in single precision, on a plain struct laid out as
// D2D1_MATRIX_3X2_F, so they are tested natively too.
#include <cmath>

namespace kelmar::d2d1 {

struct Matrix3x2 {
  float m11, m12, m21, m22, m31, m32;
};

inline float radiansOf(float degrees) {
  return static_cast<float>(static_cast<double>(degrees) * 3.14159265358979323846 / 180.0);
}

// Rotation by `angle` degrees about (x, y).
inline Matrix3x2 rotateMatrix(float angle, float x, float y) {
  const float theta = radiansOf(angle);
  const float s = std::sin(theta);
  const float c = std::cos(theta);
  return {c, s, -s, c, x - x * c + y * s, y - x * s - y * c};
}

// Skew by `angleX` and `angleY` degrees about (x, y).
inline Matrix3x2 skewMatrix(float angleX, float angleY, float x, float y) {
  const float tx = std::tan(radiansOf(angleX));
  const float ty = std::tan(radiansOf(angleY));
  return {1.0f, ty, tx, 1.0f, -tx * y, -ty * x};
}

// A NaN determinant counts as invertible: only an exact 0 does not.
inline bool isInvertible(const Matrix3x2& m) {
  const float d = m.m11 * m.m22 - m.m21 * m.m12;
  return d != 0.0f;
}

// Inverts in place; a zero determinant leaves the matrix as it was and answers false.
inline bool invert(Matrix3x2& m) {
  const float d = m.m11 * m.m22 - m.m12 * m.m21;
  if (d == 0.0f) return false;
  const Matrix3x2 old = m;
  m.m11 = old.m22 / d;
  m.m12 = -old.m12 / d;
  m.m21 = -old.m21 / d;
  m.m22 = old.m11 / d;
  m.m31 = (old.m21 * old.m32 - old.m22 * old.m31) / d;
  m.m32 = (old.m12 * old.m31 - old.m11 * old.m32) / d;
  return true;
}

}  // namespace kelmar::d2d1
