// The only file that includes ExprTk: it takes over a minute and more than a gigabyte to compile,
// so everything else talks to it through ExprEvaluator. No Qt headers here (their macros clash).
#include "num-calc-expr.hpp"

// The calculator only yields numbers, and string values could grow without bound inside a loop.
#define exprtk_disable_string_capabilities
#include <mrpt/3rdparty/exprtk.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace ambertrove {

namespace {

using SymbolTable = exprtk::symbol_table<double>;
using Expression = exprtk::expression<double>;
using Parser = exprtk::parser<double>;

// Expressions up to this length count as one unit of work per loop iteration or vector element.
constexpr std::size_t kShortExpression = 64;

struct LoopLimitReached : std::runtime_error {
    LoopLimitReached() : std::runtime_error("loop iteration limit reached") {}
};

// ExprTk calls this once a loop runs past max_loop_iterations; throwing ends the evaluation.
struct LoopBound : exprtk::loop_runtime_check {
    LoopBound() { loop_set = e_all_loops; }
    void handle_runtime_violation(const violation_context&) override { throw LoopLimitReached(); }
};

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text without its comments ("#" or "//" to the end of the line, "/* ... */"), so that the
// scans below see only code.
std::string withoutComments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '#' || text.substr(i, 2) == "//") {
            const auto end = text.find('\n', i);
            if (end == std::string_view::npos) {
                break;
            }
            i = end - 1;
        } else if (text.substr(i, 2) == "/*") {
            const auto end = text.find("*/", i + 2);
            if (end == std::string_view::npos) {
                break;
            }
            i = end + 1;
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Scan {
    int loops = 0;                        // for, while and repeat keywords
    std::vector<std::string> vectorSizes; // the size texts of "var name[size]" definitions
};

Scan scanCode(std::string_view code) {
    Scan scan;
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i]))) {
            ++i;
        }
    };
    auto readIdent = [&] {
        const std::size_t start = i;
        while (i < code.size() && isIdentChar(code[i])) {
            ++i;
        }
        std::string word(code.substr(start, i - start));
        std::ranges::transform(word, word.begin(), [](unsigned char c) { return std::tolower(c); });
        return word;
    };
    while (i < code.size()) {
        if (std::isdigit(static_cast<unsigned char>(code[i]))) {
            // A number such as 1e5 or 2.5: its letters are no identifier.
            while (i < code.size() && (isIdentChar(code[i]) || code[i] == '.')) {
                ++i;
            }
            continue;
        }
        if (!isIdentStart(code[i])) {
            ++i;
            continue;
        }
        const std::string word = readIdent();
        if (word == "for" || word == "while" || word == "repeat") {
            ++scan.loops;
        } else if (word == "var") {
            skipSpace();
            if (i < code.size() && isIdentStart(code[i])) {
                readIdent();
                skipSpace();
                if (i < code.size() && code[i] == '[') {
                    int depth = 0;
                    const std::size_t start = i + 1;
                    for (; i < code.size(); ++i) {
                        if (code[i] == '[') {
                            ++depth;
                        } else if (code[i] == ']' && --depth == 0) {
                            break;
                        }
                    }
                    scan.vectorSizes.emplace_back(code.substr(start, i - start));
                }
            }
        }
    }
    return scan;
}

} // namespace

struct ExprEvaluator::Impl {
    // The parser is costly to set up, so one serves every call. It also lists the variables each
    // expression refers to, so that a call refreshes only those: a worksheet of thousands of
    // names costs no more per line than one of ten.
    Parser parser{Parser::settings_t(Parser::settings_t::compile_all_opts +
                                     Parser::settings_t::e_collect_vars)};
    LoopBound loopBound;
    SymbolTable symbols;

    struct Variable {
        double value = 0;       // what the name holds
        double* slot = nullptr; // what the symbol table reads; nullptr: the name was refused
    };
    std::deque<double> storage; // stable addresses for the symbol table
    // Keyed by the name in lower case, as the parser reports the names it used.
    std::unordered_map<std::string, Variable> variables;
    std::vector<Parser::dependent_entity_collector::symbol_t> used;
    bool constantsAdded = false;

    ExprLimits limits;

    explicit Impl(ExprLimits l) : limits(l) { parser.register_loop_runtime_check(loopBound); }

