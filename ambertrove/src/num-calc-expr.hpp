#pragma once
// The calculator's expression evaluator: compiles one expression text against named double
// variables and evaluates it. The expression library stays behind this interface (it is slow to
// compile), so only num-calc-expr.cpp includes it.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ambertrove {

struct ExprError {
    enum class Kind {
        Compile, // syntax error, unknown name, name refused as a variable
        Limit,   // the expression would loop or allocate beyond what one line may use
        Runtime, // anything else that went wrong during evaluation
    };
    Kind kind = Kind::Compile;
    std::string message;
};

// A name and its value, as the worksheet's variable table holds them.
using ExprVariable = std::pair<std::string, double>;

// Evaluates expressions one at a time. Each call compiles its text afresh and sees exactly the
// variables it is given (plus the library's constants pi, epsilon and inf, its operators and
// functions); names that the library refuses as identifiers are skipped silently. Assignments
// inside an expression change nothing outside that call.
//
// The work of one call is bounded: loops stop with a Limit error once the iterations of the
// expression (all its loops multiplied, weighed by its length and vector sizes) exceed the work
// budget, and vector definitions are limited in total size.
class ExprEvaluator {
public:
    // Iterations of a single loop in a short expression without vectors; longer expressions,
    // vectors and nested loops get proportionally fewer.
    static constexpr std::uint64_t kWorkBudget = 20'000'000;
    // Elements of all vectors that one expression may define together.
    static constexpr std::uint64_t kMaxVectorElements = 1'000'000;

    ExprEvaluator();
    ~ExprEvaluator();
    ExprEvaluator(const ExprEvaluator&) = delete;
    ExprEvaluator& operator=(const ExprEvaluator&) = delete;

    std::expected<double, ExprError> evaluate(const std::string& text,
                                              const std::vector<ExprVariable>& variables);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace ambertrove
