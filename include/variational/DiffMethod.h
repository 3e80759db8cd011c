#pragma once

namespace Tarvex3 {

/// How gradients are computed; the adjoint method is the only one.
enum DiffMethod : int { ADJOINT_DIFF = 1 };

}  // namespace Tarvex3
