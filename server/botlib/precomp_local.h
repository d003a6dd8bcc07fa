// What the precompiler's files share among themselves.
#pragma once

#include "server/botlib/precomp.h"

inline bool Precomp_IsPunctuation(const scriptToken_t *token, int id) {
    return token->type == TT_PUNCTUATION && token->subtype == id;
}

// Token copies from the bot library's allocator; none left is fatal.
scriptToken_t *Precomp_CopyToken(const scriptToken_t *token);
void Precomp_FreeToken(scriptToken_t *token);
void Precomp_FreeTokenList(scriptToken_t *first);

// Pushed-back tokens first, then the script stack.
int Precomp_ReadSourceToken(precompSource_t *source, scriptToken_t *token);
void Precomp_UnreadSourceToken(precompSource_t *source, const scriptToken_t *token);
// The next token of the same line (a "\" continues it), else 0 with the token pushed back.
int Precomp_ReadLine(precompSource_t *source, scriptToken_t *token);
// Expands the define and pushes the result in front of the stream; 0 on
// failure or an empty expansion. *expansions counts expansions in a row.
int Precomp_ExpandDefineIntoSource(precompSource_t *source, const scriptToken_t *nameToken,
                                   precompDefine_t *define, int *expansions);

// Expressions: the rest of the line (#if, #elif, #eval, #evalfloat) or a
// parenthesised one (the dollar forms). 1 and both results, or 0.
int Precomp_Evaluate(precompSource_t *source, int32_t *intValue, double *floatValue, bool integer);
int Precomp_DollarEvaluate(precompSource_t *source, int32_t *intValue, double *floatValue,
                           bool integer);

// The global define table and the mode that fills it.
precompDefine_t **Precomp_GlobalDefines();
extern bool precompGlobalMode;
// Frees a define record with its parameters and body.
void Precomp_FreeDefine(precompDefine_t *define);
