#pragma once
// The kernels written once, as templates over a Lanes trait (lanes_*.h), and the trait of one
// lane: the portable set, and the tails that a vector set leaves.
//
// A Lanes trait gives the vector type, its lane count and the few operations the kernels take:
//   using Vector = ...;  static constexpr int kCount = ...;
//   Load(const float*), LoadAligned(const float*) (aligned to the vector's size), Store(float*,
//   Vector), Broadcast(float), Zero(); Add, Sub, Mul (Vector, Vector), Negate(Vector); MulAdd(a, b,
//   c) = a b + c and NegMulAdd(a, b, c) = c - a b, fused where the set fuses; MulSubMul(a, b, c, d)
//   = a b - c d and MulAddMul(a, b, c, d) = a b + c d, each set rounding
//     the two products as its hand-written kernels did (see each trait);
// and, for kCount > 1:
//   Transpose(Vector rows[kCount]) (rows become columns), Reverse(Vector) (lane order),
//   NegateOddLanes(Vector), TransposeLines(const float* in, Vector x[18]) (kCount subbands'
//   18 lines in[18 s + k] as x[k], subband s in lane s).
// The rounding of each set is kept exactly: a template spells each operation the way the sets'
// own kernels had it, so that a set gives the same output bits through the template.

namespace mp3 {

struct ScalarLanes {
  using Vector = float;
  static constexpr int kCount = 1;
  static Vector Load(const float* p) { return *p; }
  static Vector LoadAligned(const float* p) { return *p; }
  static void Store(float* p, Vector a) { *p = a; }
  static Vector Broadcast(float a) { return a; }
  static Vector Zero() { return 0.0f; }
  static Vector Add(Vector a, Vector b) { return a + b; }
  static Vector Sub(Vector a, Vector b) { return a - b; }
  static Vector Mul(Vector a, Vector b) { return a * b; }
  static Vector Negate(Vector a) { return -a; }
  // The build does not contract float expressions (ISO C++ mode): nothing is fused.
  static Vector MulAdd(Vector a, Vector b, Vector c) { return a * b + c; }
  static Vector NegMulAdd(Vector a, Vector b, Vector c) { return c - a * b; }
  static Vector MulSubMul(Vector a, Vector b, Vector c, Vector d) { return a * b - c * d; }
  static Vector MulAddMul(Vector a, Vector b, Vector c, Vector d) { return a * b + c * d; }
  static Vector Reverse(Vector a) { return a; }
};

}  // namespace mp3
