// Expression evaluation of the precompiler: #if, #elif, #eval, #evalfloat and
// the $evalint / $evalfloat forms.
//
// Every value is kept twice, as a signed 32-bit integer and as a double. The
// integer side is computed in 64 bits and wrapped to 32, so overflow, the
// minimum divided by -1 and its remainder are defined; shift counts are taken
// modulo 32. At most MAX_EVAL_VALUES values and as many operators.
#include "server/botlib/precomp_local.h"

#include <cstring>

namespace {

// One operand, computed on both sides at once; a comparison, for instance, stores 1 or 0 in both,
// each from its own side's operands.
struct evalValue_t {
    int32_t intValue;
    double floatValue;
    int parentheses;
};

// An operator waiting to be applied. No operand index is stored: evaluate() finds its operands by
// counting, so the order of operators_ and values_ must stay that of the expression.
struct evalOperator_t {
    int op;
    int priority;
    int parentheses;
};

// A higher number binds tighter: in 1 + 2 * 3 the "*" (15) beats the "+" (14), giving 7. "?" and
// ":" share 5, so a "?" is applied before the ":" to its right. "++" and "--" fall to 0.
int Precomp_OperatorPriority(int op) {
    switch (op) {
    case P_MUL: case P_DIV: case P_MOD: return 15;
    case P_ADD: case P_SUB: return 14;
    case P_LOGIC_AND: return 7;
    case P_LOGIC_OR: return 6;
    case P_LOGIC_GEQ: case P_LOGIC_LEQ: case P_LOGIC_GREATER: case P_LOGIC_LESS: return 12;
    case P_LOGIC_EQ: case P_LOGIC_UNEQ: return 11;
    case P_LOGIC_NOT: case P_BIN_NOT: return 16;
    case P_BIN_AND: return 10;
    case P_BIN_OR: return 8;
    case P_BIN_XOR: return 9;
    case P_RSHIFT: case P_LSHIFT: return 13;
    case P_QUESTIONMARK: case P_COLON: return 5;
    default: return 0;
    }
}

// Keeps the low 32 bits. Going through unsigned types makes the reduction modulo 2^32, where
// narrowing an out-of-range signed value directly need not be defined that way: 2147483648 becomes
// -2147483648.
int32_t Precomp_Wrap(int64_t value) {
    return int32_t(uint32_t(uint64_t(value)));
}

// Unary operators take one value and leave the value count unchanged. evaluate() relies on this
// both to find an operand's index and to decide whether a right operand must exist.
bool Precomp_IsUnary(int op) {
    return op == P_LOGIC_NOT || op == P_BIN_NOT;
}

// The parser and evaluator over a collected token list.
class precompEvaluator_t {
public:
    // Both sides are computed whichever mode is chosen. The integer flag decides which operators
    // parse() accepts and which side picks the branch of "?:". The counts are not reset by run(),
    // so each expression needs a new evaluator.
    precompEvaluator_t(precompSource_t *source, bool integer) : source_(source), integer_(integer) {}

    // parse() must succeed first, since evaluate() works on the arrays it fills. The outputs are
    // written only on success; on failure they keep what the caller put there.
    int run(const scriptToken_t *tokens, int32_t *intValue, double *floatValue) {
        if (!parse(tokens) || !evaluate()) {
            return 0;
        }
        *intValue = values_[0].intValue;
        *floatValue = values_[0].floatValue;
        return 1;
    }

private:
    // Returns 0 so a caller can report and fail in one statement. A format may hold at most one
    // %s; one without any leaves the empty default argument unused.
    int error(const char *fmt, const char *arg = "") {
        Precomp_ReportError(source_, fmt, arg);
        return 0;
    }

    bool addValue(int32_t i, double f, int parentheses) {
        // Checked before the write, so the value that would be number 65 fails the expression
        // instead of running past the array.
        if (numValues_ >= MAX_EVAL_VALUES) {
            error("out of value space\n");
            return false;
        }
        values_[numValues_++] = {i, f, parentheses};
        return true;
    }

