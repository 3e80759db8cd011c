#pragma once
// Rewrite builders: each takes one gate and returns, in time order, new undaggered gates
// whose product equals it up to a global phase (the controlled kinds exactly). Qubits
// and parameters are read by position; the dagger flag is the caller's business.
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Tarvex3 {

/// x reduced into [0, 2*pi).
double normalize_angle(double x);

// One-qubit builders registered in the standard library.
std::vector<QGate> translate_u3_to_rx_rz(const QGate& gate);
std::vector<QGate> translate_u3_to_u4(const QGate& gate);
std::vector<QGate> translate_h_to_RZ_X1(const QGate& gate);
std::vector<QGate> translate_s_to_RZ(const QGate& gate);
std::vector<QGate> translate_t_to_RZ(const QGate& gate);
std::vector<QGate> translate_p_to_RZ(const QGate& gate);
std::vector<QGate> translate_x_to_x1(const QGate& gate);
std::vector<QGate> translate_y_to_x1_rz(const QGate& gate);
std::vector<QGate> translate_z_to_rz(const QGate& gate);
std::vector<QGate> translate_i_to_u1(const QGate& gate);
std::vector<QGate> translate_u3_to_rphi_rz(const QGate& gate);
std::vector<QGate> translate_y1_to_rz_x1(const QGate& gate);
std::vector<QGate> translate_z1_to_rz(const QGate& gate);
std::vector<QGate> translate_rx_to_rz_x1(const QGate& gate);
std::vector<QGate> translate_ry_to_rz_x1(const QGate& gate);
std::vector<QGate> translate_rphi_to_u3(const QGate& gate);
std::vector<QGate> translate_rz_to_u1(const QGate& gate);
std::vector<QGate> translate_z_to_u1(const QGate& gate);
std::vector<QGate> translate_t_to_u1(const QGate& gate);
std::vector<QGate> translate_p_to_u1(const QGate& gate);
std::vector<QGate> translate_s_to_u1(const QGate& gate);
std::vector<QGate> translate_u1_to_u3(const QGate& gate);
std::vector<QGate> translate_u2_to_u3(const QGate& gate);
std::vector<QGate> translate_u4_to_u3(const QGate& gate);
std::vector<QGate> translate_y_to_u3(const QGate& gate);
std::vector<QGate> translate_ry_to_u3(const QGate& gate);
std::vector<QGate> translate_x_to_u3(const QGate& gate);
std::vector<QGate> translate_rx_to_u3(const QGate& gate);
std::vector<QGate> translate_h_to_u2(const QGate& gate);
std::vector<QGate> translate_x_to_rx(const QGate& gate);
std::vector<QGate> translate_x1_to_rx(const QGate& gate);
std::vector<QGate> translate_y_to_ry(const QGate& gate);
std::vector<QGate> translate_h_to_rx_ry(const QGate& gate);

// One-qubit builders outside the library (the chip paths call the last two).
std::vector<QGate> translate_x1_to_rphi(const QGate& gate);
std::vector<QGate> translate_u3_to_x1_rz(const QGate& gate);
std::vector<QGate> translate_u4_to_x1_rz(const QGate& gate);

// Two-qubit and controlled builders (qubits a, b = qubits()[0], qubits()[1]).
std::vector<QGate> translate_ch_to_cx_h_p(const QGate& gate);
std::vector<QGate> translate_cu1_to_cx_u1(const QGate& gate);
std::vector<QGate> translate_cu2_to_cx_u1_u3(const QGate& gate);
std::vector<QGate> translate_cu3_to_cx_u1_u3(const QGate& gate);
std::vector<QGate> translate_cu4_to_cx_p_u3(const QGate& gate);
std::vector<QGate> translate_cp_to_cx_p(const QGate& gate);
std::vector<QGate> translate_cy_to_cx_p(const QGate& gate);
std::vector<QGate> translate_cz_to_cx_h(const QGate& gate);
std::vector<QGate> translate_crx_to_cx_u1_u3(const QGate& gate);
std::vector<QGate> translate_cry_to_cx_ry(const QGate& gate);
std::vector<QGate> translate_crz_to_cx_rz(const QGate& gate);
std::vector<QGate> translate_crphi_to_oracle(const QGate& gate);
std::vector<QGate> translate_rxx_to_cx_rz_h(const QGate& gate);
std::vector<QGate> translate_ryy_to_cx_rx_rz(const QGate& gate);
std::vector<QGate> translate_rzx_to_cx_rz_h(const QGate& gate);
std::vector<QGate> translate_rzz_to_cx_rz(const QGate& gate);
std::vector<QGate> translate_ms_to_cz_u3(const QGate& gate);
/// CZ through one MS gate and RPHI pulses.
std::vector<QGate> translate_cz_to_ms_u3(const QGate& gate);
std::vector<QGate> translate_iswap_to_cx_s_h(const QGate& gate);
/// SQISWAP = exp(i pi/8 (XX + YY)) through two CZ gates and RZ, X1 rotations.
std::vector<QGate> translate_sqiswap_to_cz_rz_x1(const QGate& gate);
std::vector<QGate> translate_swap_to_cx(const QGate& gate);
std::vector<QGate> translate_cx_to_cz_rz_x1(const QGate& gate);
std::vector<QGate> translate_cx_to_cp_u3(const QGate& gate);
std::vector<QGate> translate_oracle_to_cz_u4(const QGate& gate);
/// Exported, not registered: CNOT into H, CZ, H.
std::vector<QGate> translate_cx_to_cz_h(const QGate& gate);

}  // namespace Tarvex3