    void set(const std::string& name, double value) {
        std::string key = name;
        std::ranges::transform(key, key.begin(), [](unsigned char c) { return std::tolower(c); });
        auto [it, inserted] = variables.try_emplace(std::move(key), Variable{value, nullptr});
        Variable& variable = it->second;
        if (!inserted) {
            variable.value = value;
            if (variable.slot != nullptr) {
                *variable.slot = value;
            }
            return;
        }
        // A name that shadows one of the standard constants replaces it.
        if (constantsAdded && (it->first == "pi" || it->first == "epsilon" || it->first == "inf")) {
            symbols.remove_variable(it->first);
        }
        double& slot = storage.emplace_back(value);
        if (symbols.add_variable(name, slot)) {
            variable.slot = &slot;
        } else {
            storage.pop_back();
        }
    }

    void clear() {
        symbols = SymbolTable();
        storage.clear();
        variables.clear();
        constantsAdded = false;
    }

    std::expected<double, ExprError> evaluate(const std::string& text) {
        if (!constantsAdded) {
            symbols.add_constants(); // skips any of pi, epsilon, inf already taken by a variable
            constantsAdded = true;
        }
        const Scan scan = scanCode(withoutComments(text));
        const double lengthWeight = std::max(1.0, double(text.size()) / double(kShortExpression));
        const double budget = double(limits.workBudget);
        // Sizes are evaluated with the loop bound of a short expression in place.
        loopBound.max_loop_iterations = std::max<std::uint64_t>(1, limits.workBudget);
        const std::uint64_t elements = vectorElements(scan);
        if (double(elements) > std::min(double(limits.maxVectorElements), budget / lengthWeight)) {
            return std::unexpected(ExprError{ExprError::Kind::Limit, "vectors too large"});
        }
        const double perLoop = std::pow(budget / (lengthWeight * std::max(1.0, double(elements))),
                                        1.0 / std::max(1, scan.loops));
        loopBound.max_loop_iterations = std::max<std::uint64_t>(1, std::uint64_t(perLoop));

        Expression expression;
        expression.register_symbol_table(symbols);
        if (!parser.compile(text, expression)) {
            return std::unexpected(
                ExprError{ExprError::Kind::Compile, "failed to compile the expression"});
        }
        // An earlier expression may have assigned to a variable (a := 1, swap(a, b)) or stopped
        // halfway through a loop: every variable this one uses starts from the value it holds.
        used.clear();
        parser.dec().symbols(used);
        for (const auto& [name, type] : used) {
            if (type != Parser::e_st_variable) {
                continue;
            }
            if (auto it = variables.find(name); it != variables.end() && it->second.slot) {
                *it->second.slot = it->second.value;
            }
        }
        return expression.value();
    }

    // Total elements of the vectors that the code defines; a size that is no constant is left
    // to the compiler, which rejects it.
    std::uint64_t vectorElements(const Scan& scan) {
        std::uint64_t total = 0;
        for (const std::string& sizeText : scan.vectorSizes) {
            SymbolTable constants;
            constants.add_constants();
            Expression sizeExpr;
            sizeExpr.register_symbol_table(constants);
            if (!parser.compile(sizeText, sizeExpr)) {
                continue;
            }
            const double size = sizeExpr.value();
            if (!(size >= 0)) {
                continue;
            }
            total = std::uint64_t(std::min(1e18, double(total) + size));
        }
        return total;
    }
};

ExprEvaluator::ExprEvaluator(ExprLimits limits) : m_impl(std::make_unique<Impl>(limits)) {}
ExprEvaluator::~ExprEvaluator() = default;

void ExprEvaluator::set(const std::string& name, double value) { m_impl->set(name, value); }

std::expected<double, ExprError> ExprEvaluator::evaluate(const std::string& text) {
    try {
        return m_impl->evaluate(text);
    } catch (const LoopLimitReached& e) {
        return std::unexpected(ExprError{ExprError::Kind::Limit, e.what()});
    } catch (const std::exception& e) {
        return std::unexpected(ExprError{ExprError::Kind::Runtime, e.what()});
    } catch (...) {
        return std::unexpected(ExprError{ExprError::Kind::Runtime, "evaluation failed"});
    }
}

std::expected<double, ExprError> ExprEvaluator::evaluate(const std::string& text,
                                                         const std::vector<ExprVariable>& vars) {
    try {
        for (const auto& [name, value] : vars) {
            m_impl->set(name, value);
        }
        // A name known from an earlier call but not given now must be unknown again.
        if (m_impl->variables.size() > vars.size()) {
            m_impl->clear();
            for (const auto& [name, value] : vars) {
                m_impl->set(name, value);
            }
        }
    } catch (const std::exception& e) {
        return std::unexpected(ExprError{ExprError::Kind::Runtime, e.what()});
    }
    return evaluate(text);
}

} // namespace ambertrove