    // One pass that splits the list into values_ and operators_. lastWasValue enforces that values
    // and binary operators alternate, and negative remembers a minus sign until the number it
    // belongs to. Parentheses are not stored as tokens; only the depth is recorded with each
    // entry.
    int parse(const scriptToken_t *tokens) {
        int parentheses = 0;
        bool lastWasValue = false;
        bool negative = false;
        for (const scriptToken_t *t = tokens; t; t = t->next) {
            switch (t->type) {
            case TT_NAME: {
                // A name cannot follow a value directly, nor a minus sign: "-defined X" is an
                // error, as negation is applied only to number tokens.
                if (lastWasValue || negative) {
                    return error("syntax error in #if/#elif");
                }
                // Precomp_CollectToken has already expanded other names, so a name that starts a
                // value here has to be "defined".
                if (strcmp(t->text, "defined")) {
                    return error("undefined name %s in #if/#elif", t->text);
                }
                t = t->next;
                bool brace = false;
                if (t && !strcmp(t->text, "(")) {
                    brace = true;
                    t = t->next;
                }
                // t is null when the list ends right after "defined" or its "(", so it must be
                // tested before its type is read.
                if (!t || t->type != TT_NAME) {
                    return error("defined without name in #if/#elif");
                }
                // The name is only looked up, not expanded, and yields 1 or 0 on both sides, so
                // the result works in integer and floating point mode alike.
                const int defined = Precomp_FindDefine(source_, t->text) ? 1 : 0;
                if (!addValue(defined, defined, parentheses)) {
                    return 0;
                }
                // This parenthesis belongs to "defined" and is consumed here, so it never changes
                // the depth counter.
                if (brace) {
                    t = t->next;
                    if (!t || strcmp(t->text, ")")) {
                        return error("defined without ) in #if/#elif");
                    }
                }
                lastWasValue = true;
                break;
            }
            case TT_NUMBER: {
                if (lastWasValue) {
                    return error("syntax error in #if/#elif");
                }
                int32_t i = int32_t(t->intValue);
                double f = t->floatValue;
                if (negative) {
                    // Negated in 64 bits because the 32-bit minimum has no positive counterpart;
                    // it wraps back to itself.
                    i = Precomp_Wrap(-int64_t(i));
                    f = -f;
                }
                if (!addValue(i, f, parentheses)) {
                    return 0;
                }
                lastWasValue = true;
                negative = false;
                break;
            }
            case TT_PUNCTUATION: {
                // A pending minus must be followed by a number, so "-(3)" and "- -3" are rejected
                // here.
                if (negative) {
                    return error("misplaced minus sign in #if/#elif");
                }
                const int op = t->subtype;
                // Parentheses leave lastWasValue alone: after "(5)" it is still true, so "*" may
                // follow, while after "2 * (" it is still false, so a number may.
                if (op == P_PARENTHESESOPEN) {
                    ++parentheses;
                    break;
                }
                if (op == P_PARENTHESESCLOSE) {
                    // Tested at each ")" and not just at the end, so ")1(" fails although its
                    // parentheses balance.
                    if (--parentheses < 0) {
                        return error("too many ) in #if/#elsif");
                    }
                    break;
                }
                // These operators have no floating point result, so evaluate() computes only the
                // integer side for them. Rejecting them here keeps a stale double from becoming
                // the answer.
                if (!integer_ && (op == P_BIN_NOT || op == P_MOD || op == P_RSHIFT || op == P_LSHIFT ||
                                  op == P_BIN_AND || op == P_BIN_OR || op == P_BIN_XOR)) {
                    return error("illigal operator %s on floating point operands\n", t->text);
                }
                switch (op) {
                case P_LOGIC_NOT:
                case P_BIN_NOT:
                    if (lastWasValue) {
                        return error("! or ~ after value in #if/#elif");
                    }
                    break;
                case P_INC:
                case P_DEC:
                    error("++ or -- used in #if/#elif");  // reported, and computes nothing
                    break;
                case P_SUB:
                    // A minus with no value before it is a sign, otherwise a subtraction. In 3 -
                    // -4 the first becomes an operator and the second sets negative, so the values
                    // are 3 and -4 and the result is 7.
                    if (!lastWasValue) {
                        negative = true;
                        break;
                    }
                    [[fallthrough]];
                case P_MUL: case P_DIV: case P_MOD: case P_ADD:
                case P_LOGIC_AND: case P_LOGIC_OR: case P_LOGIC_GEQ: case P_LOGIC_LEQ:
                case P_LOGIC_EQ: case P_LOGIC_UNEQ: case P_LOGIC_GREATER: case P_LOGIC_LESS:
                case P_RSHIFT: case P_LSHIFT: case P_BIN_AND: case P_BIN_OR: case P_BIN_XOR:
                case P_COLON: case P_QUESTIONMARK:
                    if (!lastWasValue) {
                        return error("operator %s after operator in #if/#elif", t->text);
                    }
                    break;
                default:
                    return error("invalid operator %s in #if/#elif", t->text);
                }
                // A sign is folded into its number and must not be stored as an operator, or
                // evaluate() would look for a left operand that does not exist.
                if (!negative) {
                    if (numOperators_ >= MAX_EVAL_VALUES) {
                        return error("out of operator space\n");
                    }
                    operators_[numOperators_++] = {op, Precomp_OperatorPriority(op), parentheses};
                    lastWasValue = false;
                }
                break;
            }
            default:
                return error("unknown %s in #if/#elif", t->text);
            }
        }
        // Also catches an empty list, for example when every name in the condition expanded to
        // nothing, and a lone minus sign.
        if (!lastWasValue) {
            return error("trailing operator in #if/#elif");
        }
        if (parentheses) {
            return error("too many ( in #if/#elif");
        }
        return 1;
    }

