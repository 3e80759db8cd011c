#pragma once
// The NuvrelIR statement parser: every statement it reads goes at once to its embedded
// program-node collector; no statement tree is kept. Also the custom gates (QGATE) and
// the holder that wires token helper, scanner and parser over one input.
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compiler/BuildQProg.h"
#include "compiler/Parser.h"
#include "compiler/Scanner.h"
#include "compiler/Statement.h"

namespace CompilerNuvrelIR {

/// One operation of a custom gate body.
struct CustomGateOperation {
  std::string name;
  std::vector<std::string> param_exprs;  // expression texts, tokens separated by blanks
  std::vector<std::string> qubit_names;
  std::vector<size_t> qubits;            // actual qubits while an expansion runs
  std::vector<double> params;            // actual values while an expansion runs
};

/// One QGATE definition.
class CustomGate {
 public:
  CustomGate();

  void bind_qubit_params(const std::vector<size_t>& qubits);
  void bind_gate_params(const std::vector<double>& values);
  /// Fills `qubits` and `params` of every operation from the bindings.
  void evaluate_custom_gate_params(CompilerParser::KindTablePtr kinds);
  /// The text with every parameter name token replaced by its bound value (17 digits).
  std::string substitute_gate_params(std::string text);
  void dump_customGate();
  /// Empties everything but the reserved names.
  void clear();

  std::string name;
  std::vector<std::string> qubit_params;
  std::vector<std::string> gate_params;
  std::map<std::string, double> gate_param_values;
  std::map<std::string, size_t> qubit_param_values;
  std::vector<CustomGateOperation> operations;
  std::set<std::string> builtin_gate_names;
};

/// Text of one token inside a stored parameter expression.
std::string token_expression_text(const CompilerParser::Token& token, const CompilerParser::KindTablePtr& kinds);

class IRQProgNodeCollectorParser : public CompilerParser::Parser {
 public:
  IRQProgNodeCollectorParser(std::shared_ptr<CompilerParser::Scanner> scanner, CompilerParser::KindTablePtr kinds,
                             std::shared_ptr<DebugCallTree> callTree);
  ~IRQProgNodeCollectorParser() override;

  // ---- parser interface: the alternative statement grammar
  std::shared_ptr<CompilerParser::VersionDeclaration> parseVersionDeclaration() override;
  std::vector<std::shared_ptr<CompilerParser::Statement>> parseProgram() override;
  std::shared_ptr<CompilerParser::Statement> parseStatement() override;
  std::shared_ptr<CompilerParser::QuantumStatement> parseQuantumStatement() override;
  void parseInclude() override;
  std::shared_ptr<CompilerParser::AssignmentStatement> parseAssignmentStatement() override;
  std::shared_ptr<CompilerParser::AssignmentStatement> parseMeasureStatement() override;
  std::shared_ptr<CompilerParser::ResetStatement> parseResetStatement() override;
  std::shared_ptr<CompilerParser::BarrierStatement> parseBarrierStatement() override;
  std::shared_ptr<CompilerParser::Statement> parseDeclaration(bool flag) override;
  std::shared_ptr<CompilerParser::GateDeclaration> parseGateDefinition() override;
  std::shared_ptr<CompilerParser::GateDeclaration> parseOpaqueGateDefinition() override;
  std::shared_ptr<CompilerParser::GateCallStatement> parseGateCallStatement() override;
  std::shared_ptr<CompilerParser::GateModifier> parseGateModifier() override;
  std::shared_ptr<CompilerParser::GateOperand> parseGateOperand() override;
  std::shared_ptr<CompilerParser::DeclarationExpression> parseDeclarationExpression() override;
  std::shared_ptr<CompilerParser::MeasureExpression> parseMeasureExpression() override;
  std::shared_ptr<CompilerParser::IdentifierList> parseIdentifierList() override;
  std::shared_ptr<CompilerParser::Expression> parseTypeDesignator() override;
  std::shared_ptr<CompilerParser::IfStatement> parseIfStatement() override;
  std::vector<std::shared_ptr<CompilerParser::Statement>> parseBlockOrStatement() override;

