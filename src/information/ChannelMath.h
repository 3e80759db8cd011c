#pragma once
// Conversions between channel matrices shared by the five representations.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "information/Matrix.h"

namespace Tarvex3 {
namespace QuantumInformation {
namespace channel_math {

/// The refusal of a Kraus list: std::runtime_error "\nError: \t<Code Pos> <code_pos>\n"
/// "\t<Requestment> <requirement>\n\t<Problem> <problem>\n".
[[noreturn]] void refuse_kraus(const std::string& code_pos, const std::string& requirement,
                               const std::string& problem);
/// Refuses (`code_pos` naming the caller) a right list that is neither empty nor as long
/// as the left one: a list of another length pairs with no operator.
void check_right_list(const std::vector<Matrix>& left, const std::vector<Matrix>& right, const char* code_pos);
/// The operators that pair with the left list: the right list when it is as long,
/// else the left list itself.
const std::vector<Matrix>& partners(const std::vector<Matrix>& left, const std::vector<Matrix>& right);
/// Σ vec(L) vec(B)†, (d_out d_in) square.
Matrix choi_of_kraus(const std::vector<Matrix>& left, const std::vector<Matrix>& right, size_t d_out, size_t d_in);
/// Σ conj(L) ⊗ B, d_out² x d_in².
Matrix superop_of_kraus(const std::vector<Matrix>& left, const std::vector<Matrix>& right, size_t d_out,
                        size_t d_in);
/// out = a b, or out += a b (b† in place of b with `b_adjoint`), by strips of out's
/// columns on the library's threads with a
/// poll between strips of about 2^24 multiplications (some 10 ms), or of 32 columns where
/// those are more; each strip is one BLAS product on its thread. The strips are cut at the
/// same places on any number of threads, so the result has the same bits.
void polled_product(Eigen::Ref<Eigen::MatrixXcd> out, const Eigen::Ref<const Eigen::MatrixXcd>& a,
                    const Eigen::Ref<const Eigen::MatrixXcd>& b, bool add, bool b_adjoint = false);
/// f(c0, width) for every strip of `strip` columns c0 .. c0 + width - 1 of an n x n
/// matrix, where f works on the strip's lower part (rows c0 .. n - 1): on the library's
/// threads, a tall strip paired with a short one so that every thread gets as many
/// entries, with a poll between strips. `work_per_entry` (multiplications, say) sizes the
/// team. f must touch only the strip's lower part and its mirror image, and must not throw.
void for_each_lower_strip(Eigen::Index n, Eigen::Index strip, uint64_t work_per_entry,
                          const std::function<void(Eigen::Index, Eigen::Index)>& f);
/// Σ B ρ L†, B as for choi_of_kraus: the channel's image of ρ, every operator d x d with
/// d the size of ρ. Polls between operators and strips of their products.
Eigen::MatrixXcd kraus_image(const std::vector<Matrix>& left, const std::vector<Matrix>& right,
                             const Eigen::MatrixXcd& rho);
Matrix choi_to_superop(const Matrix& choi, size_t d_out, size_t d_in);
Matrix superop_to_choi(const Matrix& superop, size_t d_out, size_t d_in);
/// The qubit count the Pauli forms use: log2 of d_in; refuses (before any work) a
/// channel whose dimensions differ or are no power of two of at least 2.
size_t pauli_qubits(size_t d_out, size_t d_in);

}  // namespace channel_math
}  // namespace QuantumInformation
}  // namespace Tarvex3