    // Closes the gap so the remaining values stay in expression order. index must be below
    // numValues_; for the last value nothing is moved.
    void removeValue(int index) {
        memmove(&values_[index], &values_[index + 1], sizeof(values_[0]) * size_t(numValues_ - index - 1));
        --numValues_;
    }

    // Repeatedly applies the first operator whose successor stands lower
    // (outside its parentheses, or at the same depth with a priority not
    // above its own).
    int evaluate() {
        bool gotQuestion = false;
        evalValue_t question = {};
        // Each pass applies and removes exactly one operator, so the loop ends after as many
        // passes as there were operators. The result is left in values_[0].
        while (numOperators_) {
            int o = 0;
            // v is the index of the left operand: the number of binary operators passed so far. In
            // 2 * (3 + 4) the scan passes "*", so "+" finds 3 at index 1.
            int v = 0;
            for (; o + 1 < numOperators_; ++o) {
                const evalOperator_t &a = operators_[o];
                const evalOperator_t &b = operators_[o + 1];
                // In (1 + 2) * 3 the "+" is at depth 1 and the "*" at depth 0, so the sum is
                // applied first in spite of its lower priority: 9.
                if (a.parentheses > b.parentheses) {
                    break;
                }
                // The ">=" makes equal priorities group from the left: 10 - 3 - 2 is 7 - 2 = 5.
                // With ">" it would become 10 - 1 = 9.
                if (a.parentheses == b.parentheses && a.priority >= b.priority) {
                    break;
                }
                if (!Precomp_IsUnary(a.op)) {
                    ++v;
                }
                if (v >= numValues_) {
                    return error("mising values in #if/#elif");
                }
            }
            const int op = operators_[o].op;
            // parse() does not require a value before "++" or "--", so "++ 5" arrives with one
            // value for an operator that counts as binary, and is stopped here.
            if (v >= numValues_ || (!Precomp_IsUnary(op) && v + 1 >= numValues_)) {
                return error("mising values in #if/#elif");
            }
            // A reference into values_: the result overwrites the left operand in place, and the
            // right one is removed afterwards.
            evalValue_t &l = values_[v];
            if (Precomp_IsUnary(op)) {
                if (op == P_LOGIC_NOT) {
                    l.intValue = !l.intValue;
                    l.floatValue = !l.floatValue;
                } else {
                    l.intValue = ~l.intValue;
                }
            } else {
                const evalValue_t &r = values_[v + 1];
                const int64_t a = l.intValue;
                const int64_t b = r.intValue;
                const double fa = l.floatValue;
                const double fb = r.floatValue;
                switch (op) {
                case P_MUL: l.intValue = Precomp_Wrap(a * b); l.floatValue = fa * fb; break;
                case P_DIV:
                    if (!b || !fb) {
                        return error("divide by zero in #if/#elif\n");
                    }
                    l.intValue = Precomp_Wrap(a / b);
                    l.floatValue = fa / fb;
                    break;
                case P_MOD:
                    if (!b) {
                        return error("divide by zero in #if/#elif\n");
                    }
                    l.intValue = Precomp_Wrap(a % b);
                    break;
                case P_ADD: l.intValue = Precomp_Wrap(a + b); l.floatValue = fa + fb; break;
                case P_SUB: l.intValue = Precomp_Wrap(a - b); l.floatValue = fa - fb; break;
                case P_LOGIC_AND: l.intValue = a && b; l.floatValue = fa && fb; break;
                case P_LOGIC_OR: l.intValue = a || b; l.floatValue = fa || fb; break;
                case P_LOGIC_GEQ: l.intValue = a >= b; l.floatValue = fa >= fb; break;
                case P_LOGIC_LEQ: l.intValue = a <= b; l.floatValue = fa <= fb; break;
                case P_LOGIC_EQ: l.intValue = a == b; l.floatValue = fa == fb; break;
                case P_LOGIC_UNEQ: l.intValue = a != b; l.floatValue = fa != fb; break;
                case P_LOGIC_GREATER: l.intValue = a > b; l.floatValue = fa > fb; break;
                case P_LOGIC_LESS: l.intValue = a < b; l.floatValue = fa < fb; break;
                // The count is masked because shifting a 32-bit value by 32 or more is undefined;
                // a count of 33 shifts by 1. The left shift works on the unsigned value so that
                // bits moved into or past the sign are well defined.
                case P_RSHIFT: l.intValue = int32_t(l.intValue >> (b & 31)); break;
                case P_LSHIFT: l.intValue = int32_t(uint32_t(l.intValue) << (b & 31)); break;
                case P_BIN_AND: l.intValue = int32_t(a & b); break;
                case P_BIN_OR: l.intValue = int32_t(a | b); break;
                case P_BIN_XOR: l.intValue = int32_t(a ^ b); break;
                case P_QUESTIONMARK:
                    if (gotQuestion) {
                        return error("? after ? in #if/#elif");
                    }
                    // The condition is copied out because its slot is removed below. For 0 ? 2 : 3
                    // the values shrink from 0, 2, 3 to 2, 3, which puts both branches next to
                    // each other for the ":".
                    question = l;
                    gotQuestion = true;
                    break;
                case P_COLON:
                    if (!gotQuestion) {
                        return error(": without ? in #if/#elif");
                    }
                    // l already holds the first branch, so only a zero condition needs work: the
                    // second branch replaces it, on the side the mode uses.
                    if (integer_ ? !question.intValue : !question.floatValue) {
                        if (integer_) {
                            l.intValue = r.intValue;
                        } else {
                            l.floatValue = r.floatValue;
                        }
                    }
                    gotQuestion = false;
                    break;
                default:
                    break;  // "++" and "--" compute nothing
                }
                // "?" drops its condition and keeps both branches; the other binary operators keep
                // the result at v and drop the right operand.
                removeValue(op == P_QUESTIONMARK ? v : v + 1);
            }
            memmove(&operators_[o], &operators_[o + 1], sizeof(operators_[0]) * size_t(numOperators_ - o - 1));
            --numOperators_;
        }
        if (!numValues_) {
            return error("trailing operator in #if/#elif");
        }
        return 1;
    }