  // ---- declarations
  bool parse_declaration(bool flag);
  bool parse_qinit_declaration();
  bool parse_cinit_declaration();
  double parse_param();

  // ---- gate statements
  bool try_parse_quantum_gate_declaration();
  bool is_single_gate_without_parameter(CompilerParser::Token::Kind kind);
  bool is_single_gate_with_one_parameter(CompilerParser::Token::Kind kind);
  bool is_single_gate_with_two_parameter(CompilerParser::Token::Kind kind);
  bool is_single_gate_with_three_parameter(CompilerParser::Token::Kind kind);
  bool is_single_gate_with_four_parameter(CompilerParser::Token::Kind kind);
  bool is_double_gate_without_parameter(CompilerParser::Token::Kind kind);
  bool is_double_gate_with_one_parameter(CompilerParser::Token::Kind kind);
  bool is_double_gate_with_four_parameter(CompilerParser::Token::Kind kind);
  bool is_triple_gate_without_parameter(CompilerParser::Token::Kind kind);
  bool is_StandardGateType(CompilerParser::Token::Kind kind);
  bool is_gate_built_in(CompilerParser::Token::Kind kind);
  bool parse_single_gate_without_parameter();
  bool parse_single_gate_with_one_parameter();
  bool parse_single_gate_with_two_parameter();
  bool parse_single_gate_with_three_parameter();
  bool parse_single_gate_with_four_parameter();
  bool parse_double_gate_without_parameter();
  bool parse_double_gate_with_one_parameter();
  bool parse_double_gate_with_four_parameter();
  bool parse_triple_gate_without_parameter();
  /// "[" e "]": an index below the register ceiling, e evaluated in real arithmetic
  /// (refused where it stands otherwise: past the ceiling, negative, or no integer). With
  /// `register_mark` the index -1 (the largest size_t) passes too: the operand of a
  /// one-qubit gate with parameters takes it for the whole register.
  size_t parse_index(bool register_mark = false);
  /// "q" "[" e "]", as parse_index.
  size_t parse_qbit_index(bool register_mark = false);
  /// `count` operands "q" "[" e "]" separated by ","; a qubit that an earlier operand names
  /// is refused at the operand that repeats it, with the message `repeated`.
  std::vector<size_t> read_distinct_qubits(size_t count, const std::string& repeated);
  /// Refuses the first of `qubits` that repeats an earlier one, at its token in `at`,
  /// with `message` of that qubit: a gate takes each of its qubits once.
  void refuse_repeated_qubit(const std::vector<size_t>& qubits, const std::vector<CompilerParser::Token>& at,
                             const std::function<std::string(size_t)>& message);

  // ---- measure, reset, barrier, assignment
  bool parse_measure_statement();
  bool parse_reset_statement();
  bool parse_barrier_statement();
  bool parse_assign_statement();
  std::vector<size_t> parse_controlbit_list();

  // ---- blocks
  bool parse_dagger_statement();
  bool parse_control_statement();
  bool parse_qif_statement();
  bool parse_qwhile_statement();
  std::vector<size_t> parse_condition_expression();
  /// Moves the last node of the top block into the node.
  void parse_branch_operations(Tarvex3::QIFNode& node);
  void parse_branch_operations(Tarvex3::QWhileNode& node);
  bool try_parse_block_statement();

  // ---- custom gates
  bool parse_custom_gate_definition();
  /// With `distinct` (what the names stand for, as a message names them), a name given a
  /// second time is refused where it stands.
  std::shared_ptr<CompilerParser::IdentifierList> parse_identifier_list(const char* distinct = nullptr);
  bool parse_custom_gate_operations();
  std::shared_ptr<CompilerParser::IdentifierList> parse_identifier_list_of_gate_params();
  bool parse_custom_gate_call_statement();
  void parse_custom_gate_call_nesting(const std::string& name, const std::vector<size_t>& qubits,
                                      const std::vector<double>& values);

