/*
 * Defines constant lookup data for the noise code: a map from operator kinds to their names, and
 * the four one-qubit Pauli matrices.
 */
#include "Core/Noise/NoiseDefinition.h"

namespace Tarvex3 {

// The names copy the enumerators letter for letter, OPRATOR included.
const std::map<NoiseOperatorKind, std::string> noise_operator_to_name = {
    {NoiseOperatorKind::BITFLIP_KRAUS_OPERATOR, "BITFLIP_KRAUS_OPERATOR"},
    {NoiseOperatorKind::BIT_PHASE_FLIP_OPRATOR, "BIT_PHASE_FLIP_OPRATOR"},
    {NoiseOperatorKind::DAMPING_KRAUS_OPERATOR, "DAMPING_KRAUS_OPERATOR"},
    {NoiseOperatorKind::DECOHERENCE_KRAUS_OPERATOR, "DECOHERENCE_KRAUS_OPERATOR"},
    {NoiseOperatorKind::DEPHASING_KRAUS_OPERATOR, "DEPHASING_KRAUS_OPERATOR"},
    {NoiseOperatorKind::DEPOLARIZING_KRAUS_OPERATOR, "DEPOLARIZING_KRAUS_OPERATOR"},
    {NoiseOperatorKind::PHASE_DAMPING_OPRATOR, "PHASE_DAMPING_OPRATOR"},
};

// Pauli matrices, flat row-major.
const NoiseMatrix PAULI_I_MATRIX = {1.0, 0.0, 0.0, 1.0};
const NoiseMatrix PAULI_X_MATRIX = {0.0, 1.0, 1.0, 0.0};
// Entry 1 is row 0, column 1: swapping -i and i would give the transpose, which is -Y.
const NoiseMatrix PAULI_Y_MATRIX = {0.0, std::complex<double>(0.0, -1.0), std::complex<double>(0.0, 1.0), 0.0};
const NoiseMatrix PAULI_Z_MATRIX = {1.0, 0.0, 0.0, -1.0};

}  // namespace Tarvex3