    precompSource_t *source_;
    bool integer_;
    // Only the first numValues_ entries are set, and likewise the first numOperators_ of
    // operators_; the rest is uninitialized.
    evalValue_t values_[MAX_EVAL_VALUES];
    evalOperator_t operators_[MAX_EVAL_VALUES];
    int numValues_ = 0;
    int numOperators_ = 0;
};

// Collects one expression token; names other than "defined" and the name
// after it are expanded in place. 0 on an error.
int Precomp_CollectToken(precompSource_t *source, const scriptToken_t *token, bool *defined,
                         scriptToken_t ***tail, int *expansions) {
    if (token->type == TT_NAME) {
        // The flag turns on at "defined" and off at the name after it, so that name is copied
        // unexpanded. A "(" between them is punctuation and leaves the flag as it is.
        if (*defined || !strcmp(token->text, "defined")) {
            *defined = !*defined;
        } else {
            precompDefine_t *define = Precomp_FindDefine(source, token->text);
            if (!define) {
                Precomp_ReportError(source, "can't evaluate %s, not defined", token->text);
                return 0;
            }
            // Nothing is appended to the list here: the expansion goes into the source, and the
            // caller's next read continues from there, so names inside it pass through this
            // function too.
            return Precomp_ExpandDefineIntoSource(source, token, define, expansions);
        }
    } else if (token->type != TT_NUMBER && token->type != TT_PUNCTUATION) {
        Precomp_ReportError(source, "can't evaluate %s", token->text);
        return 0;
    }
    **tail = Precomp_CopyToken(token);
    *tail = &(**tail)->next;
    return 1;
}

// Takes ownership of the list and frees it on every path, including a partial one whose collection
// failed (ok false), which is not evaluated.
int Precomp_EvaluateList(precompSource_t *source, scriptToken_t *first, bool ok, int32_t *intValue,
                         double *floatValue, bool integer) {
    if (ok) {
        precompEvaluator_t evaluator(source, integer);
        ok = evaluator.run(first, intValue, floatValue);
    }
    Precomp_FreeTokenList(first);
    return ok ? 1 : 0;
}

}  // namespace