  // ---- shared readers
  /// An angle read from an expression; NaN and infinities are refused.
  double read_param();
  /// `count` parameters between parentheses, separated by commas.
  std::vector<double> read_param_list(size_t count);
  /// The index of `q[e]`, or the largest size_t (every qubit) for a bare `q`.
  size_t read_qubit_or_register();
  /// The gate on `qubit`, or on every declared qubit for the largest size_t.
  void add_gate_on(const std::string& name, size_t qubit, const std::vector<double>& params);

  /// Deepest nesting of blocks and of custom-gate expansions.
  static constexpr size_t kMaxNesting = 128;
  /// Most operations (gates and nested calls) one custom-gate call may expand into.
  static constexpr size_t kMaxExpandedGates = size_t(1) << 16;

  std::shared_ptr<DebugCallTree> callTree;
  TarvexCompiler::QProgNodeCollector collector;
  CompilerParser::KindTablePtr kinds;
  CustomGate customGate;
  std::map<std::string, CustomGate> customGates;

 private:
  class NestingGuard;
  static bool is_stop_kind(CompilerParser::Token::Kind kind);
  /// The invalid-statement error for the current token.
  [[noreturn]] void invalid_statement();
  /// For a token of kind None that stands for something the scanner could not read, the
  /// line it wrote for it ("Error at line L, column C: Unknown character '36'" and a line
  /// break), which leads the message of a failure at that token; empty for other tokens.
  std::string unreadable_report(const CompilerParser::Token& token) const;
  /// Runs the body statements of a block until a closing token is current. With a
  /// branch or loop node, the nodes each statement added are moved into it.
  template <class Node>
  void parse_block_body(Node* node);
  /// The body of a DAGGER or CONTROL block, up to its closing token; true for the
  /// brace form (opened by "{" right here).
  bool parse_circuit_body();
  template <class Node>
  void move_nodes_since(size_t mark, Node& node);
  std::shared_ptr<CompilerParser::DebugInfo> positionOf(const CompilerParser::Token& token) const;
  /// One statement, its refusals placed by parseStatement.
  std::shared_ptr<CompilerParser::Statement> parse_statement_here();
  /// Refuses the current QINIT or CREG keyword when `first` holds an earlier one; else
  /// records it there.
  void refuse_redeclaration(std::optional<CompilerParser::Token>& first);
  /// `evaluate()`, its evaluation errors (division by zero, an identifier without value,
  /// a conversion) refused at `start`, where the expression `written` begins.
  template <class Evaluate>
  auto evaluated_at(const CompilerParser::Token& start, const std::string& written, Evaluate&& evaluate)
      -> decltype(evaluate());
  /// `index` (the last one read), refused where it stands unless it is below the QINIT
  /// (`qubit`) or CREG total; the largest size_t, the whole register, passes.
  size_t held_index(size_t index, bool qubit);
  void emit_custom_gate(CustomGate& gate);
  /// The register size of a QINIT or CREG literal, refused at the literal when it is
  /// negative or larger than the register ceiling.
  size_t declared_total(const CompilerParser::Token& literal, const char* keyword, const char* unit);
  /// An index expression, between brackets or not, evaluated as parse_index says.
  size_t read_index(bool register_mark, bool bracketed);
  /// `value` as an index, refused at `at` as parse_index says; messages show it `written`.
  size_t register_index(const CompilerParser::Token& at, const CompilerParser::IndexValue& value,
                        const std::string& written, bool register_mark);

  size_t m_nesting = 0;
  std::optional<CompilerParser::Token> m_qinit, m_creg;  // the declarations read
  CompilerParser::Token m_index_at;                       // where the last index read starts
  std::vector<std::string> m_expanding;  // custom gates whose expansion is running
  size_t m_expanded_gates = 0;
};

/// Wires a token helper, a scanner and the statement parser over one input, and
/// parses it completely when constructed.
class NuvrelIRCompiler {
 public:
  NuvrelIRCompiler(std::shared_ptr<std::istream> input, std::shared_ptr<DebugCallTree> callTree);

  std::shared_ptr<NuvrelIRTokenHelper> tokenHelper;
  std::shared_ptr<NuvrelIRScanner> scanner;
  std::shared_ptr<IRQProgNodeCollectorParser> parser;
  std::shared_ptr<DebugCallTree> callTree;
};

}  // namespace CompilerNuvrelIR
