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
// Nothing is left to read: no pushed-back token, no included script, the
// first script at the zero that ends its text.
bool Precomp_SourceAtEnd(const precompSource_t *source);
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
// Counts the changes of the global table: a define made in global mode is
// born in a new generation, and a removal retires the live ones in another.
extern int precompGlobalGeneration;
// The defines of the table that a source of that generation sees.
inline bool Precomp_GlobalVisible(const precompDefine_t *define, int generation) {
    return define->born <= generation && generation < define->removedAt;
}
// Frees the retired global defines no open source can see any more.
void Precomp_FreeUnseenGlobals();
// The first open source (its nextOpen leads through the others).
precompSource_t *Precomp_OpenSources();
// Frees a define record with its parameters and body.
void Precomp_FreeDefine(precompDefine_t *define);