// Collects tokens until Precomp_ReadLine returns 0, then evaluates them. Both outputs are zeroed
// first, so they are defined even when 0 is returned.
int Precomp_Evaluate(precompSource_t *source, int32_t *intValue, double *floatValue, bool integer) {
    *intValue = 0;
    *floatValue = 0;
    scriptToken_t token;
    if (!Precomp_ReadLine(source, &token)) {
        Precomp_ReportError(source, "no value after #if/#elif");
        return 0;
    }
    scriptToken_t *first = nullptr;
    scriptToken_t **tail = &first;
    bool defined = false;
    // Starts at 0 once for the whole expression and is passed to each expansion it causes.
    int expansions = 0;
    bool ok = true;
    do {
        if (!Precomp_CollectToken(source, &token, &defined, &tail, &expansions)) {
            ok = false;
            break;
        }
    } while (Precomp_ReadLine(source, &token));
    return Precomp_EvaluateList(source, first, ok, intValue, floatValue, integer);
}

// Like Precomp_Evaluate, but the expression ends at its matching ")" and not where
// Precomp_ReadLine stops.
int Precomp_DollarEvaluate(precompSource_t *source, int32_t *intValue, double *floatValue,
                           bool integer) {
    *intValue = 0;
    *floatValue = 0;
    scriptToken_t token;
    if (!Precomp_ReadSourceToken(source, &token)) {
        Precomp_ReportError(source, "no leading ( after $evalint/$evalfloat");
        return 0;
    }
    if (!Precomp_ReadSourceToken(source, &token)) {
        Precomp_ReportError(source, "nothing to evaluate");
        return 0;
    }
    scriptToken_t *first = nullptr;
    scriptToken_t **tail = &first;
    bool defined = false;
    int expansions = 0;
    // Starts at 1 for the opening parenthesis, whose token was read above. In (1 + (2 * 3)) the
    // inner pair takes depth to 2 and back to 1 and is collected; the last ")" brings it to 0 and
    // ends the loop without being collected.
    int depth = 1;
    bool ok = true;
    do {
        if (Precomp_IsPunctuation(&token, P_PARENTHESESOPEN)) {
            ++depth;
        } else if (Precomp_IsPunctuation(&token, P_PARENTHESESCLOSE) && --depth <= 0) {
            break;
        }
        if (!Precomp_CollectToken(source, &token, &defined, &tail, &expansions)) {
            ok = false;
            break;
        }
    } while (Precomp_ReadSourceToken(source, &token));
    return Precomp_EvaluateList(source, first, ok, intValue, floatValue, integer);
}
